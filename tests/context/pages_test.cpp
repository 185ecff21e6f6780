// Page text, site addresses, the address check and fetching pages from a loopback site.
#include <gtest/gtest.h>

#include <random>

#include "context/fetch_page.hpp"
#include "context/page_text.hpp"
#include "fakes/site/fake_site.hpp"

namespace context = lumova::context;
using lumova::fakes::FakeSite;
using lumova::fakes::FakePage;

namespace {

// Passes no hidden reader, so the short inputs of the table below come back just as the extraction
// left them, although they are far under the length at which a reader would be asked.
std::string text_of(std::string_view html) { return context::page_text("https://acme.fr", html); }

}  // namespace

// Each row fixes one rule of the extraction. Entities are decoded in a single pass, so "&amp;lt;"
// stops at "&lt;" and does not become "<". An unclosed script loses only its tag and keeps its
// content. In "1 < 2 et 3 > 2" everything from "<" to ">" counts as one tag and leaves a single
// space, hence "1 2". The letter ſ folds to s when case is ignored, so that tag is treated as a
// script too.
TEST(PageText, EdgeCases) {
    struct Case {
        std::string html, text;
    } cases[] = {
        {"<p>Un</p><p>Deux</p>", "Un\nDeux"},
        {"Un<br/>Deux", "Un\nDeux"},
        {"<SCRIPT type=\"x\">var a = 1;</SCRIPT>suite", "suite"},
        {"<script>var a = 1;", "var a = 1;"},
        {"&amp;lt;", "&lt;"},
        {"caf&eacute; &euro; &#39;a&rsquo; &quot;", "caf&eacute; \u20AC 'a\u2019 \""},
        {"<!-- caché -->vu", "vu"},
        {"<ſcript>x</ſcript>y", "y"},
        {"<nav>menu</nav><header>h</header><main>corps</main><footer>f</footer>", "corps"},
        {"a \t\r\u00A0 b", "a b"},
        {"a\n \n\n b", "a\nb"},
        {"<svg><path/></svg>texte", "texte"},
        {"<scripts>x</scripts>", "x"},
        {"1 < 2 et 3 > 2", "1 2"},
        {"<h2>T</h2><h7>x</h7>", "T\nx"},
        {"<", "<"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(c.html), c.text) << c.html;
}

// Uses html_to_text_by_patterns as the reference for html_to_text. A change to the rules of one
// must be made in the other, or this comparison breaks.
TEST(PageText, EqualsThePatternsOnRandomInputs) {
    // The pieces are fragments of tags, comments, entities and blanks, so that joining them yields
    // unclosed, nested and half-written markup. The ſ literal is split in two because a hex escape
    // takes every hex digit that follows, and the "c" of "cript" would be read as part of it.
    const std::vector<std::string> pieces = {"<",
                                             ">",
                                             "/",
                                             "SCRIPT",
                                             "\xC5\xBF"
                                             "cript",
                                             "<!--",
                                             "-->",
                                             "\f",
                                             "\n",
                                             "&amp;lt;",
                                             "br",
                                             "p",
                                             " ",
                                             "a",
                                             "svg",
                                             "\u00A0"};
    // The fixed seed makes each run build the same inputs, so a mismatch can be reproduced. Plain
    // modulo keeps that true across standard libraries, whose distributions may differ.
    std::mt19937 rng(7);
    for (int round = 0; round < 4000; ++round) {
        std::string html;
        // Gives 0 to 15 pieces, so the empty page is among the inputs.
        int n = static_cast<int>(rng() % 16);
        for (int i = 0; i < n; ++i) html += pieces[rng() % pieces.size()];
        ASSERT_EQ(context::html_to_text(html), context::html_to_text_by_patterns(html)) << html;
    }
}

// Both limits are tested on their edges: 199 characters ask the reader, 200 do not, and the
// counter proves that the second call never reached it.
TEST(PageText, CutsAt6000AndAsksTheHiddenReaderBelow200) {
    EXPECT_EQ(context::page_text("u", std::string(7000, 'x')).size(), 6000u);
    int asked = 0;
    context::HiddenReader reader = [&](const std::string&) {
        ++asked;
        return std::optional<std::string>(std::string(300, 'y'));
    };
    EXPECT_EQ(context::page_text("u", std::string(199, 'x'), reader), std::string(300, 'y'));
    EXPECT_EQ(context::page_text("u", std::string(200, 'x'), reader), std::string(200, 'x'));
    EXPECT_EQ(asked, 1);
    // A shorter hidden text keeps the page's own.
    context::HiddenReader short_reader = [](const std::string&) {
        return std::optional<std::string>("court");
    };
    // The page has 26 characters and the reader offers 5, so being asked is not enough for the
    // hidden text to win.
    EXPECT_EQ(context::page_text("u", "abcdefghijklmnopqrstuvwxyz", short_reader),
              "abcdefghijklmnopqrstuvwxyz");
}

TEST(PageText, OriginAndHost) {
    auto r = context::origin_and_host("HTTPS://WWW.WWW.Acme.FR:8080/Tarifs?x#y");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first, "HTTPS://www.www.acme.fr:8080");
    EXPECT_EQ(r->second, "acme.fr:8080");
    EXPECT_FALSE(context::origin_and_host("acme.fr/tarifs"));
}

