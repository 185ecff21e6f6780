// The site reader over loopback sites, the sheet written by the fake cloud and by the local
// stand-in (giving way to the user), and the refresh's timing.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "context/reading_state.hpp"
#include "context/refresh.hpp"
#include "context/store.hpp"
#include "context/vocabulary.hpp"
#include "context_site/hidden_reader.hpp"
#include "context_site/sheet_writer.hpp"
#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "fakes/site/fake_site.hpp"
#include "i18n/language.hpp"
#include "llm/engine/engine.hpp"
#include "settings/settings.hpp"

namespace context = lumova::context;
namespace fakes = lumova::fakes;
namespace llm = lumova::llm;
namespace settings = lumova::settings;
using namespace std::chrono_literals;

namespace {

const std::string unreadable = "Le site n'a pas pu être lu : vérifie l'adresse.";

// With the default of 30 repeats even a short word gives a page long enough to be kept: "Prix" and
// its space make 150 characters, where the reader test below drops a page of 80.
std::string long_text(std::string_view word, int n = 30) {
    std::string out;
    for (int i = 0; i < n; ++i) out += std::string(word) + " ";
    return out;
}

// The filler paragraph keeps the home page from being dropped as too short. Links appear in the
// order given, which matters where several of them score the same.
std::string home_with_links(const std::vector<std::string>& links) {
    std::string html = "<html><body><h1>Acme</h1><p>" + long_text("Accueil") + "</p>";
    for (const auto& l : links) html += "<a href=\"" + l + "\">lien</a>";
    return html + "</body></html>";
}

context::GatherOptions no_window() { return {}; }

}  // namespace

