#pragma once
// Legacy character sets to UTF-8 through ICU's conversion tables, shared by the mail and page
// readers so both substitute and size their output the same way.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumova::util {

class CharsetTable {
public:
    // Nothing when ICU knows no table by that label.
    static std::optional<CharsetTable> open(const std::string& label);

    // The label named UTF-8 itself (its aliases included).
    bool is_utf8() const;
    // The bytes through the table; U+FFFD stands for what it cannot map (never U+001A, which some
    // East Asian tables use as their own substitute). Nothing when ICU fails.
    std::optional<std::string> to_utf8(std::string_view bytes) const;

private:
    struct Closer {
        void operator()(void* c) const;
    };
    explicit CharsetTable(void* conv) : conv_(conv) {}
    std::unique_ptr<void, Closer> conv_;
};

}  // namespace lumova::util
