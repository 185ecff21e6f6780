#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input-stdio.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "email/charset.hpp"
#include "email/email.hpp"
#include "extract/markup.hpp"
#include "util/text.hpp"

namespace lumova::email {
namespace {

struct Unref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, Unref>;

void ensure_gsf() {
    static std::once_flag once;
    std::call_once(once, [] {
        gsf_init();
        // The reader's complaints about damaged files are no news for anyone: the file simply
        // reads as unreadable.
        g_log_set_handler(
            "libgsf:msole",
            GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

bool same_name_ascii_nocase(const char* a, std::string_view b) {
    std::size_t i = 0;
    for (; a[i] && i < b.size(); ++i)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
    return a[i] == '\0' && i == b.size();
}

std::string ascii_folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

// A compound file opened for reading; stream names compare without regard to ASCII case, as the
// format says. The reader reaches a storage's children by position only, one list step at a
// time, so the root's names (where a message keeps its properties and every attachment) are
// indexed once instead of being walked for each lookup.
class CompoundFile {
public:
    CompoundFile(GPtr<GsfInput> input, std::uint64_t budget)
        : input_(std::move(input)), budget_(budget) {
        if (!input_) return;
        file_size_ = std::uint64_t(std::max<gsf_off_t>(gsf_input_size(input_.get()), 0));
        GError* error = nullptr;
        root_.reset(gsf_infile_msole_new(input_.get(), &error));
        if (error) g_error_free(error);
        if (!root_) return;
        const int n = gsf_infile_num_children(root_.get());
        for (int i = 0; i < n; ++i) {
            const char* name = gsf_infile_name_by_index(root_.get(), i);
            root_names_.emplace_back(name ? name : "");
            if (name) root_index_.try_emplace(ascii_folded(name), i);  // the first of a name
        }
    }
    bool is_open() const { return root_ != nullptr; }
    // Whether a read was refused because the budget was spent.
    bool over_budget() const { return over_budget_; }

    // The whole stream at an absolute path such as "/a/b", or nothing when it is absent.
    std::optional<std::string> read(std::string_view path) const {
        if (over_budget_) return std::nullopt;  // the message is refused already
        GPtr<GsfInput> node = open(path);
        if (!node || is_storage(node.get())) return std::nullopt;
        const gsf_off_t size = gsf_input_size(node.get());
        // A stream cannot hold more than the file: a directory entry that claims so is damage.
        if (size < 0 || std::uint64_t(size) > file_size_) return std::nullopt;
        // Streams may share their sectors, so a small file can read as many times its size:
        // every read counts against one budget for the file.
        if (std::uint64_t(size) > budget_) {
            over_budget_ = true;
            return std::nullopt;
        }
        budget_ -= std::uint64_t(size);
        std::string bytes(std::size_t(size), '\0');
        if (size > 0 && !gsf_input_read(node.get(), size, reinterpret_cast<guint8*>(bytes.data())))
            return std::nullopt;
        return bytes;
    }

    // The names of the storages directly under the root that start with `prefix`, in directory
    // order.
    std::vector<std::string> root_storages(std::string_view prefix) const {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < root_names_.size(); ++i) {
            if (!root_names_[i].starts_with(prefix)) continue;
            GPtr<GsfInput> child(gsf_infile_child_by_index(root_.get(), int(i)));
            if (child && is_storage(child.get())) out.push_back(root_names_[i]);
        }
        return out;
    }

private:
    static bool is_storage(GsfInput* node) {
        return GSF_IS_INFILE(node) && gsf_infile_num_children(GSF_INFILE(node)) >= 0;
    }

    GPtr<GsfInput> child_named(GsfInfile* parent, std::string_view name) const {
        if (parent == root_.get()) {
            auto found = root_index_.find(ascii_folded(name));
            if (found == root_index_.end()) return nullptr;
            return GPtr<GsfInput>(gsf_infile_child_by_index(parent, found->second));
        }
        const int n = gsf_infile_num_children(parent);
        for (int i = 0; i < n; ++i) {
            const char* child = gsf_infile_name_by_index(parent, i);
            if (child && same_name_ascii_nocase(child, name))
                return GPtr<GsfInput>(gsf_infile_child_by_index(parent, i));
        }
        return nullptr;
    }

    GPtr<GsfInput> open(std::string_view path) const {
        GPtr<GsfInput> node;
        GsfInfile* parent = root_.get();
        while (!path.empty()) {
            while (path.starts_with('/')) path.remove_prefix(1);
            const std::size_t slash = path.find('/');
            const std::string_view part = path.substr(0, slash);
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
            if (part.empty()) break;
            if (!parent) return nullptr;
            node = child_named(parent, part);
            if (!node) return nullptr;
            parent = is_storage(node.get()) ? GSF_INFILE(node.get()) : nullptr;
        }
        return node;
    }

    GPtr<GsfInput> input_;
    GPtr<GsfInfile> root_;
    std::uint64_t file_size_ = 0;
    mutable std::uint64_t budget_ = 0;
    mutable bool over_budget_ = false;
    std::vector<std::string> root_names_;  // by position
    std::unordered_map<std::string, int> root_index_;
};

// UTF-16LE: an odd last byte is ignored, unpaired surrogates become U+FFFD, trailing NULs go.
std::string decode_utf16le(std::string_view bytes) {
    std::u32string chars;
    chars.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) {
        return char16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
    };
    const std::size_t n = bytes.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
        const char16_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            chars.push_back(0x10000 + ((char32_t(u) - 0xD800) << 10) +
                            (char32_t(unit(i + 1)) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            chars.push_back(0xFFFD);
        } else {
            chars.push_back(u);
        }
    }
    while (!chars.empty() && chars.back() == 0) chars.pop_back();
    return util::from_u32(chars);
}

std::string read_string_property(const CompoundFile& file, std::string_view tag) {
    const std::string base = "/__substg1.0_" + std::string(tag);
    if (auto wide = file.read(base + "001F")) return decode_utf16le(*wide);
    if (auto narrow = file.read(base + "001E")) {
        // 8-bit strings are stored with their terminating NUL, which is no part of the text.
        std::string_view bytes = *narrow;
        while (!bytes.empty() && bytes.back() == '\0') bytes.remove_suffix(1);
        return decode_charset(bytes, "windows-1252");
    }
    return {};
}

std::string read_submit_date(const CompoundFile& file) {
    const auto props = file.read("/__properties_version1.0");
    if (!props || props->size() < 32) return {};
    const auto* b = reinterpret_cast<const std::uint8_t*>(props->data());
    for (std::size_t off = 32; off + 16 <= props->size(); off += 16) {
        if (!(b[off] == 0x40 && b[off + 1] == 0x00 && b[off + 2] == 0x39 && b[off + 3] == 0x00))
            continue;
        std::uint64_t filetime = 0;
        for (int k = 7; k >= 0; --k) filetime = (filetime << 8) | b[off + 8 + std::size_t(k)];
        const std::int64_t seconds = std::int64_t(filetime / 10'000'000) - 11'644'473'600LL;
        const std::time_t t = static_cast<std::time_t>(seconds);
        std::tm local{};
        if (!localtime_r(&t, &local)) return {};
        char text[64];
        const std::size_t n = std::strftime(text, sizeof text, "%d/%m/%Y %H:%M", &local);
        return n ? std::string(text, n) : std::string();
    }
    return {};
}

// Whether a UTF-16LE name decodes to a text that is not empty: one unit other than NUL.
bool has_name(std::string_view bytes) {
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i] != '\0' || bytes[i + 1] != '\0') return true;
    return false;
}

std::vector<std::string> read_attachment_names(const CompoundFile& file) {
    // Read whole before any is decoded, so a message over its budget costs no decoding.
    std::vector<std::string> raw;
    for (const std::string& storage : file.root_storages("__attach_version1.0_")) {
        for (std::string_view tag : {"3707", "3704"}) {
            auto bytes = file.read("/" + storage + "/__substg1.0_" + std::string(tag) + "001F");
            if (file.over_budget()) return {};
            if (bytes && has_name(*bytes)) {
                raw.push_back(std::move(*bytes));
                break;
            }
        }
    }
    std::vector<std::string> names;
    names.reserve(raw.size());
    for (std::string& bytes : raw) {
        names.push_back(decode_utf16le(bytes));
        std::string().swap(bytes);
    }
    return names;
}

std::expected<std::string, MsgRefusal> read_message(const CompoundFile& file,
                                                    const MsgLimits& limits) {
    if (!file.is_open()) return std::unexpected(MsgRefusal::NoMessage);
    const std::string subject = read_string_property(file, "0037");
    const std::string sender_name = read_string_property(file, "0C1A");
    const std::string sender_address = read_string_property(file, "0C1F");
    const std::string to = read_string_property(file, "0E04");
    const std::string cc = read_string_property(file, "0E03");
    std::string body = read_string_property(file, "1000");
    if (util::is_blank(body)) {
        if (auto html = file.read("/__substg1.0_10130102"))
            body = extract::markup_to_text(util::decode_utf8_lossy(*html), email_block_tags);
    }
    const std::string date = read_submit_date(file);

    const std::string_view name = util::trim(sender_name), address = util::trim(sender_address);
    std::string sender;
    if (!name.empty() && address.find('@') != std::string_view::npos && address != name)
        sender = std::string(name) + " <" + std::string(address) + ">";
    else if (!name.empty())
        sender = std::string(name);
    else
        sender = std::string(address);

    const std::vector<std::string> attachments = read_attachment_names(file);
    if (file.over_budget()) return std::unexpected(MsgRefusal::OverBound);
    if (subject.empty() && util::is_blank(body)) return std::unexpected(MsgRefusal::NoMessage);
    std::uint64_t size = subject.size() + to.size() + cc.size() + sender.size() + body.size();
    for (const auto& a : attachments) size += a.size() + 2;
    if (size > limits.text_bytes) return std::unexpected(MsgRefusal::OverBound);
    return email_header_block(sender, to, cc, date, subject, attachments, body);
}

std::optional<std::string> without_refusal(std::expected<std::string, MsgRefusal> text) {
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

std::optional<std::string> read_msg_text(const std::string& path) {
    ensure_gsf();
    GError* error = nullptr;
    GPtr<GsfInput> input(gsf_input_stdio_new(path.c_str(), &error));
    if (error) g_error_free(error);
    if (!input) return std::nullopt;
    const MsgLimits limits;
    return without_refusal(
        read_message(CompoundFile(std::move(input), limits.stream_bytes), limits));
}

std::optional<std::string> read_msg_bytes(std::span<const std::uint8_t> bytes) {
    return without_refusal(read_msg_checked(bytes));
}

std::expected<std::string, MsgRefusal> read_msg_checked(std::span<const std::uint8_t> bytes,
                                                        const MsgLimits& limits) {
    ensure_gsf();
    GPtr<GsfInput> input(gsf_input_memory_new(bytes.data(), gsf_off_t(bytes.size()), false));
    if (!input) return std::unexpected(MsgRefusal::NoMessage);
    return read_message(CompoundFile(std::move(input), limits.stream_bytes), limits);
}

}  // namespace lumova::email
