#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-output.h>
#include <gsf/gsf-utils.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "email/email.hpp"

namespace lumova::email {
namespace {

std::string utf16le(std::u16string_view text, bool terminator = true) {
    std::string out;
    for (char16_t c : text) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    if (terminator) out += std::string(2, '\0');
    return out;
}

// A compound file laid out as an Outlook item: streams by path ("a/b" puts b in storage a).
void write_compound_file(const std::string& path,
                         const std::map<std::string, std::string>& streams) {
    GError* error = nullptr;
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &error);
    ASSERT_NE(sink, nullptr);
    GsfOutfile* root = gsf_outfile_msole_new(sink);
    std::map<std::string, GsfOutfile*> storages;
    for (const auto& [name, bytes] : streams) {
        GsfOutfile* parent = root;
        std::string leaf = name;
        if (auto slash = name.find('/'); slash != std::string::npos) {
            const std::string dir = name.substr(0, slash);
            if (!storages.count(dir))
                storages[dir] = GSF_OUTFILE(gsf_outfile_new_child(root, dir.c_str(), TRUE));
            parent = storages[dir];
            leaf = name.substr(slash + 1);
        }
        GsfOutput* stream = gsf_outfile_new_child(parent, leaf.c_str(), FALSE);
        gsf_output_write(stream, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
        gsf_output_close(stream);
        g_object_unref(stream);
    }
    for (auto& [dir, storage] : storages) {
        gsf_output_close(GSF_OUTPUT(storage));
        g_object_unref(storage);
    }
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(sink);
}

// The fixed-size property stream of a message: a 32-byte header, then 16-byte entries.
std::string properties_with_submit_time(std::int64_t unix_seconds) {
    std::string props(32, '\0');
    std::string other(16, '\0');
    other[0] = 0x03;  // an integer property first, to be skipped
    other[2] = 0x17;
    other[3] = 0x0E;
    props += other;
    std::string entry(16, '\0');
    entry[0] = 0x40;
    entry[2] = 0x39;
    std::uint64_t filetime = std::uint64_t(unix_seconds + 11'644'473'600LL) * 10'000'000ULL + 1234;
    for (int k = 0; k < 8; ++k) entry[8 + k] = char((filetime >> (8 * k)) & 0xFF);
    props += entry;
    return props;
}

class MsgTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        dir_ = std::filesystem::temp_directory_path() /
               ("lumova-msg-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::optional<std::string> read(const std::map<std::string, std::string>& streams) {
        const std::string path = (dir_ / "m.msg").string();
        write_compound_file(path, streams);
        auto text = read_msg_text(path);
        // The in-memory reader agrees with the file reader.
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        EXPECT_EQ(read_msg_bytes(bytes), text);
        return text;
    }

    std::filesystem::path dir_;
};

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
    EXPECT_EQ(*text,
              "De : Renée Martin <renee@example.fr>\n"
              "À : Paul; Zoë\n"
              "Date : 05/03/2024 14:07\n"
              "Objet : Devis n°12\n"
              "Pièces jointes : offre détaillée.pdf, plan.png\n"
              "\n"
              "Bonjour 😀");
}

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
        EXPECT_EQ(*text, "De : " + c.want + "\nObjet : s\n\n");
    }
}

TEST_F(MsgTest, HtmlBodyWhenThePlainBodyIsBlank) {
    const auto text =
        read({{"__substg1.0_1000001F", utf16le(u" \r\n ")},
              {"__substg1.0_10130102", "<html><p>Bonjour</p><div>&eacute;t&#233;</div></html>"}});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "\nBonjour\n&eacute;té");
}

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
    subject += std::string("\0\0\0\0\x41", 5);
    const auto text = read({{"__substg1.0_0037001F", subject}});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "Objet : a\uFFFDb\n\n");
}

TEST_F(MsgTest, NothingToShowOrNotACompoundFile) {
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
    props.resize(40);  // the entry is cut short
    const auto text =
        read({{"__substg1.0_0037001F", utf16le(u"s")}, {"__properties_version1.0", props}});
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "Objet : s\n\n");
}

}  // namespace
}  // namespace lumova::email