TEST(Addresses, PrivateClassifier) {
    struct Case {
        const char* ip;
        bool is_private;
    } cases[] = {
        {"127.0.0.1", true},       {"127.255.1.2", true}, {"10.1.2.3", true},
        {"172.15.255.255", false}, {"172.16.0.0", true},  {"172.31.255.255", true},
        {"172.32.0.0", false},     {"192.168.1.1", true}, {"169.254.169.254", true},
        {"0.0.0.0", true},         {"::", true},          {"::1", true},
        {"fc00::1", true},         {"fd12::1", true},     {"fe80::1", true},
        {"febf::1", true},         {"fec0::1", false},    {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false}, {"8.8.8.8", false},    {"2001:db8::1", false},
        {"93.184.216.34", false},  {"nom.fr", false},
    };
    for (const auto& c : cases) EXPECT_EQ(context::is_private_address(c.ip), c.is_private) << c.ip;
}

class FetchPage : public ::testing::Test {
protected:
    // Must be declared before the client, whose initializer already asks this site for its
    // address.
    FakeSite site;
    // The fake site listens on a loopback address, which would be refused as private. Listing its
    // resolved address in allowed is what lets these tests fetch from it.
    context::PageClient client = [this] {
        context::PageClient c;
        c.allowed = context::resolve_site_addresses({site.url()});
        return c;
    }();
    std::optional<std::string> get(const std::string& path) {
        return context::fetch_page(client, site.url() + path);
    }
};

// The same body is served under each type, so only the header can change the result. The
// comparison respects case: text/html is read and TEXT/HTML is not.
TEST_F(FetchPage, ContentTypes) {
    struct Case {
        std::string type;
        bool read;
    } cases[] = {
        {"text/html", true},         {"text/plain\x01", true}, {"application/xhtml+xml", true},
        {"application/json", false}, {"TEXT/HTML", false},     {"text/plain", false}};
    for (const auto& c : cases) {
        FakePage served;
        served.content_type = c.type;
        served.body = "<p>corps</p>";
        site.page("/p", served);
        EXPECT_EQ(get("/p").has_value(), c.read) << "[" << c.type << "]";
    }
}

TEST_F(FetchPage, FailuresGiveNone) {
    // The error page has a readable body, which shows that the status alone is enough to reject
    // it.
    site.page("/absent", {.status = 404, .body = "<p>page d'erreur</p>"});
    EXPECT_FALSE(get("/absent"));
    site.page("/json", {.content_type = "application/json", .body = "{}"});
    // The redirect is followed and the type of its target decides, so a page that ends in JSON
    // gives nothing.
    site.page("/moved", {.status = 301, .body = "", .location = "/json"});
    EXPECT_FALSE(get("/moved"));
    // Builds hop0 to hop10, each redirecting to the next, with the page at hop11. Starting at hop0
    // takes eleven redirects, one too many, and starting at hop1 takes ten.
    for (int i = 0; i < 11; ++i)
        site.page("/hop" + std::to_string(i),
                  {.status = 302, .location = "/hop" + std::to_string(i + 1)});
    site.html("/hop11", "<p>fin</p>");
    EXPECT_FALSE(get("/hop0"));
    EXPECT_TRUE(get("/hop1"));  // ten hops
    EXPECT_FALSE(context::fetch_page(client, "file:///etc/hostname"));
    EXPECT_FALSE(context::fetch_page(client, "ftp://127.0.0.1/"));
    site.page("/slow", {.body = "<p>lent</p>", .delay_ms = 1500});
    // Lowered only now, so that the fetches above keep the normal limit. The page waits 1500 ms
    // and the client gives up at 300. Each test has its own fixture, so the change does not
    // spread.
    client.request_limit = std::chrono::milliseconds(300);
    EXPECT_FALSE(get("/slow"));
}

// The cut falls between the two bytes of é. The lone first byte becomes U+FFFD, three bytes in
// UTF-8, so the text measures the limit minus 1 plus 3 and ends slightly above the limit.
TEST_F(FetchPage, HugeBodiesAreCut) {
    std::string body(context::page_body_limit - 1, 'a');
    body += "\xC3\xA9";  // é split by the cut
    body += std::string(1'000'000, 'b');
    site.page("/big", {.body = body});
    auto page = get("/big");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->size(), context::page_body_limit - 1 + 3);
    EXPECT_TRUE(page->ends_with("\xEF\xBF\xBD"));
    // Reaching the limit counts as success: the page comes back with exactly that many bytes.
    site.page("/endless", {.trickle = 50'000'000});
    auto endless = get("/endless");
    ASSERT_TRUE(endless);
    EXPECT_EQ(endless->size(), context::page_body_limit);
}

// Only the address and port of the site are allowed. The check applies to the target of a redirect
// as well as to the first address, otherwise a permitted page could lead the client to another
// machine.
TEST_F(FetchPage, PrivateAddressesOtherThanTheSitesAreRefused) {
    FakeSite intranet("127.0.0.2");
    intranet.html("/", "<p>interne</p>");
    site.page("/to-intranet", {.status = 302, .location = intranet.url() + "/"});
    EXPECT_FALSE(get("/to-intranet"));
    EXPECT_FALSE(context::fetch_page(client, intranet.url() + "/"));
    // An empty request list shows that the address was refused before anything was sent, not that
    // a reply was thrown away.
    EXPECT_TRUE(intranet.requests().empty());
    // Another port of the same address is not the site either.
    FakeSite other;
    other.html("/", "<p>autre</p>");
    EXPECT_FALSE(context::fetch_page(client, other.url() + "/"));
    EXPECT_TRUE(other.requests().empty());
}