TEST(ReadingHosts, LiteralLocalHostsAreRefusedButTheUsersOwn) {
    // Three of these are literal local addresses and one is a plain host name without a scheme. A
    // literal address is exempted together with its port; the name needs no exemption, since names
    // other than localhost are not refused below.
    const std::vector<std::string> sites = {"http://127.0.0.1:8080", "intranet.example",
                                            "http://[fd00::5]:81/", "http://192.168.1.4"};
    struct Case {
        const char* uri;
        bool refused;
    } cases[] = {
        {"http://127.0.0.1:8080/page", false},
        {"http://127.0.0.1:8081/", true},
        {"https://127.0.0.1:8080/", false},
        {"http://127.0.0.2/", true},
        {"http://localhost:8080/", true},
        {"ws://localhost/", true},
        {"http://10.1.2.3/", true},
        {"http://172.16.0.1/", true},
        {"http://172.32.0.1/", false},
        {"http://169.254.1.1/", true},
        {"http://0.0.0.0/", true},
        {"http://[::1]/", true},
        {"http://[fd00::5]:81/x", false},
        {"http://[fd00::6]:81/", true},
        {"http://[fe80::1]/", true},
        {"http://[::ffff:10.0.0.1]/", true},
        {"http://192.168.1.4/a", false},
        {"http://192.168.1.4:80/a", false},
        {"https://192.168.1.4/", true},
        {"http://example.org/", false},
        {"https://93.184.216.34/", false},
        {"https://intranet.example/", false},
        {"about:blank", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(context::reading_host_refused(c.uri, sites), c.refused) << c.uri;
    // The rules exempt exactly the users' local origins.
    std::string rules = context::reading_content_rules(sites);
    // In a raw string the doubled backslashes are literal, so the pattern is looked for in its
    // escaped form, as it stands inside a JSON string. A site with its own port gets "https?", and
    // the one without gets plain http with an optional ":80", which matches the table above.
    EXPECT_NE(rules.find(R"(^https?://([^/]*@)?127\\.0\\.0\\.1:8080/)"), std::string::npos)
        << rules;
    EXPECT_NE(rules.find(R"(^http://([^/]*@)?192\\.168\\.1\\.4(:80)?/)"), std::string::npos);
    EXPECT_EQ(rules.find("intranet"), std::string::npos);
}

TEST(ScoreLink, Table) {
    // The figures fit ten points for a wanted word and three off for each path segment after the
    // first: /offres/plan-tarifaire has three such words and two segments, 30 - 3 = 27. Seven
    // neutral segments give -18 and eight give -21. The last row has no scheme and scores as a
    // home page, whatever its path, so addresses must be normalised before they are scored.
    struct Case {
        const char* url;
        int score;
    } cases[] = {
        {"https://acme.fr", 100},
        {"https://acme.fr/tarifs", 10},
        {"https://acme.fr/offres/plan-tarifaire", 27},
        {"https://acme.fr/aide/faq-livraison", 27},
        {"https://acme.fr/en/pricing", -33},
        {"https://acme.fr/blog/prix", -23},
        {"https://acme.fr/contact?ref=1", -40},
        {"https://acme.fr/a/b/c/d/e/f/g", -18},
        {"https://acme.fr/a/b/c/d/e/f/g/h", -21},
        {"https://acme.fr/mentions-legales", -30},
        {"https://acme.fr/qui-sommes-nous", 0},
        {"https://acme.fr/prix-price", 20},
        {"acme.fr/tarifs", 100},
    };
    for (const auto& c : cases) EXPECT_EQ(context::score_link(c.url), c.score) << c.url;
}

TEST(SiteLinks, Rules) {
    // Surrounding spaces and every trailing slash go, and https is added only when there is no
    // scheme. Lowering the case touches the scheme alone: Exemple.fr keeps its capital.
    EXPECT_EQ(context::normalise_site("  acme.fr/ "), "https://acme.fr");
    EXPECT_EQ(context::normalise_site("http://acme.fr//"), "http://acme.fr");
    // The scheme in any case is the scheme.
    EXPECT_EQ(context::normalise_site("HTTPS://exemple.fr"), "https://exemple.fr");
    EXPECT_EQ(context::normalise_site(" Http://Exemple.fr/ "), "http://Exemple.fr");
    // Each link tries one rule. Protocol-relative, relative, mailto and other-subdomain links are
    // dropped, as are files known by their extension in any case or before a query. The www host
    // counts as the same site.
    const std::string html =
        "<a href='/contact/'>c</a><a href=\"//acme.fr/x\">p</a><a href='rel/page'>r</a>"
        "<a href='mailto:a@acme.fr'>m</a><a href='https://shop.acme.fr/offres'>s</a>"
        "<a href='https://www.acme.fr/tarifs'>t</a><a href='/doc.PDF'>d</a>"
        "<a href='/img.jpg?v=2'>i</a><a href='/doc.pdf/'>d2</a><a HREF = ' /contact#top'>c2</a>"
        "<a href='/'>racine</a>";
    // Four links remain, in page order. "/doc.pdf/" passes because the extension is tested before
    // the trailing slash is removed. " /contact#top" loses its space and fragment, becomes the
    // address already found first, and is not listed twice.
    EXPECT_EQ(context::page_links(html, "https://acme.fr"),
              (std::vector<std::string>{"https://acme.fr/contact", "https://www.acme.fr/tarifs",
                                        "https://acme.fr/doc.pdf", "https://acme.fr"}));
}

class Reader : public ::testing::Test {
protected:
    fakes::FakeSite site;
};

// One site may cost 20 page reads: its home page and 19 candidates. The 25 /tarifs links and
// /contact overfill that, so the low-scoring blog link must never be requested.
TEST_F(Reader, SitemapHomeAndBestLinksWithinTheBudget) {
    std::vector<std::string> links;
    for (int i = 0; i < 25; ++i) links.push_back("/tarifs-" + std::to_string(i));
    links.push_back("/blog/actualite");
    site.html("/", home_with_links(links));
    for (int i = 0; i < 25; ++i)
        site.html("/tarifs-" + std::to_string(i), "<p>" + long_text("Prix") + "</p>");
    site.html("/contact", "<p>" + std::string(80, 'x') + "</p>");
    // The spaces and the trailing slash are deliberate: the request below is for plain /contact,
    // so sitemap entries are trimmed and normalised like any other link.
    std::string sitemap = "<urlset><url><loc> " + site.url() + "/contact/ </loc></url>";
    // A nested sitemap is listed to show that it is neither followed nor read as a page.
    sitemap += "<url><loc>" + site.url() + "/sous.xml</loc></url></urlset>";
    site.page("/sitemap.xml", {.content_type = "application/xml", .body = sitemap});
    auto pages = context::gather_site_pages({site.url() + "/"}, no_window());
    ASSERT_TRUE(pages);
    // The home page, then 19 candidates tried: the 80-character page counted but dropped.
    EXPECT_EQ(pages->size(), 19u);
    // The address was passed with a trailing slash and comes back without it.
    EXPECT_EQ(pages->front().url, site.url());
    auto req = site.requests();
    // The order is fixed: the sitemap first, then the home page, and only then the candidates,
    // which need both sources to be ranked. The sitemap is not counted in the budget, hence 2 + 19
    // requests.
    EXPECT_EQ(req[0], "/sitemap.xml");
    EXPECT_EQ(req[1], "/");
    EXPECT_EQ(req.size(), 2u + 19u);
    EXPECT_EQ(req[2], "/contact");
    EXPECT_EQ(std::count(req.begin(), req.end(), "/blog/actualite"), 0);
    EXPECT_EQ(std::count(req.begin(), req.end(), "/sous.xml"), 0);
}

// Home pages are read even when they alone exceed the 20 pages that one site may use. With 21
// sites nothing is left for links, so no server sees a request for /tarifs although every home
// page offers it.
TEST_F(Reader, TwentyOneSitesReadOnlyTheirHomePages) {
    std::vector<std::unique_ptr<fakes::FakeSite>> sites;
    std::vector<std::string> urls;
    for (int i = 0; i < 21; ++i) {
        sites.push_back(std::make_unique<fakes::FakeSite>());
        sites.back()->html("/", home_with_links({"/tarifs"}));
        sites.back()->html("/tarifs", "<p>" + long_text("Prix") + "</p>");
        urls.push_back(sites.back()->url());
    }
    auto pages = context::gather_site_pages(urls, no_window());
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 21u);
    for (auto& s : sites) EXPECT_EQ(s->requests(), (std::vector<std::string>{"/sitemap.xml", "/"}));
}

TEST_F(Reader, SitemapGives400OfItsEntries) {
    site.html("/", home_with_links({}));
    std::string sitemap = "<urlset>";
    // The entries differ only by their number and score alike, so ties must keep the sitemap's
    // order. The 19 tries then run from /p0 to /p18, and /p18 is the last request.
    for (int i = 0; i < 1000; ++i)
        sitemap += "<loc>" + site.url() + "/p" + std::to_string(i) + "</loc>";
    site.page("/sitemap.xml", {.body = sitemap + "</urlset>"});
    for (int i = 0; i < 1000; ++i)
        site.html("/p" + std::to_string(i), "<p>" + long_text("Texte") + "</p>");
    auto pages = context::gather_site_pages({site.url()}, no_window());
    ASSERT_TRUE(pages);
    auto req = site.requests();
    EXPECT_EQ(req.size(), 2u + 19u);
    EXPECT_EQ(req.back(), "/p18");
}

TEST_F(Reader, UnreachableSitesGiveTheMessage) {
    // Nothing listens on port 1, so the connection fails quickly. When no site yields a page the
    // result is an error carrying the message for the user, not an empty list.
    auto pages = context::gather_site_pages({"http://127.0.0.1:1", ""}, no_window());
    ASSERT_FALSE(pages);
    EXPECT_EQ(pages.error(), unreadable);
}

TEST_F(Reader, TheIntranetAndTheModelPortAreNeverReached) {
    fakes::FakeSite intranet("127.0.0.2");
    intranet.html("/", "<p>" + long_text("Secret") + "</p>");
    fakes::FakeCloud model;
    site.html("/", home_with_links({"/vers-intranet"}));
    // The link itself belongs to the user's site and passes the link rules; only a check of the
    // address reached through the redirect can stop this one.
    site.page("/vers-intranet", {.status = 302, .location = intranet.url() + "/"});
    // These entries name a foreign host and the site's own host on another port. The second
    // differs from the site by its port alone, so comparing hosts would not be enough.
    std::string sitemap =
        "<loc>" + intranet.url() + "/</loc><loc>" + model.url() + "/v1/models</loc>";
    site.page("/sitemap.xml", {.body = sitemap});
    auto pages = context::gather_site_pages({site.url()}, no_window());
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 1u);
    EXPECT_TRUE(intranet.requests().empty());
    EXPECT_EQ(model.requests().size(), 0u);
    // A user's intranet site is read, not its link to another private address.
    intranet.html("/", home_with_links({site.url() + "/x"}));
    auto own = context::gather_site_pages({intranet.url()}, no_window());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->size(), 1u);
}

