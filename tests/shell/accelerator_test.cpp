/*
 * Table-driven checks of how a shortcut text such as "Alt+K" is read. The two word tests,
 * modifier_word and is_key_name, are pinned on their own first, so that a failure in
 * parse_accelerator can be told apart from a wrong word list. The last two tests feed it whole
 * texts, some that give modifiers and a key and some that must give nothing.
 */
#include "shell/accelerator.hpp"

#include <gtest/gtest.h>

using namespace lumova::shell;

// A word that is no modifier gives 0, the empty bit set. "Cmd" alone is super, while "CmdOrCtrl"
// and its longer spellings are ctrl.
TEST(ModifierWords, EachWordInAnyCaseGivesItsModifier) {
    const std::pair<const char*, std::uint8_t> rows[] = {
        {"ALT", modifier_alt},
        {"option", modifier_alt},
        {"Ctrl", modifier_ctrl},
        {"CONTROL", modifier_ctrl},
        {"CmdOrCtrl", modifier_ctrl},
        {"cmdorcontrol", modifier_ctrl},
        {"CommandOrCtrl", modifier_ctrl},
        {"CommandOrControl", modifier_ctrl},
        {"super", modifier_super},
        {"Cmd", modifier_super},
        {"COMMAND", modifier_super},
        {"Shift", modifier_shift},
        {"Meta", 0},
        {"AltGr", 0},
        {"", 0},
    };
    for (auto [word, m] : rows) EXPECT_EQ(modifier_word(word), m) << word;
}

// Letter case is ignored for names, and a single character counts as a key even outside ASCII.
TEST(KeyNames, TheNamedKeysAndKeysymNamesInAnyCase) {
    const char* keys[] = {"K",
                          "k",
                          "7",
                          "é",
                          "ß",
                          "٣",
                          ",",
                          "-",
                          "/",
                          "KeyA",
                          "keyz",
                          "Digit0",
                          "F1",
                          "f24",
                          "Space",
                          "ENTER",
                          "Tab",
                          "Esc",
                          "Escape",
                          "Backspace",
                          "Delete",
                          "Insert",
                          "Home",
                          "End",
                          "PageUp",
                          "PageDown",
                          "Up",
                          "down",
                          "ArrowLeft",
                          "ARROWRIGHT",
                          "Numpad0",
                          "numpad9",
                          "NumpadAdd",
                          "AudioVolumeMute",
                          "MediaPlayPause",
                          "Page_down",
                          "Minus",
                          "Eacute",
                          "KP_Add",
                          "XF86AudioMute",
                          "ampersand",
                          "Caps_Lock"};
    for (auto k : keys) EXPECT_TRUE(is_key_name(k)) << k;
    // "+" is refused because it separates tokens. F0 and F36 lie outside the accepted function
    // keys, "KeyAA" and "Digit10" have one character too many, numeric codes are no names, and
    // "\xff" is not valid UTF-8.
    const char* not_keys[] = {"+",    "",      "F36",   "F0",    "KeyAA", "Digit10",
                              "0x61", "U0041", "u20ac", "Bogus", "ab",    "\xff"};
    for (auto k : not_keys) EXPECT_FALSE(is_key_name(k)) << k;
}

TEST(ParseAccelerator, ModifiersAndKey) {
    auto a = parse_accelerator(" CommandOrControl + Shift +K ");
    ASSERT_TRUE(a);
    // Spaces around tokens are dropped, and the modifiers are joined as bits of one value.
    EXPECT_EQ(a->modifiers, modifier_ctrl | modifier_shift);
    EXPECT_EQ(a->key, "K");
    auto b = parse_accelerator("Ctrl+Page_down");
    ASSERT_TRUE(b);
    // The key keeps the spelling it was given, underscore and case included.
    EXPECT_EQ(b->key, "Page_down");
}

TEST(ParseAccelerator, EachFailureRule) {
    const char* bad[] = {
        "",             // one empty token
        "Alt+",         // empty last token
        "Ctrl++K",      // empty token in the middle
        "Alt+Shift",    // no key at the end
        "K+Alt",        // key before the last token
        "Foo+K",        // neither modifier nor key
        "Alt+Nothing",  // last token is no key name
        "Alt++",        // "+" is never a key
    };
    for (auto t : bad) EXPECT_FALSE(parse_accelerator(t)) << t;
    // A key with no modifier is accepted too.
    const char* good[] = {"Alt+K", "K", "Super+F5", "alt+shift+eacute", "Alt+Minus"};
    for (auto t : good) EXPECT_TRUE(parse_accelerator(t)) << t;
}
