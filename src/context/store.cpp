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

}  // namespace

bool sheet_has_duplicate_key(std::string_view json_text) {
    DuplicateScan scan;
    bool parsed = nlohmann::json::sax_parse(json_text, &scan);
    return parsed && scan.found;
}

std::filesystem::path context_path() { return util::data_dir() / context_file_name; }

std::expected<std::shared_ptr<shell::JsonStore>, std::string> open_context_store(
    const std::filesystem::path& file) {
    // A sheet read from a file that repeats a key counts as none; left in the store, the next
    // save would write back the value the parser kept and the sheet would return. The store
    // copies the file aside and drops the key on its first open.
    return shell::open_store(file, shell::StoreOptions{.drop_repeated_keys = {"sheet"}});
}

std::optional<Sheet> load_context(const std::filesystem::path& file) {
    auto store = open_context_store(file);
    if (!store) return std::nullopt;
    auto value = (*store)->get("sheet");
    if (!value) return std::nullopt;
    return read_sheet(*value);
}

std::optional<Sheet> load_context() { return load_context(context_path()); }

std::expected<void, std::string> store_sheet(const std::filesystem::path& file,
                                             const Sheet& sheet) {
    auto store = open_context_store(file);
    if (!store) return std::unexpected(store.error());
    (*store)->set("sheet", sheet_to_json(sheet));
    return (*store)->save();
}

std::expected<void, std::string> store_sheet(const Sheet& sheet) {
    return store_sheet(context_path(), sheet);
}

std::expected<void, std::string> delete_sheet(const std::filesystem::path& file) {
    auto store = open_context_store(file);
    if (!store) return std::unexpected(store.error());
    (*store)->remove("sheet");
    return (*store)->save();
}

std::expected<void, std::string> delete_sheet() { return delete_sheet(context_path()); }

}  // namespace lumova::context