// The proxy variables belong to the whole process, so they are set just around the fetch and
// removed before the checks; otherwise later tests would send their loopback requests to this
// server.
TEST_F(Reader, BehindAProxyPagesAreFetchedUnchecked) {
    fakes::FakeSite intranet("127.0.0.2");
    intranet.html("/", "<p>" + long_text("Interne") + "</p>");
    // The proxy here is the intranet server itself: curl sends it the absolute address.
    ::setenv("http_proxy", intranet.url().c_str(), 1);
    ::unsetenv("no_proxy");
    // Names under .invalid never resolve, so a page can only come back through the proxy. The
    // proxy's own loopback address does not stop the fetch, although the same address is refused
    // as a link in the test above.
    auto page = context::fetch_page(context::PageClient{}, "http://exemple.invalid/");
    ::unsetenv("http_proxy");
    EXPECT_TRUE(page);
    EXPECT_EQ(intranet.requests().size(), 1u);
}

// The heading is matched with its capital, in French or English only, and the first such line
// wins. Entries lose their final dots, empty ones vanish, and one of 41 characters is already too
// long. The "\r" of a Windows line ending does not stay on the word.
TEST(SheetWords, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"Entreprise : x\nVocabulaire : Acme, Lumo, TVA.", {"Acme", "Lumo", "TVA"}},
        {"Vocabulary: One,Two", {"One", "Two"}},
        {"Wortschatz: Eins, Zwei", {}},
        {"vocabulaire : acme", {}},
        {"  Vocabulaire : A\r\nVocabulaire : B", {"A"}},
        {"Vocabulaire :: ,, A ,," + std::string(41, 'x') + ", B..", {"A", "B"}},
    };
    for (const auto& c : cases) EXPECT_EQ(context::sheet_words(c.text), c.words) << c.text;
    // Of 45 words the first 40 are kept, m0 to m39; the rest are dropped without an error.
    std::string many = "Vocabulaire : ";
    for (int i = 0; i < 45; ++i) many += "m" + std::to_string(i) + ",";
    auto words = context::sheet_words(many);
    ASSERT_EQ(words.size(), 40u);
    EXPECT_EQ(words.back(), "m39");
}

