// The pure readers and conversions of the desktop integration.
#include <gtest/gtest.h>

#include "i18n/language.hpp"
#include "os/clipboard_fingerprint.hpp"
#include "os/portal/cgroup.hpp"
#include "os/portal/session.hpp"
#include "os/portal/shortcuts.hpp"
#include "os/portal/triggers.hpp"
#include "os/screen_probe.hpp"
#include "util/encoding.hpp"

using namespace lumova::os;
using namespace lumova::os::portal;

// A single character becomes lower case, accented letters included, and the listed modifier names
// are matched with their exact case. The rest passes unchanged, which is why "Alt" gives "ALT"
// while "alt" stays "alt".
TEST(TriggerToken, Rows) {
    const std::pair<const char*, const char*> rows[] = {
        {"K", "k"},
        {"É", "é"},
        {"k", "k"},
        {"7", "7"},
        {"Alt", "ALT"},
        {"Ctrl", "CTRL"},
        {"Control", "CTRL"},
        {"CmdOrCtrl", "CTRL"},
        {"CommandOrControl", "CTRL"},
        {"Shift", "SHIFT"},
        {"Super", "LOGO"},
        {"Space", "space"},
        {"", ""},
        {"alt", "alt"},
        {"F5", "F5"},
        {"SPACE", "SPACE"},
    };
    for (auto [in, out] : rows) EXPECT_EQ(trigger_token(in), out) << in;
}

// Each piece between plus signs goes through the same mapping as in trigger_token, and the pieces
// are joined again. Empty pieces are kept: "Ctrl++K" splits into "Ctrl", "" and "K", which gives
// "CTRL++k".
TEST(AcceleratorToTrigger, Examples) {
    const std::pair<const char*, const char*> rows[] = {
        {"Alt+K", "ALT+k"},
        {"Alt+M", "ALT+m"},
        {"CommandOrControl+Shift+Space", "CTRL+SHIFT+space"},
        {"Super+F5", "LOGO+F5"},
        {"alt+K", "alt+k"},
        {"K", "k"},
        {"Ctrl++K", "CTRL++k"},
        {"", ""},
    };
    for (auto [in, out] : rows) EXPECT_EQ(accelerator_to_trigger(in), out) << in;
}

// Here case does not matter, unlike in trigger_token. A null pointer in the second column means
// that the name is not taken as a modifier; "mod4" is one of these although "Mod1" is known.
TEST(CanonicalModifier, Rows) {
    const std::pair<const char*, const char*> rows[] = {
        {"ctrl", "Ctrl"},  {"CONTROL", "Ctrl"}, {"Primary", "Ctrl"}, {"alt", "Alt"},
        {"Mod1", "Alt"},   {"SHIFT", "Shift"},  {"super", "Super"},  {"Meta", "Super"},
        {"logo", "Super"}, {"Hyper", "Super"},  {"fn", nullptr},     {"", nullptr},
        {"mod4", nullptr},
    };
    for (auto [in, out] : rows) {
        auto got = canonical_modifier(in);
        // The branch is needed because a std::string must not be built from a null pointer.
        if (out) {
            EXPECT_EQ(got, std::optional<std::string>(out)) << in;
        } else {
            EXPECT_FALSE(got) << in;
        }
    }
}

TEST(TriggerToAccelerator, ExamplesAndNone) {
    // Both the angle bracket and the plus notation are read. Text before the first bracket and
    // after the key is dropped, and a repeated modifier is kept. There is no result without a
    // modifier, with an unknown one, or without a key. Only the first character is made a capital,
    // so "page_down" gives "Page_down"; "ß" stays because its capital is the two letters "SS".
    const std::pair<const char*, const char*> rows[] = {
        {"<Control><Alt>d", "Ctrl+Alt+D"},
        {"Press <Super>space", "Super+Space"},
        {"Ctrl+Shift+F5", "Ctrl+Shift+F5"},
        {"Meta+Shift+d", "Super+Shift+D"},
        {"<Primary>page_down", "Ctrl+Page_down"},
        {"<Alt><Alt>k", "Alt+Alt+K"},
        // Capitals only when they are one character.
        {"<Alt>ß", "Alt+ß"},
        {"Alt+ŉx", "Alt+ŉx"},
        {"<Alt>ǆ", "Alt+Ǆ"},
        {"<Alt>k extra", "Alt+K"},
        {"F8", nullptr},
        {"<Fn>d", nullptr},
        {"Ctrl+", nullptr},
        {"<Alt>", nullptr},
        {"<Alt", nullptr},
        {"<Alt>-", nullptr},
        {"+k", nullptr},
        {"Fn+k", nullptr},
    };
    for (auto [in, out] : rows) {
        auto got = trigger_to_accelerator(in);
        if (out) {
            EXPECT_EQ(got, std::optional<std::string>(out)) << in;
        } else {
            EXPECT_FALSE(got) << in << " → " << got.value_or("");
        }
    }
}

