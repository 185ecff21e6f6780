/*
 * Opens a zip file read-only through libzip and inflates single entries into memory under two
 * limits, one per entry and one for the whole archive. The archive handle lives as long as the
 * object, and its running count of inflated bytes carries over from one read to the next. Failures
 * come back as values with a kind and a reason.
 */
#include "extract/zip_archive.hpp"

#include <zip.h>

#include <algorithm>

#include "util/text.hpp"

namespace lumova::extract {
namespace {

struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

constexpr std::size_t read_chunk = 64 * 1024;

std::unexpected<ZipReadError> fail(ZipReadError::Kind kind, std::string reason) {
    return std::unexpected(ZipReadError{kind, std::move(reason)});
}

}  // namespace

// Discarding frees the handle without writing anything back to the file.
void ZipArchive::Closer::operator()(zip* archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(zip* archive, ReadLimits limits) : archive_(archive), limits_(limits) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

std::expected<ZipArchive, std::string> ZipArchive::open(const std::string& path,
                                                        ReadLimits limits) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) {
        // A failed open leaves no archive to ask for a message, so the text is built from the code
        // and copied before the error object that owns it is released.
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string reason = zip_error_strerror(&error);
        zip_error_fini(&error);
        return std::unexpected(reason);
    }
    return ZipArchive(archive, limits);
}

std::vector<std::string> ZipArchive::entry_names() const {
    std::vector<std::string> names;
    zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0);
        // Entries without a readable name are skipped, so a position in the result need not equal
        // the archive index.
        if (name != nullptr) names.emplace_back(name);
    }
    return names;
}

std::expected<std::string, ZipReadError> ZipArchive::read_text(std::string_view name) {
    zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), 0);
    if (index < 0) return fail(ZipReadError::Kind::Missing, "entry not found");
    auto entry = static_cast<zip_uint64_t>(index);

    zip_stat_t stat;
    zip_stat_init(&stat);
    std::string text;
    // A missing size is no failure: the read goes ahead without a reservation or an early refusal.
    if (zip_stat_index(archive_.get(), entry, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE)) {
        if (stat.size > limits_.zip_entry_bytes)
            return fail(ZipReadError::Kind::OverLimit, std::string(over_inflation_reason));
        // The stated size only sizes the first allocation (untouched pages cost nothing); what is
        // read is counted below, whatever the header says.
        text.reserve(static_cast<std::size_t>(stat.size));
    }

    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_.get(), entry, 0));
    if (!file) return fail(ZipReadError::Kind::Unreadable, zip_strerror(archive_.get()));

    auto buffer = std::make_unique<char[]>(read_chunk);
    std::uint64_t entry_bytes = 0;
    while (true) {
        zip_int64_t n = zip_fread(file.get(), buffer.get(), read_chunk);
        if (n < 0) return fail(ZipReadError::Kind::Unreadable, zip_file_strerror(file.get()));
        if (n == 0) break;
        auto got = static_cast<std::uint64_t>(n);
        entry_bytes += got;
        // This total never goes down: reading an entry twice counts it twice, and a read that
        // fails later still uses up the allowance.
        inflated_ += got;
        // Checked before appending, so the text never outgrows the entry limit; a count can pass
        // its limit by at most one chunk.
        if (entry_bytes > limits_.zip_entry_bytes || inflated_ > limits_.zip_total_bytes)
            return fail(ZipReadError::Kind::OverLimit, std::string(over_inflation_reason));
        text.append(buffer.get(), static_cast<std::size_t>(got));
    }
    // Checked on the whole text, since a multi-byte character may be split between two chunks.
    if (!util::is_valid_utf8(text))
        return fail(ZipReadError::Kind::Unreadable, "entry is not UTF-8");
    return text;
}

}  // namespace lumova::extract