TEST(SheetPrompt, LanguageAndLimits) {
    auto prompt = context::sheet_prompt("anglais");
    EXPECT_NE(prompt.find("une fiche courte en anglais, pour"), std::string::npos);
    EXPECT_FALSE(prompt.ends_with("\n"));
    // Fourteen line breaks and none at the end make fifteen lines. The count catches a line lost
    // or joined when the prompt is edited.
    EXPECT_EQ(std::count(prompt.begin(), prompt.end(), '\n'), 14);
    EXPECT_EQ(context::sheet_user_message("C", "anglais"),
              "<site>\nC\n</site>\n\nÉcris la fiche en anglais, même si le site est dans une autre "
              "langue ; garde les noms propres tels quels.");
    // The argument is the memory in gigabytes, as the ram_gb service gives it. The 41652
    // characters for 16 GB are used again in CorpusCutByMemoryAndFiguresOfTheWhole, so both places
    // change together.
    EXPECT_EQ(context::local_corpus_limit(16), 41652u);
    EXPECT_EQ(context::local_corpus_limit(24), 90804u);
    EXPECT_EQ(context::local_corpus_limit(11.9), 17076u);
}

// Runs the sheet writer against a fake cloud. The engine is left unstarted, so an answer can only
// come from the remote path chosen in the settings, whose address and token are read from the
// environment.
class SheetCloud : public ::testing::Test {
protected:
    fakes::ReadyEngine f{{.start = false}};
    fakes::FakeCloud cloud;
    fakes::FakeSite site;
    // The reading flag and the last error are shared by the whole process and outlive a test, so
    // both are cleared before each one.
    void SetUp() override {
        ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
        ::setenv("LUMOVA_API_TOKEN", "jeton", 1);
        (void)settings::update_settings([&](auto& s) {
            s.engine_mode = settings::EngineMode::Remote;
            s.profile.sites = {site.url() + "/"};
        });
        site.html("/", home_with_links({}));
        context::end_context_reading();
        context::clear_context_error();
    }
    void TearDown() override {
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
    }
    // Only the engine is set. The other services keep their defaults, so pages really are fetched
    // from the loopback site.
    context::SheetServices services() {
        context::SheetServices s;
        s.engine = f.engine.get();
        return s;
    }
};