TEST(ValidateShortcut, MessagesInFrench) {
    // The messages are compared word for word in French, so the language has to be chosen before
    // the first error is made.
    lumova::i18n::set_ui_language("fr");
    EXPECT_TRUE(validate_shortcut("Alt+K"));
    EXPECT_TRUE(validate_shortcut("Alt+M"));
    EXPECT_TRUE(validate_shortcut("Ctrl+Super+K"));
    EXPECT_EQ(validate_shortcut("Shift+F5").error(),
              "Le raccourci doit contenir Ctrl, Alt ou la touche Windows.");
    const char* altgr =
        "Ctrl+Alt correspond à AltGr sur un clavier français : choisis une autre combinaison.";
    // Adding Super does not lift the refusal of Ctrl with Alt, whereas Ctrl with Super and no Alt
    // passed above.
    EXPECT_EQ(validate_shortcut("Ctrl+Alt+K").error(), altgr);
    EXPECT_EQ(validate_shortcut("Ctrl+Alt+Super+K").error(), altgr);
    // An empty last piece and a last piece that is itself a modifier both count as having no key,
    // and the message repeats the input as it was given.
    EXPECT_EQ(validate_shortcut("Alt+").error(), "Raccourci invalide : Alt+");
    EXPECT_EQ(validate_shortcut("Alt+Shift").error(), "Raccourci invalide : Alt+Shift");
}

// What a French desktop reports for the keys of the number row: read back at the next start.
TEST(ValidateShortcut, FrenchRowKeysymsReadBackAndPass) {
    const char* names[] = {"ampersand", "eacute", "quotedbl",  "apostrophe",
                           "parenleft", "minus",  "egrave",    "underscore",
                           "ccedilla",  "agrave", "Caps_Lock", "ß"};
    for (auto name : names) {
        SCOPED_TRACE(name);
        // The name takes the same way as a trigger read back from the desktop: "<Alt>ampersand"
        // becomes "Alt+Ampersand", and the validation must accept that spelling. The name "minus"
        // passes here, though the sign itself in "<Alt>-" gives no accelerator.
        auto accel = trigger_to_accelerator(std::string("<Alt>") + name);
        ASSERT_TRUE(accel) << name;
        EXPECT_TRUE(validate_shortcut(*accel)) << *accel;
    }
}

TEST(Cgroup, SnapMarks) {
    // A line has the form number:controllers:path. It counts when the controllers are empty,
    // freezer or name=systemd and the last part of the path starts with "snap.". The path is
    // everything after the second colon, so it may contain colons itself. The number may have a
    // plus sign but must fit 32 bits, which 4294967296 just fails to do. An unreadable line is
    // skipped and the next one is still read.
    const std::pair<const char*, bool> rows[] = {
        {"0::/user.slice/snap.example.example-1234.scope", true},
        {"5:cpu:/user.slice/snap.example.example-1234.scope", false},
        {"7:freezer:/snap.firefox.firefox", true},
        {"1:name=systemd:/a/snap.x.y", true},
        {"0::/snap.example/app.scope", false},
        {"x::/snap.a.b", false},
        {"0:/snap.a.b", false},
        {"+3::/snap.a.b", true},
        {"4294967296::/snap.a.b", false},
        {"bad line\n0::/u/snap.a.b", true},
        {"0::/a:b/snap.c", true},
    };
    for (auto [text, snap] : rows) EXPECT_EQ(cgroup_marks_snap(text), snap) << text;
}

