// The .eml reader on messages written by common mailers' libraries. The fixtures under
// fixtures/ were made by Python 3.11.2's email package (fixtures/source/mail.py, policy SMTP:
// CR LF line ends) and by mpack 1.6 (`mpack -s "Facture de mars" -d description.txt -o
// mpack-description.eml facture.txt`).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "email/email.hpp"
#include "email/mime.hpp"
#include "extract/markup.hpp"

namespace lumova::email {
namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(LUMOVA_SOURCE_DIR) + "/tests/email/fixtures/" + name,
                     std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct MailCase {
    std::string file;
    std::string want;  // the normalised text
};

TEST(RealMail, Texts) {
    const MailCase cases[] = {
        // filename*=utf-8''r%C3%A9sum%C3%A9.pdf
        {"rfc2231-name.eml",
         "De : Agnès Martin <agnes@example.fr>\nÀ : paul@example.fr\n"
         "Date : Mon, 02 Mar 2026 09:15:00 +0100\nObjet : Mon CV\n"
         "Pièces jointes : résumé.pdf\n\nBonjour Paul,\n\nVoici mon CV en pièce jointe.\n\nAgnès"},
        // A long name folded into filename*0*, filename*1*, filename*2*.
        {"rfc2231-continuations.eml",
         "De : Agnès Martin <agnes@example.fr>\nÀ : paul@example.fr\n"
         "Date : Mon, 02 Mar 2026 09:15:00 +0100\nObjet : Les comptes\n"
         "Pièces jointes : Récapitulatif des dépenses du deuxième trimestre — année fiscale "
         "2026.csv\n\nBonjour,\n\nLe tableau des comptes est joint."},
        // mpack's description part starts with its empty line: no headers, all body.
        {"mpack-description.eml",
         "Objet : Facture de mars\nPièces jointes : facture.txt\n\n"
         "Bonjour,\n\nVoici la facture de mars."},
        // A plain ASCII name: read as it always was.
        {"plain-attachment.eml",
         "De : Agnès Martin <agnes@example.fr>\nÀ : paul@example.fr\n"
         "Date : Mon, 02 Mar 2026 09:15:00 +0100\nObjet : Ordre du jour\n"
         "Pièces jointes : ordre-du-jour.txt\n\nBonjour,\n\nL'ordre du jour de la réunion est "
         "joint."},
    };
    for (const MailCase& c : cases)
        EXPECT_EQ(extract::normalise_text(read_eml_text(fixture(c.file))), c.want) << c.file;
}

TEST(RealMail, ExtendedParameters) {
    struct Case {
        std::string value;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"attachment; filename*=utf-8''r%C3%A9sum%C3%A9.pdf", "résumé.pdf"},
        {"attachment; filename*=ISO-8859-1'fr'r%E9sum%E9.pdf", "résumé.pdf"},
        // Continuations, encoded and plain, in any order; the extended form wins over the plain.
        {"attachment; filename*1*=%C3%A9.txt; filename*0*=utf-8''caf", "café.txt"},
        {"attachment; filename*0=\"rapport \"; filename*1=\"final.pdf\"", "rapport final.pdf"},
        {"attachment; filename=\"resume.pdf\"; filename*=utf-8''r%C3%A9sum%C3%A9.pdf",
         "résumé.pdf"},
        // What does not decode keeps the value as written.
        {"attachment; filename*=utf-8''r%C3%A9sum%ZZ.pdf", "utf-8''r%C3%A9sum%ZZ.pdf"},
        {"attachment; filename*=r%C3%A9sum%C3%A9.pdf", "r%C3%A9sum%C3%A9.pdf"},
        {"attachment; filename*1*=%C3%A9.txt", std::nullopt},
        {"attachment; filename=\"plan.pdf\"; filename*1*=x", "plan.pdf"},
    };
    for (const Case& c : cases) EXPECT_EQ(header_parameter(c.value, "filename"), c.want) << c.value;
}

TEST(RealMail, PartsWithoutHeaderLines) {
    for (std::string_view piece : {"\r\nBonjour,\r\n\r\nla suite", "\nBonjour,\n\nla suite"}) {
        const MailEntity part = parse_mime_part(piece);
        EXPECT_TRUE(part.headers.empty());
        EXPECT_TRUE(part.body.starts_with("Bonjour,"));
    }
    const MailEntity part = parse_mime_part("Content-Type: text/plain\n\ncorps");
    ASSERT_EQ(part.headers.size(), 1u);
    EXPECT_EQ(part.body, "corps");
}

}  // namespace
}  // namespace lumova::email