TEST_F(SheetCloud, ALoopbackSiteBecomesAStoredSheet) {
    // The answer arrives in two pieces, which must be joined with nothing between them for the
    // stored text below to match.
    cloud.set("chat.deltas", R"(["Entreprise : Acme.\n", "Vocabulaire : Acme, Lumo."])");
    std::vector<lumova::routing::RequestSize> sizes;
    auto s = services();
    s.sizes_seen = [&](const lumova::routing::RequestSize& r) { sizes.push_back(r); };
    // The task stores the sheet or records the error and returns nothing, so the outcome is read
    // back through load_context and context_error.
    context::site_reading_task({site.url() + "/"}, s);
    auto sheet = context::load_context();
    ASSERT_TRUE(sheet) << context::context_error().value_or("");
    EXPECT_EQ(sheet->text, "Entreprise : Acme.\nVocabulaire : Acme, Lumo.");
    // The whole corpus chooses the engine; the cut one, without its characters, the request.
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_GT(sizes[0].characters, 0u);
    // This corpus is too short to be cut, so both token figures are the same in the two calls and
    // only the character count drops to 0.
    EXPECT_EQ(sizes[1], (lumova::routing::RequestSize{sizes[0].context_tokens, sizes[0].read_tokens,
                                                      1500, 0, 0}));
    EXPECT_EQ(sheet->words, (std::vector<std::string>{"Acme", "Lumo"}));
    // The sites are kept exactly as the user wrote them, trailing slash included, unlike the page
    // addresses, which are normalised.
    EXPECT_EQ(sheet->sites, (std::vector<std::string>{site.url() + "/"}));
    EXPECT_EQ(sheet->pages, 1u);
    EXPECT_GT(sheet->read_at_ms, 0u);
    EXPECT_FALSE(context::context_reading());
    auto req = cloud.requests();
    ASSERT_EQ(cloud.count("/v1/chat/completions"), 1u);
}

TEST_F(SheetCloud, LongAnswersAreCutAndBlankOnesFailKeepingTheSheet) {
    cloud.set("chat.deltas", "[\"" + std::string(9000, 'a') + "\"]");
    // read_company_site returns the sheet without storing it, which is why the test stores it
    // itself before trying the failure.
    auto sheet = context::read_company_site({site.url()}, services());
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->text.size(), 8000u);
    ASSERT_TRUE(context::store_sheet(*sheet));
    // Both pieces are white space, so the joined answer is empty once trimmed. That counts as a
    // failed reading with the same message as an unreachable site, and a failed reading must leave
    // the stored sheet alone.
    cloud.set("chat.deltas", R"(["  ", "\n"])");
    context::site_reading_task({site.url()}, services());
    EXPECT_EQ(context::context_error(), unreadable);
    ASSERT_TRUE(context::load_context());
    EXPECT_EQ(context::load_context()->text.size(), 8000u);
}

