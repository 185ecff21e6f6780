/*
 * Checks the walk that drops contact details from a list of lines and hands back the remaining
 * content, cleaned of bullets and outer spaces. Both tests drain a cursor through content_lines,
 * which calls next_contact_line until it gives nothing. The table feeds one line at a time, so an
 * empty result means that the line was dropped. The second test also holds a cursor itself, to see
 * where a result points and how far one call advances.
 */
#include "actions/contact_lines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumova::actions {
namespace {

std::vector<std::string_view> content_lines(const std::vector<std::string_view>& lines) {
    // The views in the result point into the caller's text, so that text must outlive them.
    ContactLineCursor cursor{lines};
    std::vector<std::string_view> out;
    while (auto line = next_contact_line(cursor)) out.push_back(*line);
    return out;
}

TEST(ContactLines, Table) {
    struct Case {
        std::string line;
        bool content;
    };
    // Near pairs mark the limits: "12 av.Victor Hugo" is dropped but "Le trav. avance bien ce
    // mois" is kept, so "av." must begin a word.
    const Case cases[] = {
        {"- 06 12 34 56 78", false},
        {"+33 (0)6 12 34 56 78", false},
        {"• 01.23.45.67.89", false},
        {"1234567", true},
        {"Tél. : 06 12 34 56 78", true},
        {"06 12 34 56 78 / 07 00 00 00 00", true},  // a slash: no telephone line
        {"06\t12 34 56 78", true},
        {"06\u00a012 34 56 78 90", true},  // non-breaking space: no telephone line
        {"75008 Paris", false},
        {"12 rue de la Paix", false},
        {"Rendez-vous place de la Gare à midi", false},
        {"Les placements de fonds sont en hausse ce mois", true},
        // "av." ends with its full stop: what follows it needs no word boundary.
        {"12 av. Victor Hugo", false},
        {"12 av.Victor Hugo", false},
        {"Siège social au 5 av. des Champs", false},
        {"Le trav. avance bien ce mois", true},
        {"Les bureaux avancent bien ce mois", true},
        {"jean.dupont@acme.fr", false},
        {"www.acme.fr https://acme.fr/contact", false},
        {"Voir le site www.acme.fr pour le détail", true},
        {"http", false},  // four bytes starting "http"
        {"https:", false},
        {"htt", true},
        {"Directeur Commercial", false},
        {"Jean Dupont", false},
        {"Acme SAS France", false},
        {"Bureau B12", true},
        {"Merci beaucoup", true},
        {"Envoyer le devis lundi", true},
        {"*•-", false},
        {"  -*• ", false},
        {"- * x", true},  // the clean-up stops at the space
        {"", false},
        {"Élodie Martin", false},
        {"Un Deux Trois Quatre", true},  // four words
    };
    for (const Case& c : cases) {
        std::vector<std::string_view> lines = {c.line};
        auto out = content_lines(lines);
        EXPECT_EQ(!out.empty(), c.content) << c.line;
    }
}

TEST(ContactLines, WalkAndCleaning) {
    const std::vector<std::string_view> lines = {"  - Envoyer le devis lundi  ",
                                                 "",
                                                 "Jean Dupont",
                                                 "Directeur Commercial",
                                                 "06 12 34 56 78",
                                                 "**•Relancer le client",
                                                 "12 rue de la Paix"};
    // Only the first and sixth lines survive, in input order.
    EXPECT_EQ(content_lines(lines),
              (std::vector<std::string_view>{"Envoyer le devis lundi", "Relancer le client"}));
    // The returned line is a slice of the input line.
    ContactLineCursor cursor{lines};
    auto first = next_contact_line(cursor);
    ASSERT_TRUE(first);
    // Addresses are compared, not text: a result copied into its own buffer would have the right
    // words and still fail.
    EXPECT_GE(first->data(), lines[0].data());
    EXPECT_LE(first->data() + first->size(), lines[0].data() + lines[0].size());
    // The first line is already content, so the call stops there and leaves the other six for
    // later calls.
    EXPECT_EQ(cursor.rest.size(), lines.size() - 1);
    // A list without content gives none at the first call.
    const std::vector<std::string_view> contacts = {"Jean Dupont", "", "75008 Paris"};
    ContactLineCursor none{contacts};
    EXPECT_FALSE(next_contact_line(none));
    // The search went through the three lines before giving up, which leaves the cursor exhausted.
    EXPECT_TRUE(none.rest.empty());
}

}  // namespace
}  // namespace lumova::actions
