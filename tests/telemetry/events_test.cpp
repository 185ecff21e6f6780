// The event schema, the common properties and the queue's pure parts, as tables.
#include "telemetry/events.hpp"

#include <gtest/gtest.h>

#include "telemetry/install.hpp"
#include "telemetry/queue.hpp"

namespace {

using namespace lumova;
using namespace lumova::telemetry;

// today and now_seconds are set independently: the day and week properties come from the date,
// while the line's "t" is the fixed 1,800,000,000 whatever the date.
EventContext ctx_on(std::string installed, int y, int m, int d, std::string mode = "auto") {
    EventContext c;
    c.installed = std::move(installed);
    c.engine_mode = std::move(mode);
    c.today.year = y;
    c.today.month = m;
    c.today.day = d;
    c.now_seconds = 1'800'000'000;
    return c;
}

// A dropped event comes back as JSON null, which lets a caller tell it from a line with
// is_object().
Json line_of(const std::optional<std::string>& name, Json props, const EventContext& c) {
    auto l = build_event_line(name, props, c);
    return l ? Json::parse(*l) : Json(nullptr);
}

TEST(TelemetryEvents, OptOutOnlyForExactlyZero) {
    const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
        {"0", false}, {"false", true}, {"00", true}, {"", true}, {std::nullopt, true}, {" 0", true},
    };
    for (const auto& [v, on] : cases) EXPECT_EQ(telemetry_enabled(v), on) << v.value_or("(none)");
}

TEST(TelemetryEvents, CommonPropertiesAsATable) {
    struct Case {
        std::string installed;
        int y, m, d;
        std::optional<int> jour;
        int semaine;
        std::string cohorte;
    };
    // jour is the number of days since installation and semaine that number divided by 7, rounded
    // down: 31 January to 14 February gives 14 and 2. cohorte is the ISO week of the installation,
    // whose year can differ from the calendar's: 1 January 2027 is a Friday and still belongs to
    // 2026-W53.
    const std::vector<Case> cases = {
        {"2026-01-31", 2026, 2, 14, 14, 2, "2026-W05"},
        {"2027-01-01", 2027, 1, 1, 0, 0, "2026-W53"},
        {"2026-12-28", 2026, 12, 1, 0, 0, "2026-W53"},              // in the future: day 0
        {"2016-01-01", 2026, 1, 1, std::nullopt, 521, "2015-W53"},  // 3653 days: jour removed
    };
    for (const auto& c : cases) {
        Json l = line_of("jour_actif", Json::object(), ctx_on(c.installed, c.y, c.m, c.d));
        ASSERT_TRUE(l.is_object()) << c.installed;
        Json p = l["p"];
        if (c.jour)
            EXPECT_EQ(p["jour"], *c.jour) << c.installed;
        else
            EXPECT_FALSE(p.contains("jour")) << c.installed;
        if (c.semaine <= 521) EXPECT_EQ(p["semaine"], c.semaine) << c.installed;
        EXPECT_EQ(p["cohorte"], c.cohorte) << c.installed;
    }
}

TEST(TelemetryEvents, PropertiesAreFilteredOneByOne) {
    auto c = ctx_on("2026-12-01", 2026, 12, 16, "remote");
    // Unsuitable properties go one at a time and the event stays: duree_ms, latence_ms and texte
    // are missing from the result. The caller's jour of 999 gives way to the computed 15 (1 to 16
    // December), and the mode "remote" is reported as "cloud". The keys come out in alphabetical
    // order, so the whole text can be compared.
    Json l = line_of("action",
                     Json{{"skill", "rediger"},
                          {"duree_ms", 1250},
                          {"latence_ms", 3'600'100},
                          {"relances", 2},
                          {"jour", 999},
                          {"texte", "Bonjour Marie"},
                          {"issue", "insere"}},
                     c);
    EXPECT_EQ(
        l.dump(),
        R"({"n":"action","p":{"cohorte":"2026-W49","issue":"insere","jour":15,"reglage_ia":"cloud","relances":2,"semaine":2,"skill":"rediger"},"t":1800000000})");
}

TEST(TelemetryEvents, DroppedEventsAsATable) {
    auto c = ctx_on("2026-12-01", 2026, 12, 16);
    struct Case {
        std::optional<std::string> name;
        Json props;
        std::string installed;
        bool kept;
    };
    // An event without a name is a page view and needs a page from the known list. An unknown
    // name, or an installation date that is empty or impossible such as 30 February, drops the
    // event. A bad code in "erreur" costs that property alone.
    const std::vector<Case> cases = {
        {std::nullopt, Json{{"page", "reglages"}}, "2026-12-01", true},
        {std::nullopt, Json{{"page", "autre"}}, "2026-12-01", false},
        {std::nullopt, Json::object(), "2026-12-01", false},
        {"inconnu", Json::object(), "2026-12-01", false},
        {"compte_cree", Json::object(), "", false},
        {"compte_cree", Json::object(), "2026-02-30", false},
        {"erreur", Json{{"etape", "dictee"}, {"code", "vide"}}, "2026-12-01", true},
    };
    for (const auto& k : cases) {
        auto cc = c;
        cc.installed = k.installed;
        auto l = build_event_line(k.name, k.props, cc);
        EXPECT_EQ(l.has_value(), k.kept) << k.name.value_or("(page)") << " " << k.props.dump();
        // A page view is recognised by the absence of "n", so no name may be written for it.
        if (l && !k.name) {
            EXPECT_FALSE(Json::parse(*l).contains("n"));
        }
        if (l && k.name == "erreur") EXPECT_FALSE(Json::parse(*l)["p"].contains("code"));
    }
}