TEST_F(SheetCloud, TheLanguageNameFillsBothPlaces) {
    // The prompts stay in French whatever the interface language; only the name of the language to
    // write in changes, here to "anglais".
    ASSERT_TRUE(lumova::i18n::set_ui_language("en"));
    cloud.set("chat.deltas", R"(["Fiche"])");
    auto sheet = context::read_company_site({site.url()}, services());
    // French is restored before the first assertion that can leave the test, so a failure here
    // cannot change the language of later tests.
    lumova::i18n::set_ui_language("fr");
    ASSERT_TRUE(sheet) << sheet.error();
    auto body = nlohmann::json::parse(cloud.requests().back().body);
    const std::string system = body["messages"][0]["content"];
    const std::string user = body["messages"][1]["content"];
    EXPECT_NE(system.find("fiche courte en anglais"), std::string::npos);
    EXPECT_NE(user.find("Écris la fiche en anglais"), std::string::npos);
    EXPECT_FLOAT_EQ(body["temperature"].get<float>(), 0.2f);
}

// The same writer on the local engine, which is started this time. The remote address points to a
// port where nothing listens, so a sheet cannot come from a remote server by mistake.
class SheetLocal : public ::testing::Test {
protected:
    fakes::ReadyEngine f;
    fakes::FakeSite site;
    void SetUp() override {
        (void)settings::update_settings([&](auto& s) {
            s.engine_mode = settings::EngineMode::Local;
            s.remote_url = "http://127.0.0.1:1/v1";
        });
        site.html("/", home_with_links({}));
        context::end_context_reading();
        context::clear_context_error();
    }
    context::SheetServices services() {
        context::SheetServices s;
        s.engine = f.engine.get();
        // Reports the engine ready at once, which keeps the wait for a model out of these tests.
        s.wait_ready = [](llm::Engine&) -> std::expected<void, std::string> { return {}; };
        return s;
    }
};

TEST_F(SheetLocal, CorpusCutByMemoryAndFiguresOfTheWhole) {
    f.fake.push_answer({{"deltas", {"Entreprise : Acme.\nVocabulary: Acme"}}});
    auto s = services();
    s.ram_gb = [] { return 16.0; };
    // Replacing the page reader gives a corpus of exactly 45000 characters. That is 3348 more than
    // the 41652 allowed at 16 GB, so the cut must happen.
    s.pages = [](const std::vector<std::string>&) {
        // "Page u :\n" + text + "\n\n" = 45000 characters.
        return std::expected<std::vector<context::SitePage>, std::string>(
            std::vector<context::SitePage>{{"u", std::string(45000 - 11, 'x')}});
    };
    std::vector<lumova::routing::RequestSize> sizes;
    s.sizes_seen = [&](const lumova::routing::RequestSize& r) { sizes.push_back(r); };
    // Chats served before this point are counted first, so the check below sees only the exchanges
    // of this reading.
    const auto before = f.chat_bodies().size();
    auto sheet = context::read_company_site({"u"}, s);
    ASSERT_TRUE(sheet) << sheet.error();
    EXPECT_EQ(sheet->words, std::vector<std::string>{"Acme"});
    // The choice is made on the whole corpus, before the cut; the local path asks no other.
    EXPECT_EQ(sizes, (std::vector<lumova::routing::RequestSize>{{13100, 12500, 1500, 45000, 0}}));
    auto bodies = f.chat_bodies();
    ASSERT_EQ(bodies.size(), before + 1);
    const std::string user = bodies.back()["messages"][1]["content"];
    // Comparing lengths is enough, because the message around the corpus is fixed and the corpus
    // is plain ASCII, one byte a character.
    EXPECT_EQ(user.size(), context::sheet_user_message(std::string(41652, 'x'), "français").size());
}

