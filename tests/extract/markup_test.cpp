/*
 * Pins down the plain text that comes out of HTML, Word and PowerPoint markup. Tables of input and
 * expected text drive three of the tests, and a failing row is named by its label or its input.
 * Three steps are covered: markup_to_text drops tags and sets line feeds and tabs,
 * decode_xml_entities resolves references, and normalise_text tidies white space. The last test
 * chains the first and third, because a no-break space made by an entity must still count as
 * trailing space.
 */
#include "extract/markup.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumova::extract {
namespace {

struct MarkupCase {
    const char* what;
    std::string markup;
    // Tags that give a line feed when closed, or in any form for the br names. With an empty list
    // no tag ends a line, yet tab tags still give a tab.
    std::vector<std::string_view> tags;
    std::string text;
};

std::vector<std::string_view> html(html_block_tags, html_block_tags + std::size(html_block_tags));
std::vector<std::string_view> docx(docx_block_tags, docx_block_tags + std::size(docx_block_tags));
std::vector<std::string_view> pptx(pptx_block_tags, pptx_block_tags + std::size(pptx_block_tags));

TEST(MarkupToText, FollowsTheTokenRules) {
    // Skipped parts are counted by depth: in the nested row script makes it 1 and style 2, so z is
    // still dropped after style closes, and output resumes only once script closes too.
    const std::vector<MarkupCase> cases = {
        {"closing block tags end lines, case folded", "<P>Bonjour</P><p>Salut &amp; merci</p>",
         html, "Bonjour\nSalut & merci\n"},
        {"br without a slash", "a<br>b", html, "a\nb"},
        {"br self-closing and closing", "a<br/>b</br>", html, "a\nb\n"},
        {"word tab between runs",
         "<w:p><w:r><w:t>A</w:t></w:r><w:r><w:tab/><w:t>B</w:t></w:r></w:p>", docx, "A\tB\n"},
        {"tab whatever its form", "<w:tab>x</w:tab><text:tab/>", {}, "\tx\t\t"},
        {"script and style dropped, nested", "a<script>x<style>y</style>z</script>b", html, "ab"},
        {"surplus closing tag keeps depth at zero", "</script>a<script>b</script>c", html, "ac"},
        {"self-closing script changes nothing", "a<script/>b", html, "ab"},
        {"field codes dropped", "<w:r><w:instrText>PAGE</w:instrText></w:r><w:t>1</w:t>", docx,
         "1"},
        {"adjacent cells have no separator", "<table><tr><td>a</td><td>b</td></tr></table>", html,
         "ab\n"},
        {"block line feeds also inside skipped parts", "<script><p>x</p></script>", html, "\n"},
        {"tags outside the list add nothing", "<w:p>a</w:p>", pptx, "a"},
        {"br names only count when listed", "a<w:br/>b", pptx, "ab"},
        {"comments and declarations vanish",
         "<?xml version=\"1.0\"?><!DOCTYPE html>a<!-- <p>x</p> -->b", html, "ab"},
        {"stray brackets are dropped", "1 < 2 <3", html, "1  2 3"},
        {"a bracket with no closing angle is dropped", "x <abc def", html, "x abc def"},
        {"an unterminated comment falls back to a declaration", "<!-- a > b", html, " b"},
        {"attributes are never output", "<p class=\"a>b\">t</p>", html, "b\">t\n"},
        {"attribute slash is not self-closing", "<div title=\"a/\">x", html, "x"},
        {"tag names may hold non-ASCII letters", "<pÉ>x</pÉ>", html, "x"},
        {"a name must start with an ASCII letter", "<Ép>x", html, "Ép>x"},
        {"upper-case names are folded", "<LI>x</LI><BR>", html, "x\n\n"},
        {"white space is kept", "  a \n\n b  ", {}, "  a \n\n b  "},
        {"invalid UTF-8 is replaced",
         "a\xFF"
         "b",
         {},
         "a\xEF\xBF\xBD"
         "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(markup_to_text(c.markup, c.tags), c.text) << c.what;
}

TEST(MarkupToText, OpeningsThatNeverCloseCostOnlyThemselves) {
    // Scanning each of these to the end of the markup would take hours; the text after them
    // must still come out.
    std::string never_closed;
    for (int i = 0; i < 20000; ++i) never_closed += "<!--x<a ";
    std::string text = markup_to_text(never_closed + "fin", {});
    // Each piece has 8 characters and loses just its two opening brackets, which leaves 20,000
    // times 6, plus 3 for "fin".
    EXPECT_EQ(text.size(), 20000u * 6 + 3);
    EXPECT_EQ(text.substr(0, 12), "!--xa !--xa ");

    std::string comments_without_end;
    // Each piece now has an angle to stop at, so with no comment end anywhere it is taken as a
    // declaration and vanishes whole.
    for (int i = 0; i < 200000; ++i) comments_without_end += "<!--x>";
    EXPECT_EQ(markup_to_text(comments_without_end + "<p>fin</p>", html), "fin\n");
}

TEST(DecodeXmlEntities, DecodesNamedAndNumericReferences) {
    // An unknown name or a missing semicolon leaves the text as written, while a number that is no
    // valid character, such as a surrogate or a value past U+10FFFF, disappears.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"&#233; &#xE9; &#XE9;", "é é &#XE9;"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"a&nbsp;b", "a\u00A0b"},
        {"[&#xD800;][&#12345678901;][&#x110000;]", "[][][]"},
        {"&copy; & more &amp", "&copy; & more &amp"},
        {"&#x1F600;", "\U0001F600"},
        {"&#\u0663;", ""},  // an Arabic-Indic digit is no ASCII number
        {"plain", "plain"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(decode_xml_entities(in), out) << in;
}

TEST(NormaliseText, TrimsLinesAndKeepsOneBlankLine) {
    // Trailing white space goes from every line, but the indentation of inner lines stays. A
    // carriage return counts as white space only at a line's end, so "a\r\rb" is unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a \r\n\r\n\r\n\r\nb\t\n\n", "a\n\nb"},
        {"a\n   b\n\n\n  c", "a\n   b\n\n  c"},
        {"a\u00A0\nb", "a\nb"},
        {"\n\n\n", ""},
        {"", ""},
        {"a\r\rb", "a\r\rb"},
        {"x\u3000\n\n\ny \n", "x\n\ny"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalise_text(in), out) << in;
}

TEST(NormaliseText, NoBreakSpaceFromEntitiesEndsAsWhiteSpace) {
    // The first step gives "fin", a no-break space, a line feed, "suite" and a line feed; the
    // second removes the space and the final line feed.
    EXPECT_EQ(normalise_text(markup_to_text("<p>fin&nbsp;</p><p>suite</p>", html)), "fin\nsuite");
}

}  // namespace
}  // namespace lumova::extract
