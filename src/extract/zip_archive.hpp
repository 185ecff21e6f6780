#pragma once
// Read-only access to a zip archive (office documents) with inflation counted against limits.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "extract/limits.hpp"

struct zip;

namespace lumova::extract {

// Why an entry could not be read. `OverLimit` is kept apart: readers that shrug off a missing or
// damaged part must still refuse a file that inflates past its limits.
struct ZipReadError {
    enum class Kind { Missing, Unreadable, OverLimit };
    Kind kind = Kind::Unreadable;
    std::string reason;  // for the log only
};

class ZipArchive {
public:
    // Fails with a short reason (for the log) when the file can't be opened or is no archive.
    static std::expected<ZipArchive, std::string> open(const std::string& path,
                                                       ReadLimits limits = {});

    ZipArchive(ZipArchive&&) noexcept;
    ZipArchive& operator=(ZipArchive&&) noexcept;
    ~ZipArchive();

    // Entry names as stored, in archive order.
    std::vector<std::string> entry_names() const;

    // The whole entry of that exact name, inflated, as UTF-8 text. Fails for a missing, encrypted,
    // damaged or non-UTF-8 entry, and once the entry or the archive's running total passes its
    // limit.
    std::expected<std::string, ZipReadError> read_text(std::string_view name);

    // Bytes inflated so far by this archive.
    std::uint64_t inflated_bytes() const { return inflated_; }

private:
    ZipArchive(zip* archive, ReadLimits limits);
    struct Closer {
        void operator()(zip* archive) const;
    };
    std::unique_ptr<zip, Closer> archive_;
    ReadLimits limits_;
    std::uint64_t inflated_ = 0;
};

}  // namespace lumova::extract
