#pragma once
// The accelerator strings of the settings ("Alt+K", "CommandOrControl+Shift+K"): modifier words
// joined by "+" and one key name last, compared in any case.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lumova::shell {

enum Modifier : std::uint8_t {
    modifier_alt = 1,
    modifier_ctrl = 2,
    modifier_super = 4,
    modifier_shift = 8,
};

struct Accelerator {
    std::uint8_t modifiers = 0;  // Modifier bits
    std::string key;             // the key token as written (trimmed)
    bool operator==(const Accelerator&) const = default;
};

// The modifier a word stands for (ALT, OPTION, CTRL, CMDORCTRL, SUPER, CMD, SHIFT, … in any
// case), or 0.
std::uint8_t modifier_word(std::string_view word);

// True when the token names a key: one Unicode letter or digit, one ASCII punctuation character
// but "+", a named key (KeyA, Digit0, F1…F24, Space, PageUp, ArrowUp, Numpad0, media keys…) or a
// keysym name in any case (Page_Down, minus, eacute, XF86AudioMute…), numeric forms excepted.
bool is_key_name(std::string_view token);

// Fails with a short description of what is wrong; callers show their own message.
std::expected<Accelerator, std::string> parse_accelerator(std::string_view text);

}  // namespace lumova::shell
