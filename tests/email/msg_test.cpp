/*
 * Checks the text the .msg reader gives for compound files built during the test. The MsgTest
 * cases go through read(), which writes the streams to a temporary file, reads it by path and
 * again from memory, and returns the text for comparison. The MsgLimits case needs no file on
 * disk: it hands a byte-built message straight to read_msg_checked, to see which sizes are
 * refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "email/email.hpp"
#include "email/msg_fixture.hpp"
#include "email/raw_compound_file.hpp"

namespace lumova::email {
namespace {

using testing::properties_with_submit_time;
using testing::utf16le;
using testing::write_compound_file;

class MsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The dates expected below are in UTC, so the zone is fixed before anything is read. tzset
        // makes the C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        // Process id and test name together keep tests that run at the same time out of each
        // other's directory.
        dir_ = std::filesystem::temp_directory_path() /
               ("lumova-msg-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Each call overwrites the same m.msg, so a test may call it several times. A failed write is
    // reported here and the read still goes ahead.
    std::optional<std::string> read(const std::map<std::string, std::string>& streams) {
        const std::string path = (dir_ / "m.msg").string();
        EXPECT_TRUE(write_compound_file(path, streams));
        auto text = read_msg_text(path);
        // The in-memory reader agrees with the file reader.
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(read_msg_bytes(bytes), text);
        return text;
    }

    std::filesystem::path dir_;
};

// One message with most kinds of stream at once. The first attachment has a long and a short name,
// the second an empty long name, so both the preference and the fallback are exercised.
TEST_F(MsgTest, FullMessage) {
    // 2024-03-05 14:07:09 UTC
    const auto text = read({
        {"__substg1.0_0037001F", utf16le(u"Devis n°12")},
        {"__substg1.0_0C1A001F", utf16le(u" Renée Martin ")},
        {"__substg1.0_0C1F001F", utf16le(u"renee@example.fr")},
        {"__substg1.0_0E04001F", utf16le(u"Paul; Zoë")},
        {"__substg1.0_0E03001F", utf16le(u"")},
        {"__substg1.0_1000001F", utf16le(u"\r\nBonjour 😀\r\n")},
        {"__properties_version1.0", properties_with_submit_time(1709647629)},
        {"__attach_version1.0_#00000000/__substg1.0_3707001F", utf16le(u"offre détaillée.pdf")},
        {"__attach_version1.0_#00000000/__substg1.0_3704001F", utf16le(u"OFFRE~1.PDF")},
        {"__attach_version1.0_#00000001/__substg1.0_3707001F", utf16le(u"")},
        {"__attach_version1.0_#00000001/__substg1.0_3704001F", utf16le(u"plan.png")},
        {"__attach_version1.0_#00000002/__substg1.0_3704001E", std::string("old.txt\0", 8)},
        {"__recip_version1.0_#00000000/__substg1.0_3001001F", utf16le(u"Paul")},
    });
    ASSERT_TRUE(text.has_value());
    // The empty 0E03 stream gives no line, blanks around the sender's name are gone, and so are
    // the line breaks around the body. "OFFRE~1.PDF" gives way to the long name, while "plan.png"
    // is used because its long name is empty.
    EXPECT_EQ(*text,
              "De : Renée Martin <renee@example.fr>\n"
              "À : Paul; Zoë\n"
              "Date : 05/03/2024 14:07\n"
              "Objet : Devis n°12\n"
              "Pièces jointes : offre détaillée.pdf, plan.png\n"
              "\n"
              "Bonjour 😀");
}

// The address goes in angle brackets only if it differs from the name and has an at sign; if
// either one is missing, the other stands alone.
TEST_F(MsgTest, SenderForms) {
    struct Case {
        std::u16string name, address;
        std::string want;
    };
    const Case cases[] = {
        {u"a@b.fr", u"a@b.fr", "a@b.fr"},  // name equal to the address: shown once
        {u"Paul", u"/O=EXCHANGE/OU=FIRST/CN=PAUL", "Paul"},  // a directory name, no at sign
        {u"", u"x@y.fr", "x@y.fr"},
        {u"Paul", u"", "Paul"},
    };
    for (const Case& c : cases) {
        const auto text = read({{"__substg1.0_0037001F", utf16le(u"s")},
                                {"__substg1.0_0C1A001F", utf16le(c.name)},
                                {"__substg1.0_0C1F001F", utf16le(c.address)}});
        ASSERT_TRUE(text.has_value());
        // There is no body stream, so the text ends with the empty line that separates headers
        // from body.
        EXPECT_EQ(*text, "De : " + c.want + "\nObjet : s\n\n");
    }
}

// A plain body of blanks and line breaks counts as absent, so the HTML stream is used. With no
// headers to show, the text starts with the separating newline; the paragraph and the div each get
// a line.
TEST_F(MsgTest, HtmlBodyWhenThePlainBodyIsBlank) {
    const auto text =
        read({{"__substg1.0_1000001F", utf16le(u" \r\n ")},
              {"__substg1.0_10130102", "<html><p>Bonjour</p><div>&eacute;t&#233;</div></html>"}});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "\nBonjour\n&eacute;té");
}

// The explicit lengths, 13 and 6, count the final NUL, which a bare char pointer would drop. In
// ISO-8859-1 the bytes 0x80 to 0x9F are control characters, so only the windows-1252 table gives
// the expected signs.
TEST_F(MsgTest, EightBitStringsUseTheRealTable) {
    // "€" is 0x80 and the curly quotes 0x93/0x94 in windows-1252; the stored NUL goes.
    const auto text = read({{"__substg1.0_0037001E", std::string("\x93Prix\x94 : 5 \x80\0", 13)},
                            {"__substg1.0_1000001E", std::string("Cz\x9A\x9C\xE6\0", 6)}});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "Objet : “Prix” : 5 €\n\nCzšœæ");
}

TEST_F(MsgTest, Utf16Oddities) {
    // An unpaired high surrogate, an odd final byte, and trailing NULs.
    std::string subject = utf16le(u"a", false);
    subject += std::string("\x3D\xD8", 2);  // D83D alone
    subject += utf16le(u"b", false);
    // Two NUL units, then a single byte that cannot form a unit. The whole subject is 11 bytes
    // long.
    subject += std::string("\0\0\0\0\x41", 5);
    const auto text = read({{"__substg1.0_0037001F", subject}});
    ASSERT_TRUE(text.has_value());
    // The lone surrogate becomes one replacement character and does not swallow the "b" after it;
    // the NULs and the odd byte vanish.
    EXPECT_EQ(*text, "Objet : a\uFFFDb\n\n");
}

TEST_F(MsgTest, NothingToShowOrNotACompoundFile) {
    // A sender alone is not enough: with no subject and a blank body there is no text at all.
    EXPECT_EQ(read({{"__substg1.0_0C1A001F", utf16le(u"Paul")},
                    {"__substg1.0_1000001F", utf16le(u"  ")}}),
              std::nullopt);
    // A subject of blanks still counts as a subject.
    EXPECT_TRUE(read({{"__substg1.0_0037001F", utf16le(u" ")}}).has_value());

    const std::string path = (dir_ / "plain.msg").string();
    std::ofstream(path) << "not a compound file";
    EXPECT_EQ(read_msg_text(path), std::nullopt);
    EXPECT_EQ(read_msg_text((dir_ / "missing.msg").string()), std::nullopt);
}

TEST_F(MsgTest, DamagedDateIsLeftOut) {
    std::string props = properties_with_submit_time(0);
    // 40 bytes hold the 32-byte header and half of the first entry. The submit time, which would
    // start at byte 48, is gone entirely, and the message must still be read without its date.
    props.resize(40);  // the entry is cut short
    const auto text =
        read({{"__substg1.0_0037001F", utf16le(u"s")}, {"__properties_version1.0", props}});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "Objet : s\n\n");
}

TEST(MsgLimits, EveryStreamReadCountsAndTheTextIsCapped) {
    // Attachment names that all read one shared chain: a file of a few megabytes that would read
    // as gigabytes, or give a text far over the office readers' cap.
    struct Case {
        const char* name;
        std::uint32_t storages, chain_bytes;
        bool refused;
    };
    // A chain of 4 MiB is 2 Mi characters, or 6 MiB as UTF-8, so twelve names make 72 MiB of text.
    // The last case has the same shape at a small size, which shows that sharing a chain is not
    // itself refused.
    const Case cases[] = {
        {"2000 names of 4 MiB", 2000, 4u << 20, true},
        {"12 names of 4 MiB (75 MB of text)", 12, 4u << 20, true},
        {"3 names of 4 KiB", 3, 4096, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file =
            lumova::testing::msg_with_shared_name_chain(c.storages, c.chain_bytes);
        // Proves that the refusals come from what the streams add up to, not from a large file.
        ASSERT_LT(file.size(), 5u << 20);
        const auto text = read_msg_checked(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
        if (c.refused) {
            ASSERT_FALSE(text.has_value());
            EXPECT_EQ(text.error(), MsgRefusal::OverBound);
        } else {
            ASSERT_TRUE(text.has_value());
            EXPECT_NE(text->find("Pièces jointes : "), std::string::npos);
            // The subject reads the first 4096 bytes of the same chain, hence the repeated
            // ideograph.
            EXPECT_NE(text->find("Objet : \u4E00\u4E00"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace lumova::email
