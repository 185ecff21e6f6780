/*
 * Checks the reading of mail messages, first step by step and then as a whole. Header splitting,
 * encoded words, quoted-printable, parameters and character sets are tested alone, mostly through
 * tables of input and expected text. Whole messages then go through read_eml_text, where these
 * steps combine. Its result is a block of French header lines, an empty line and the body, so a
 * message with no header to show gives text that begins with a newline. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include "email/charset.hpp"
#include "email/email.hpp"
#include "email/mime.hpp"

namespace lumova::email {
namespace {

// Messages are written with LF ends; `crlf` turns them into the CR LF form most files use.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        // Input must have bare LF ends: a line that already ends in CR LF would get a second CR.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(EmlEntity, HeaderBlockEndsAtTheFirstEmptyLine) {
    for (bool use_crlf : {false, true}) {
        std::string msg = "Subject: Bonjour\nFrom: a@b.fr\n\nLigne 1\n\nLigne 2\n";
        if (use_crlf) msg = crlf(msg);
        // The entity's body points into `msg`, so `msg` has to outlive it.
        const MailEntity e = parse_mail_entity(msg);
        ASSERT_EQ(e.headers.size(), 2u);
        EXPECT_EQ(e.headers[0].name, "subject");
        EXPECT_EQ(e.headers[0].value, "Bonjour");
        EXPECT_EQ(e.headers[1].name, "from");
        // Only the first empty line ends the headers; the later one is part of the body, and line
        // ends are kept as they came.
        EXPECT_EQ(std::string(e.body),
                  use_crlf ? "Ligne 1\r\n\r\nLigne 2\r\n" : "Ligne 1\n\nLigne 2\n");
        // The body is a view into the message, not a copy.
        EXPECT_GE(e.body.data(), msg.data());
        EXPECT_LE(e.body.data() + e.body.size(), msg.data() + msg.size());
    }
    // Without an empty line the whole text is headers and the body is empty.
    const MailEntity none = parse_mail_entity("Subject: x\nFrom: y\n");
    EXPECT_EQ(none.headers.size(), 2u);
    EXPECT_TRUE(none.body.empty());
}

TEST(EmlEntity, FoldingNamesAndStrayLines) {
    // A folded line is joined to its header with one blank, whatever white space it began with.
    // Blanks before the colon and around the value go, a line without a colon is dropped, and a
    // header with no value is kept.
    const MailEntity e = parse_mail_entity(
        "SUBJECT :  Une réunion\n\tde suivi  \n  continued\nno colon here\nX-Empty:\n\nbody");
    ASSERT_EQ(e.headers.size(), 2u);
    EXPECT_EQ(e.headers[0].name, "subject");
    EXPECT_EQ(e.headers[0].value, "Une réunion de suivi continued");
    EXPECT_EQ(e.headers[1].name, "x-empty");
    EXPECT_EQ(e.headers[1].value, "");
    // A continuation before any header is ignored; invalid UTF-8 in headers becomes U+FFFD.
    const MailEntity f = parse_mail_entity(" lost\nSubject: caf\xE9\n\n");
    ASSERT_EQ(f.headers.size(), 1u);
    EXPECT_EQ(f.headers[0].value, "caf\uFFFD");
}

TEST(EmlEncodedWords, Table) {
    struct Case {
        std::string value, want;
    };
    // A word that can't be decoded stays as it was written. In Base64, "YWI=" and "YWJ=" both
    // carry the bytes of "ab", but the J leaves a 1 in the unused final bits, so only the first is
    // accepted. White space is dropped only between two encoded words, and next to plain text it
    // stays.
    const Case cases[] = {
        {"=?utf-8?q?Caf=C3=A9?= =?utf-8?q?_cr=C3=A8me?=", "Café crème"},  // the blank between goes
        {"=?UTF-8?B?WmHFvMOzxYLEhw==?=", "Zażółć"},
        {"=?utf-8?b?WmHFvMOzxYLEhw==?=", "Zażółć"},  // lower-case letter
        {"=?iso-8859-1?q?caf=E9?= et th\xC3\xA9", "café et thé"},
        {"=?windows-1252?q?=80_et_=93ok=94?=", "€ et “ok”"},
        {"=?iso-8859-2?q?Za=BF=F3=B3=E6?=", "Zażółć"},
        {"=?koi8-r?b?8NLJ18XU?=", "Привет"},
        {"=?iso-2022-jp?b?GyRCRnxLXBsoQg==?=", "日本"},
        {"=?utf-8?x?abc?= reste", "=?utf-8?x?abc?= reste"},  // unknown encoding letter
        {"=?utf-8?b?YWJ=?=", "=?utf-8?b?YWJ=?="},            // non-canonical final bits
        {"=?utf-8?b?YWI?=", "=?utf-8?b?YWI?="},              // missing padding
        {"=?utf-8?b?YWI=?=", "ab"},
        {"avant =?utf-8?q?x?= apres", "avant x apres"},
        {"=?utf-8?q?a?= =?broken =?utf-8?q?b?=", "a =?broken b"},
        {"=?utf-8?q?a?=  \t  =?utf-8?q?b?=", "ab"},
        {"=?utf-8?q", "=?utf-8?q"},
        {"=?", "=?"},
        {"plain", "plain"},
    };
    for (const Case& c : cases) {
        const std::vector<Header> headers = {{"subject", c.value}};
        EXPECT_EQ(decode_rfc2047(headers, "subject"), c.want) << c.value;
    }
    // The first header of a given name wins, and an absent one gives an empty string.
    const std::vector<Header> headers = {{"to", "x"}, {"subject", "first"}, {"subject", "second"}};
    EXPECT_EQ(decode_rfc2047(headers, "subject"), "first");
    EXPECT_EQ(decode_rfc2047(headers, "cc"), "");
}

TEST(EmlEncodedWords, BrokenWordsStayLinear) {
    // Hundreds of thousands of openings that never close must not cost a rescan each.
    std::string value;
    // This makes 600,000 characters without a single "?=". Searching to the end from each opening
    // would cost about 200,000 times 300,000 steps on average, and the test would seem to hang.
    for (int i = 0; i < 200000; ++i) value += "=?a";
    const std::vector<Header> headers = {{"subject", value}};
    EXPECT_EQ(decode_rfc2047(headers, "subject"), value);
}

TEST(EmlQuotedPrintable, Table) {
    struct Case {
        std::string in;
        bool underscore;
        std::string want;
    };
    // The flag selects the header form, where an underscore stands for a blank; in a body it is an
    // ordinary character. An equals sign before a line end joins the lines, and one without two
    // hex digits after it is kept as text.
    const Case cases[] = {
        {"caf=C3=A9 =3d", false, "café ="},
        {"soft=\nbreak=\r\nhere", false, "softbreakhere"},
        {"a_b", false, "a_b"},
        {"a_b", true, "a b"},
        {"end=", false, "end="},
        {"=zz=4", false, "=zz=4"},
        {"=4g", false, "=4g"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode_quoted_printable(c.in, c.underscore), c.want) << c.in;
}

TEST(EmlParameters, Table) {
    // Parameter names match in any case, and blanks around the equals sign or after the value are
    // ignored.
    EXPECT_EQ(header_parameter("multipart/mixed; boundary=\"=_abc\"", "boundary"), "=_abc");
    EXPECT_EQ(header_parameter("text/plain; CHARSET = iso-8859-1 ", "charset"), "iso-8859-1");
    // The starred form names its character set and percent-encodes the value, and it is found
    // under the plain name.
    EXPECT_EQ(header_parameter("attachment; filename*=UTF-8''na%C3%AFf.txt", "filename"),
              "naïf.txt");
    EXPECT_EQ(header_parameter("attachment; name=x; filename=\"\"\"a.pdf\"\"\"", "filename"),
              "a.pdf");
    // What comes before the first semicolon is the main value, even when it looks like a
    // parameter. Names must match whole, so "filenames" does not count as "filename".
    EXPECT_EQ(header_parameter("filename=first.txt", "filename"), std::nullopt);  // the main value
    EXPECT_EQ(header_parameter("attachment; filenames=x", "filename"), std::nullopt);
}

TEST(EmlCharset, Table) {
    struct Case {
        std::string bytes, label, want;
    };
    // Valid UTF-8 beats a wrong label: C3 A9 reads as é even under koi8-r, while F0 D2 C9 is not
    // valid UTF-8 and goes through the koi8-r table. An unknown iso-8859 number maps each byte to
    // a character, but a wholly unknown label gives U+FFFD for a byte that is not UTF-8.
    const Case cases[] = {
        // The euro sign of ISO-8859-15 survives (its own table, not a byte-for-byte mapping).
        {"\xA4 10", "ISO-8859-15", "€ 10"},
        {"caf\xE9", "iso-8859-1", "café"},
        {"\x93guillemets\x94 \x80", "windows-1252", "“guillemets” €"},
        {"\xB3\xF3\xBF", "iso-8859-2", "łóż"},
        {"caf\xE9", "latin1", "café"},
        {"\x9C\xB9 \xB3", "windows-1250", "śą ł"},
        {"caf\xE9", "iso-8859-99", "café"},  // unknown table: one character per byte
        {"caf\xE9", "", "café"},             // no label, not UTF-8: byte for byte
        {"caf\xC3\xA9", "", "café"},         // no label, UTF-8
        {"caf\xE9", "utf-8", "caf\uFFFD"},
        {"caf\xE9", "UTF8", "caf\uFFFD"},
        {"caf\xC3\xA9", "us-ascii", "café"},  // mislabelled UTF-8 is kept
        {"caf\xC3\xA9", "koi8-r", "café"},
        {"\xF0\xD2\xC9", "koi8-r", "При"},
        {"caf\xE9", "x-no-such-charset", "caf\uFFFD"},
        {"a\xFF"
         "b",
         "gb2312", "a\uFFFDb"},  // what a table can't map is U+FFFD, not a control
    };
    for (const Case& c : cases) EXPECT_EQ(decode_charset(c.bytes, c.label), c.want) << c.label;
}

TEST(EmlRead, SinglePartWithHeaderBlock) {
    const std::string msg = crlf(
        "From: =?utf-8?q?Ren=C3=A9e_Martin?= <renee@example.fr>\n"
        "To: Paul <paul@example.fr>\n"
        "Cc:   \n"
        "Date: Tue, 5 Mar 2024 14:07:00 +0100\n"
        "Subject: =?iso-8859-1?q?R=E9union?=\n"
        "\tde lundi\n"
        "Content-Type: text/plain; charset=utf-8\n"
        "Content-Transfer-Encoding: quoted-printable\n"
        "\n"
        "Bonjour,=0A=\n"
        "voici le_compte rendu.\n\n\n");
    // The blank Cc gets no line. In the body =0A becomes a line break and the equals sign after it
    // swallows the real one, so one break remains. The underscore stays and the empty lines at the
    // end go.
    EXPECT_EQ(read_eml_text(msg),
              "De : Renée Martin <renee@example.fr>\n"
              "À : Paul <paul@example.fr>\n"
              "Date : Tue, 5 Mar 2024 14:07:00 +0100\n"
              "Objet : Réunion de lundi\n"
              "\n"
              "Bonjour,\n"
              "voici le_compte rendu.");
}

TEST(EmlRead, MultipartChoosesBodiesAndListsAttachments) {
    // The literal is split after \x93 because the f and e of "ferme" are hex digits and would be
    // read as part of the escape.
    const std::string msg =
        "Subject: Devis\n"
        "Content-Type: multipart/mixed; boundary=\"outer\"\n"
        "\n"
        "preamble --not-a-delimiter\n"
        "--outer\n"
        "Content-Type: multipart/alternative; boundary=inner\n"
        "\n"
        "--inner\n"
        "Content-Type: text/plain; charset=windows-1252\n"
        "Content-Transfer-Encoding: 8bit\n"
        "\n"
        "Prix : 10 \x80, \x93"
        "ferme\x94\n"
        "--inner\n"
        "Content-Type: text/html\n"
        "\n"
        "<p>ignored html</p>\n"
        "--inner--\n"
        "--outer\n"
        "Content-Type: application/pdf\n"
        "Content-Disposition: attachment\n"
        "Content-Transfer-Encoding: base64\n"
        "\n"
        "JVBERi0=\n"
        "--outer\n"
        "Content-Type: image/png; name=\"logo.png\"\n"
        "Content-Disposition: inline\n"
        "\n"
        "PNG\n"
        "--outer\n"
        "Content-Type: application/octet-stream\n"
        "Content-Disposition: attachment; filename=\"=?utf-8?q?d=C3=A9tail.xlsx?=\"\n"
        "\n"
        "xx\n"
        "--outer\n"
        "Content-Type: text/plain; name=\"notes.txt\"\n"
        "\n"
        "second plain part, not used\n"
        "--outer--\n"
        "epilogue\n";
    // The body comes from the plain part of the inner alternative, and the HTML beside it, the
    // preamble and the epilogue are ignored. An attachment without a name is listed under a
    // general label, and an inline picture is listed by its Content-Type name. The later plain
    // part is neither used nor listed, although it has a name.
    EXPECT_EQ(read_eml_text(msg),
              "Objet : Devis\n"
              "Pièces jointes : pièce jointe, logo.png, détail.xlsx\n"
              "\n"
              "Prix : 10 €, “ferme”");
}

TEST(EmlRead, HtmlOnlyAndTextPartWithAFileName) {
    // With no plain part to choose, the HTML is turned into text without its tags.
    const std::string html =
        "Content-Type: multipart/alternative; boundary=b\n\n"
        "--b\nContent-Type: text/html; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
        "PHA+Qm9uam91cjwvcD48ZGl2PmxlIG1vbmRlPC9kaXY+\n"
        "--b--\n";
    EXPECT_EQ(read_eml_text(html), "\nBonjour\nle monde");

    // A file name doesn't make the only text part an attachment; it is still read as the body.
    const std::string named = "Content-Type: text/plain; name=\"note.txt\"\n\nle texte\n";
    EXPECT_EQ(read_eml_text(named), "\nle texte");
}

TEST(EmlRead, BodyDecodingEdgeCases) {
    struct Case {
        std::string headers, body, want;
    };
    // The first body has 10 Base64 characters, not a multiple of 4, and gives nothing at all
    // instead of a partial text. White space inside Base64 is skipped, and the encoding's name
    // matches in any case. With no charset, a lone E9 byte reads as é, but under a utf-8 label it
    // becomes U+FFFD.
    const Case cases[] = {
        // Unpadded Base64 gives an empty body.
        {"Content-Transfer-Encoding: base64\n", "Qm9uam91cg\n", ""},
        {"Content-Transfer-Encoding: base64\n", "Qm9u\r\n am91\tcg==\n", "Bonjour"},
        {"Content-Transfer-Encoding: BASE64\n", "Qm9uam91cg==", "Bonjour"},
        // An unknown transfer encoding takes the bytes as they are.
        {"Content-Transfer-Encoding: x-uuencode\n", "abc", "abc"},
        {"Content-Type: text/plain; charset=utf-8\n", "caf\xE9", "caf\uFFFD"},
        {"X-Test: 1\n", "caf\xE9", "café"},
        {"Content-Type: text/plain; charset=\"ISO-8859-15\"\n", "\xA4", "€"},
        // Only a picture without a name: nothing to read.
        {"Content-Type: image/png\n", "PNG", ""},
    };
    // Each `headers` string ends its own last line, so the added newline makes the empty line that
    // starts the body. The expected newline in front is there because none of these headers is
    // shown.
    for (const Case& c : cases)
        EXPECT_EQ(read_eml_text(c.headers + "\n" + c.body), "\n" + c.want) << c.headers;
}

TEST(EmlRead, EightBitPartDecodesAlikeInAndOutOfMultipart) {
    // The same text serves as a whole message and as a part, since both are a header block, an
    // empty line and a body.
    const std::string part = "Content-Type: text/plain; charset=iso-8859-1\n\nd\xE9j\xE0 vu\n";
    const std::string single = read_eml_text(part);
    const std::string multi =
        read_eml_text("Content-Type: multipart/mixed; boundary=zz\n\n--zz\n" + part + "--zz--\n");
    EXPECT_EQ(single, "\ndéjà vu");
    EXPECT_EQ(multi, single);
}

TEST(EmlRead, DeepNestingIsBounded) {
    // Wraps one text part in the given number of multiparts. Closing lines are put in front, so
    // the innermost closes first: two levels open 0 then 1 and close 1 then 0. The "_=" after the
    // number keeps boundary 1 from being a prefix of boundary 10.
    auto nested = [](std::size_t levels) {
        std::string open, close;
        for (std::size_t i = 0; i < levels; ++i) {
            const std::string b = "=_" + std::to_string(i) + "_=";
            open += "Content-Type: multipart/mixed; boundary=" + b + "\n\n--" + b + "\n";
            close = "\n--" + b + "--\n" + close;
        }
        return open + "Content-Type: text/plain\n\nprofond" + close;
    };
    // Text at exactly the limit is still read. One level more loses the text without an error, and
    // only the separating newline remains.
    EXPECT_EQ(read_eml_text(nested(max_mime_depth)), "\nprofond");
    EXPECT_EQ(read_eml_text(nested(max_mime_depth + 1)), "\n");
    // Thousands of levels neither overflow the stack nor take long.
    EXPECT_EQ(read_eml_text(nested(5000)), "\n");
}

TEST(EmlHeaderBlock, LayoutAndMailClients) {
    const std::vector<std::string> names = {"a.pdf", "b.png"};
    // Values are trimmed before use, so a Cc that holds only a tab gets no line, and the body
    // loses the white space around it.
    EXPECT_EQ(email_header_block(" Moi ", "", "\t", "hier", "Objet", names, "\n corps \n"),
              "De : Moi\nDate : hier\nObjet : Objet\nPièces jointes : a.pdf, b.png\n\ncorps");
    // With nothing to show, the newline between headers and body is still written.
    EXPECT_EQ(email_header_block("", "", "", "", "", {}, ""), "\n");

    // Names must match exactly: the second loop shows that another case or a trailing blank is
    // enough to be refused.
    for (std::string_view client : {"Gmail", "Outlook", "Courrier", "Outlook web", "Thunderbird"})
        EXPECT_FALSE(is_not_mail_client(client)) << client;
    for (std::string_view other : {"outlook", "Outlook ", "", "Word", "gmail"})
        EXPECT_TRUE(is_not_mail_client(other)) << other;
}

}  // namespace
}  // namespace lumova::email