TEST_F(SheetLocal, AUserRequestStopsTheExchangeWhichStartsAgain) {
    // The first answer sends one piece and then hangs, as "go" is never signalled: only an
    // interruption can end it. The second answer is the one the new attempt receives.
    f.fake.push_answer({{"deltas", {"ancienne"}}, {"hold_until", "go"}});
    f.fake.push_answer({{"deltas", {"Entreprise : Acme."}}});
    // Starts as an error, so a reader that never assigned its result would fail the check.
    std::expected<context::Sheet, std::string> sheet = std::unexpected("");
    std::thread reader([&] { sheet = context::read_company_site({site.url()}, services()); });
    std::this_thread::sleep_for(500ms);  // the held exchange is under way
    {
        // While this guard lives a user's request is under way, and the background exchange has to
        // give up the engine. The "closed" event is the fake server seeing its connection dropped.
        auto guard = llm::begin_local_request();
        ASSERT_TRUE(f.fake.wait_for_event("closed", 10s));
        std::this_thread::sleep_for(200ms);
    }
    // The join must come before the result is read, since the other thread writes it.
    reader.join();
    ASSERT_TRUE(sheet) << sheet.error();
    // The text holds nothing of "ancienne": what an interrupted exchange had already sent is
    // thrown away, not continued.
    EXPECT_EQ(sheet->text, "Entreprise : Acme.");
}

TEST_F(SheetLocal, ThirtyInterruptionsGiveTheBusyMessage) {
    ASSERT_TRUE(context::store_sheet({.text = "ancienne fiche"}));
    // Every attempt gets an answer that never finishes, so it can end only by being interrupted.
    // After thirty of them the writer stops trying.
    for (int i = 0; i < 30; ++i) f.fake.push_answer({{"deltas", {"x"}}, {"hold_until", "never"}});
    std::atomic<bool> done{false};
    // Taking the guard and dropping it at once is enough to interrupt an exchange, even if the
    // user's request is over before the writer looks. It is repeated because each new attempt
    // needs its own interruption.
    std::thread bumper([&] {
        while (!done) {
            { auto guard = llm::begin_local_request(); }
            std::this_thread::sleep_for(50ms);
        }
    });
    context::site_reading_task({site.url()}, services());
    // The flag must be set before the join, or the loop would never end.
    done = true;
    bumper.join();
    // Being busy has its own message, apart from the unreadable site, and here too the old sheet
    // survives.
    EXPECT_EQ(context::context_error(),
              "L'IA locale était occupée : la fiche du site sera relue plus tard.");
    ASSERT_TRUE(context::load_context());
    EXPECT_EQ(context::load_context()->text, "ancienne fiche");
}

// Refresh: short durations, a recorder of events and readings.
class Refresh : public ::testing::Test {
protected:
    // Notes each event together with the reading flag as it stood at that moment, which cannot be
    // found out afterwards. It has its own lock because events may be sent from another thread.
    struct Recorder final : lumova::util::EventSink {
        std::mutex m;
        std::vector<std::string> events;
        std::vector<bool> reading_when;
        void emit(std::string e, nlohmann::ordered_json) override {
            std::lock_guard l(m);
            events.push_back(e);
            reading_when.push_back(context::context_reading());
        }
        void emit_to(std::string, std::string, nlohmann::ordered_json) override {}
    };
    fakes::ReadyEngine f{{.start = false}};
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    // Guards readings and sites, which the hooks touch from the refresh's thread while the test
    // changes or checks them.
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<std::string>> readings;
    std::vector<std::string> sites{"a.fr"};
    std::shared_ptr<const context::RefreshHooks> hooks;

    void SetUp() override {
        // The timing is shared by the process: these short values replace the defaults so that the
        // tests finish quickly, and TearDown puts the defaults back.
        context::refresh_timing() = {100ms, 300ms, 50ms};
        // Activity noted by an earlier test would otherwise delay the first refresh of this one.
        context::reset_user_activity();
        context::end_context_reading();
        context::RefreshHooks s;
        s.profile_sites = [this] {
            std::lock_guard l(m);
            return sites;
        };
        // Only records the sites and reads nothing. As no reading ever ends here, the reading flag
        // stays set after a start until TearDown clears it.
        s.start_reading = [this](std::vector<std::string> got) {
            {
                std::lock_guard l(m);
                readings.push_back(got);
            }
            cv.notify_all();
        };
        s.events = rec;
        hooks = std::make_shared<const context::RefreshHooks>(s);
    }
    void TearDown() override {
        context::refresh_timing() = {};
        context::end_context_reading();
    }
    bool wait_readings(std::size_t n, std::chrono::milliseconds limit) {
        std::unique_lock l(m);
        // The condition looks at the stored readings, so one that arrived before the wait began is
        // still seen.
        return cv.wait_for(l, limit, [&] { return readings.size() >= n; });
    }
};

