#pragma once
// Stand-in until the e-mail module's application-name test is linked here.
#include <array>
#include <string_view>

namespace lumova::skills {

inline bool is_not_mail_client(std::string_view app) {
    using namespace std::string_view_literals;
    constexpr std::array mail = {"Gmail"sv, "Outlook"sv, "Courrier"sv, "Outlook web"sv,
                                 "Thunderbird"sv};
    for (std::string_view m : mail)
        if (app == m) return false;
    return true;
}

}  // namespace lumova::skills
