#include "context/store.hpp"

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "util/paths.hpp"

namespace lumova::context {
namespace {

// The store's own flag says only that some object of the file repeated a key when it was first
// read; a repeat inside `learned` must not cost the sheet. This walks the text once more to see
// whether the repeat concerned the sheet.
class DuplicateScan : public nlohmann::json_sax<nlohmann::json> {
public:
    bool found = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        frames_.emplace_back();
        return true;
    }
    bool end_object() override {
        frames_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        frames_.emplace_back();
        return true;
    }
    bool end_array() override {
        frames_.pop_back();
        return true;
    }
    bool key(string_t& key) override {
        bool repeated = !frames_.back().insert(key).second;
        if (frames_.size() == 1) {
            top_key_ = key;
            if (repeated && key == "sheet") found = true;
        } else if (repeated && top_key_ == "sheet") {
            found = true;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<std::set<std::string>> frames_;
    std::string top_key_;
};

// Per file: the sheet as first read repeated a key, until the sheet is written again.
std::mutex duplicates_mutex;
std::map<std::filesystem::path, bool>& sheet_duplicates() {
    static std::map<std::filesystem::path, bool> marks;
    return marks;
}

bool sheet_marked_duplicate(const std::filesystem::path& file) {
    std::lock_guard lock(duplicates_mutex);
    auto it = sheet_duplicates().find(file);
    return it != sheet_duplicates().end() && it->second;
}

void clear_sheet_mark(const std::filesystem::path& file) {
    std::lock_guard lock(duplicates_mutex);
    sheet_duplicates()[file] = false;
}

}  // namespace

bool sheet_has_duplicate_key(std::string_view json_text) {
    DuplicateScan scan;
    bool parsed = nlohmann::json::sax_parse(json_text, &scan);
    return parsed && scan.found;
}

std::filesystem::path context_path() { return util::data_dir() / context_file_name; }

std::expected<std::shared_ptr<shell::JsonStore>, std::string> open_context_store(
    const std::filesystem::path& file) {
    auto opened = shell::open_store(file);
    if (!opened) return opened;
    // Whoever comes here first for a file looks at its text before anyone can change the store
    // through this module (every change passes here first), so the text is the one the store read.
    std::lock_guard lock(duplicates_mutex);
    auto [it, first] = sheet_duplicates().try_emplace(file, false);
    if (first && (*opened)->had_duplicate_key()) {
        if (auto text = util::read_file(file)) it->second = sheet_has_duplicate_key(*text);
    }
    return opened;
}

std::optional<Sheet> load_context(const std::filesystem::path& file) {
    auto store = open_context_store(file);
    if (!store) return std::nullopt;
    auto value = (*store)->get("sheet");
    if (!value) return std::nullopt;
    if (sheet_marked_duplicate(file)) return std::nullopt;
    return read_sheet(*value);
}

std::optional<Sheet> load_context() { return load_context(context_path()); }

std::expected<void, std::string> store_sheet(const std::filesystem::path& file,
                                             const Sheet& sheet) {
    auto store = open_context_store(file);
    if (!store) return std::unexpected(store.error());
    (*store)->set("sheet", sheet_to_json(sheet));
    clear_sheet_mark(file);
    return (*store)->save();
}

std::expected<void, std::string> store_sheet(const Sheet& sheet) {
    return store_sheet(context_path(), sheet);
}

std::expected<void, std::string> delete_sheet(const std::filesystem::path& file) {
    auto store = open_context_store(file);
    if (!store) return std::unexpected(store.error());
    (*store)->remove("sheet");
    clear_sheet_mark(file);
    return (*store)->save();
}

std::expected<void, std::string> delete_sheet() { return delete_sheet(context_path()); }

}  // namespace lumova::context
