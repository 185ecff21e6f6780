#pragma once
// Sets the UI language for one test and puts the previous one back.
#include <string>
#include <string_view>

#include "i18n/language.hpp"

namespace lumova::i18n::testing {

class UiLanguageGuard {
public:
    explicit UiLanguageGuard(std::string_view code) : previous_(ui_language()) {
        set_ui_language(code);
    }
    ~UiLanguageGuard() { set_ui_language(previous_); }
    UiLanguageGuard(const UiLanguageGuard&) = delete;
    UiLanguageGuard& operator=(const UiLanguageGuard&) = delete;

private:
    std::string previous_;
};

}  // namespace lumova::i18n::testing