TEST_F(Refresh, TwoSchedulesGiveOneReadingWithTheSitesCurrentWhenItFires) {
    context::schedule_context_refresh(hooks);
    {
        std::lock_guard l(m);
        sites = {"b.fr", "c.fr"};
    }
    // The second call adds no second reading. The list was changed after the first call, so
    // finding b.fr and c.fr shows that the sites are asked for when the delay ends, not when it is
    // scheduled.
    context::schedule_context_refresh(hooks);
    ASSERT_TRUE(wait_readings(1, 5s));
    // Leaves time for a surplus reading to show itself before the count is checked.
    std::this_thread::sleep_for(300ms);
    std::lock_guard l(m);
    ASSERT_EQ(readings.size(), 1u);
    EXPECT_EQ(readings[0], (std::vector<std::string>{"b.fr", "c.fr"}));
    EXPECT_TRUE(context::context_reading());
    std::lock_guard l2(rec->m);
    EXPECT_EQ(rec->events, std::vector<std::string>{"context-changed"});
}

TEST_F(Refresh, ActivityKeepsItWaiting) {
    context::schedule_context_refresh(hooks);
    // Activity every 20 ms for 600 ms lasts longer than any of the durations set in SetUp, so only
    // the activity can explain that no reading has started. Once it stops, the postponed one must
    // still come.
    const auto until = std::chrono::steady_clock::now() + 600ms;
    while (std::chrono::steady_clock::now() < until) {
        context::note_user_activity();
        std::this_thread::sleep_for(20ms);
    }
    {
        std::lock_guard l(m);
        EXPECT_TRUE(readings.empty());
    }
    EXPECT_TRUE(wait_readings(1, 5s));
}

TEST_F(Refresh, NoSiteDeletesAtOnceKeepingLearned) {
    ASSERT_TRUE(context::store_sheet({.text = "fiche"}));
    context::learn_vocabulary("Réunion avec Acme demain.");
    {
        std::lock_guard l(m);
        sites.clear();
    }
    // With no site there is nothing to wait for: the sheet is deleted during the call itself,
    // which is why the next line checks without waiting.
    context::schedule_context_refresh(hooks);
    EXPECT_FALSE(context::load_context());
    // The store is opened directly because load_context now finds no sheet, while the learned
    // words lie under a key of their own and must survive.
    auto store = context::open_context_store(context::context_path());
    ASSERT_TRUE(store);
    auto learned = (*store)->get("learned");
    ASSERT_TRUE(learned);
    EXPECT_TRUE(learned->contains("Acme"));
    std::lock_guard l(rec->m);
    EXPECT_EQ(rec->events, std::vector<std::string>{"context-changed"});
}

TEST_F(Refresh, ARefreshDuringAReadingDoesNothing) {
    // This entry point skips the delay. The first call sets the reading flag, which nothing clears
    // here, so the second finds a reading under way and neither starts another nor sends an event.
    context::refresh_site_context(*hooks);
    ASSERT_TRUE(wait_readings(1, 5s));
    context::refresh_site_context(*hooks);
    std::lock_guard l(m);
    EXPECT_EQ(readings.size(), 1u);
    std::lock_guard l2(rec->m);
    EXPECT_EQ(rec->events.size(), 1u);
}

TEST_F(Refresh, TheReadingStateIsClearWhenTheEndEventArrives) {
    // An unreachable site makes the task fail quickly, and its single event is the one at the end.
    // A listener that asks for the state on that event must find the reading over, so the flag has
    // to be cleared before the event is sent.
    context::site_reading_task({"http://127.0.0.1:1"},
                               context::SheetServices{.engine = f.engine.get(), .events = rec});
    std::lock_guard l(rec->m);
    ASSERT_EQ(rec->events.size(), 1u);
    EXPECT_FALSE(rec->reading_when[0]);
    EXPECT_EQ(context::context_error(), unreadable);
}