TEST(TelemetryEvents, RamBucketsAsATable) {
    // The two rules have different limits: 7.5 and 7.7 GiB report the bucket below 8 and still
    // allow the local engine, while 6.9 does not.
    const std::vector<std::tuple<double, std::string, bool>> cases = {
        {8.0, "8-12", true}, {7.5, "<8", true},   {7.7, "<8", true},
        {6.9, "<8", false},  {32.0, "32+", true},
    };
    for (const auto& [gib, bucket, possible] : cases) {
        EXPECT_EQ(ram_bucket(gib), bucket) << gib;
        EXPECT_EQ(local_possible(gib), possible) << gib;
    }
}

TEST(TelemetryQueue, TrimKeepsSevenDaysAndTheNewest2000) {
    const std::int64_t now = 1'000'000'000;
    // Seven days are 604,800 seconds, and 1,000,000,000 - 604,800 = 999,395,200 is the oldest time
    // kept. A line that is not JSON, is not an object, has no "t" or has a negative one is dropped
    // as well.
    std::vector<std::string> lines = {
        R"({"t":999395200})",  // exactly 7 days: kept
        R"({"t":999395199})",  // one second more: dropped
        "pas du json",        R"({"n":"x"})", R"({"t":-1})", R"([1])",
    };
    auto kept = trim_queue(lines, now);
    EXPECT_EQ(kept, std::vector<std::string>{R"({"t":999395200})"});
    std::vector<std::string> many;
    // The times run from now - 2051 to now - 1, so age removes none of them. The count does: 2051
    // - 2000 = 51 go from the front, and many[51] becomes the first.
    for (int i = 0; i < 2051; ++i)
        many.push_back(R"({"t":)" + std::to_string(now - 2051 + i) + "}");
    auto k = trim_queue(many, now);
    ASSERT_EQ(k.size(), 2000u);
    EXPECT_EQ(k.front(), many[51]);
}

TEST(TelemetryQueue, BatchesAreCutByCountAndBytes) {
    std::vector<std::string> small(450, R"({"t":1})");
    std::vector<std::size_t> sizes;
    std::size_t at = 0;
    // Walks the queue as an upload would: consumed says how far to advance, and taken holds the
    // indices, within the lines passed in, that go into the batch.
    while (at < small.size()) {
        std::vector<std::string> rest(small.begin() + static_cast<long>(at), small.end());
        auto cut = cut_batch(rest, 200, 61'440);
        sizes.push_back(cut.taken.size());
        at += cut.consumed;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{200, 200, 50}));

    // A first line that fills the batch, or is longer than a batch, goes alone.
    std::string full = R"({"t":1,"x":")" + std::string(61'440 - 14, 'a') + "\"}";
    // The text around the filler is 14 bytes long, 12 before and 2 after, so the line is exactly
    // as long as the byte limit.
    ASSERT_EQ(full.size(), 61'440u);
    auto cut = cut_batch({full, R"({"t":2})"}, 200, 61'440);
    EXPECT_EQ(cut.taken, std::vector<std::size_t>{0});
    EXPECT_EQ(cut.consumed, 1u);
    std::string big = R"({"t":1,"x":")" + std::string(70'000, 'a') + "\"}";
    auto over = cut_batch({big, R"({"t":2})"}, 200, 61'440);
    EXPECT_EQ(over.taken, std::vector<std::size_t>{0});
    EXPECT_EQ(over.consumed, 1u);

    // An unreadable line is consumed without being taken. If it were not counted in consumed, the
    // queue could never move past it.
    auto bad = cut_batch({"oups", R"({"t":2})"}, 200, 61'440);
    EXPECT_EQ(bad.consumed, 2u);
    EXPECT_EQ(bad.taken, std::vector<std::size_t>{1});
}

TEST(TelemetryQueue, LanguageTagsAsATable) {
    // The part from "." or "@" on is cut off, and language_REGION becomes language-REGION. "C",
    // "POSIX", an empty value and the three-part zh_Hans_CN give "und".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fr_FR.UTF-8", "fr-FR"}, {"de", "de"},          {"C", "und"}, {"POSIX", "und"},
        {"pt_BR.UTF-8", "pt-BR"}, {"zh_Hans_CN", "und"}, {"", "und"},  {"ca_ES@valencia", "ca-ES"},
    };
    for (const auto& [loc, tag] : cases) EXPECT_EQ(langue_of(loc), tag) << loc;
}

}  // namespace
