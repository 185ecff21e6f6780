// Arbitrary text through the date detection and the weekday checks: no crash, no hang.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "detect/date_fixes.hpp"
#include "detect/dates.hpp"
#include "util/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace lumova::detect;
    if (size < 3) return 0;
    // The first bytes choose the language and today; the rest is the text, made valid UTF-8.
    const std::string_view language = language_codes[data[0] % language_codes.size()];
    const Date today = add_days(std::chrono::year{2024} / 1 / 1, (data[1] << 8 | data[2]) % 1500);
    const std::string text = lumova::util::decode_utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(data + 3), size - 3));

    const auto mentions = find_dates(text, today, language);
    for (const auto& m : mentions) {
        if (m.text.size() > text.size() || m.date_text.size() > m.text.size()) __builtin_trap();
        if (!m.date.ok()) __builtin_trap();
    }
    const auto wording = french_date_wording();
    const auto fixes = check_weekdays(text, today, wording);
    (void)carry_date_fixes(fixes, {}, text, today, mentions, wording);
    return 0;
}