TEST(ProbeOutput, Rows) {
    using R = std::optional<ScreenRect>;
    // Words that are not 32-bit integers are skipped, and exactly four numbers must remain. In "1
    // 2 3 2147483648 4" the fourth word is one above the largest value and drops out, which leaves
    // 1 2 3 4. In "1 2 3 4x" only three are left, so there is no rectangle.
    const std::pair<const char*, R> rows[] = {
        {"0 0 1920 1080\n", ScreenRect{0, 0, 1920, 1080}},
        {"-1920 0 1920 1080 word", ScreenRect{-1920, 0, 1920, 1080}},
        {"+1 +2 +3 +4", ScreenRect{1, 2, 3, 4}},
        {"1 2 3", std::nullopt},
        {"1 2 3 4 5", std::nullopt},
        {"1 2 - 3 4", ScreenRect{1, 2, 3, 4}},
        {"1 2 3 2147483648 4", ScreenRect{1, 2, 3, 4}},
        {"-2147483648 0 1 1", ScreenRect{INT32_MIN, 0, 1, 1}},
        {"", std::nullopt},
        {"1 2 3 4x", std::nullopt},
    };
    for (auto& [text, rect] : rows) EXPECT_EQ(parse_probe_output(text), rect) << text;
}

TEST(Fingerprint, TextIsItsBytesAndFF) {
    EXPECT_EQ(fingerprint_text("bonjour"), lumova::util::siphash13(std::string("bonjour\xff")));
    // An empty text is still hashed as one byte, the closing 0xff, and not as empty input.
    EXPECT_EQ(fingerprint_text(""), lumova::util::siphash13(std::string("\xff")));
    EXPECT_NE(fingerprint_text("bonjour"), fingerprint_text("bonjour!"));
}

TEST(Fingerprint, PictureSamplesEvery97thByteUpTo4096) {
    // Builds the hash input independently of the tested code: width, height, then the sampled
    // bytes. The last index allowed is 4095 × 97 = 397215, so with index 0 there are at most 4096
    // samples.
    auto expected = [](std::uint32_t w, std::uint32_t h, const std::string& data) {
        std::string in;
        for (auto v : {w, h}) {
            // The lowest byte comes first: 0x01020304 is added as 04 03 02 01.
            for (int i = 0; i < 4; ++i) in.push_back(static_cast<char>(v >> (8 * i)));
        }
        for (std::size_t i = 0; i < data.size() && i <= 397215; i += 97) in.push_back(data[i]);
        return lumova::util::siphash13(in);
    };
    std::string big(3840u * 2160 * 4, '\0');
    // The pattern changes from byte to byte, so sampling at a wrong step or offset would pick up
    // other values.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    EXPECT_EQ(fingerprint_image(3840, 2160, big), expected(3840, 2160, big));
    // A byte beyond the last sampled index changes nothing; one on it does.
    auto changed = big;
    changed[397216] ^= 1;
    EXPECT_EQ(fingerprint_image(3840, 2160, changed), fingerprint_image(3840, 2160, big));
    // The change at 397216 is still in place, but it has just been shown to have no effect, so the
    // difference comes from this byte.
    changed[397215] ^= 1;
    EXPECT_NE(fingerprint_image(3840, 2160, changed), fingerprint_image(3840, 2160, big));
    std::string small(300, 'a');
    // With 300 bytes the samples are 0, 97, 194 and 291, so the odd byte sits on the last one. The
    // width below has four different bytes, which makes a wrong byte order visible.
    small[291] = 'b';
    EXPECT_EQ(fingerprint_image(0x01020304, 5, small), expected(0x01020304, 5, small));
    EXPECT_EQ(fingerprint_image(1, 1, ""), expected(1, 1, ""));
}

TEST(RestoreToken, UuidShape) {
    EXPECT_TRUE(is_uuid_shaped("0f8fad5b-d9cb-469f-a165-70867728950e"));
    EXPECT_TRUE(is_uuid_shaped("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_FALSE(is_uuid_shaped("tok-1"));
    EXPECT_FALSE(is_uuid_shaped(""));
    // This one has the right length of 36 characters but lacks the first dash, so checking the
    // length is not enough. The next one has a "g", which is no hexadecimal digit.
    EXPECT_FALSE(is_uuid_shaped("0f8fad5bd9cb-469f-a165-70867728950e0"));
    EXPECT_FALSE(is_uuid_shaped("0f8fad5b-d9cb-469f-a165-70867728950g"));
}
