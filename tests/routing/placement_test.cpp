// The placement of jobs: the decision table with its exact sentences, the cloud's reasons, the
// boundaries of the context and the cloud limits, the forced modes and the per-skill estimates.
#include "routing/placement.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "llm/engine/speed_record.hpp"
#include "llm/server/machine.hpp"
#include "skills/registry.hpp"
#include "util/text.hpp"

namespace r = lumova::routing;
namespace llm = lumova::llm;
namespace settings = lumova::settings;
using settings::EngineMode;
using P = llm::EnginePhase;

namespace {

// Replaces the source of the machine's description, so that what is read through it is the same on
// every host. gtest calls SetUp before the first test, hence before a test body calls trusted(),
// which needs the machine's identifier.
struct FixedMachine : ::testing::Environment {
    void SetUp() override {
        llm::set_machine_text_source([](const std::string& path) -> std::optional<std::string> {
            if (path == "/proc/meminfo") return std::string("MemTotal:       16777216 kB\n");
            if (path == "/proc/cpuinfo")
                return std::string("processor\t: 0\nphysical id\t: 0\ncpu cores\t: 4\n\n");
            return std::nullopt;
        });
    }
};
// The variable exists for its initialiser, which registers the environment while statics are set
// up, before the tests are run. gtest takes ownership of the object and deletes it, so nothing
// here may.
const auto* const machine_env = ::testing::AddGlobalTestEnvironment(new FixedMachine);

// Builds a speed record of n samples with equal speeds. The model and machine fields carry the
// current names, so the record belongs to the setup under test. Five samples is the count at which
// the Boundaries test sees calibration end; passing 4 keeps it going.
settings::LocalSpeed trusted(double write, std::optional<double> read = std::nullopt,
                             std::size_t n = 5) {
    settings::LocalSpeed s;
    s.tokens_per_second = write;
    s.read_tokens_per_second = read;
    s.model = std::string(llm::speed_model_name);
    s.machine = llm::machine_identifier();
    for (std::size_t i = 0; i < n; ++i) s.samples.push_back({write, read, std::nullopt, 1 + i});
    return s;
}

// Settings for one case. The cloud flag only sets remote_token, and without that token the table
// expects the cloud to be reported as not configured. Leaving out the speed record is what makes
// the "calibrating" row calibrate.
settings::Settings with(EngineMode mode, bool cloud = true,
                        std::optional<settings::LocalSpeed> speed = {}) {
    settings::Settings s;
    s.engine_mode = mode;
    s.onboarded = true;
    if (cloud) s.remote_token = "jeton";
    s.local_speed = std::move(speed);
    return s;
}

// A request that fits easily: 420 + 35 + 256 = 711 tokens, under the 8192 of the smallest context
// tested and far from the cloud limits, so its size is not what decides a case. The last 0 stands
// for no parts.
r::RequestSize small() { return {420, 35, 35, 120, 0}; }

const std::string long_for_cloud =
    "Ce texte est trop long pour être traité d'un coup : sélectionnes-en une partie.";
const std::string local_sentence = "Sur cet ordinateur : le texte ne quitte pas le poste.";

std::string cloud_sentence(const std::string& why) {
    return "IA cloud, en France (Paris) : " + why + ". Rien n'est conservé.";
}

}  // namespace

// Each row runs one decision and compares the complete JSON text. That ties down the key order,
// which is not alphabetical, and the nulls: localSeconds is a number in the local rows and null in
// the remote and unavailable ones.
TEST(Placement, DecisionTable) {
    struct Case {
        const char* name;
        settings::Settings s;
        bool prefers;
        r::RequestSize size;
        P phase;
        // Memory in GB. The decision uses the unrounded figure: 6.99 is refused in Local mode
        // although the sentence shows it as 7 Go. 4.5 is shown as 4 Go.
        double ram;
        bool offline;
        std::string json;
    };
    // Fast enough for Auto to stay local: small() takes 35 / 40 s to write and 35 / 400 s to read,
    // 0.96 s in all, reported as 1. In the row with a write speed of 2 it takes about 17.6 s, and
    // the cloud wins.
    const auto fast = trusted(40, 400);
    // The too-long rows add context, output and a reserve of 256: 8000 + 100 + 256 = 8356 exceeds
    // 8192 at 8 GB, and 16000 + 200 + 256 = 16456 exceeds 16384 at 16 GB. Without a speed record,
    // 3601 output tokens at 10 a second give 360 s. For an engine that is not ready, Local waits
    // for a download, while Auto with a cloud hands over when it is missing, downloading, starting
    // or in error, but not when warming. Those Auto rows carry a full speed record, so calibration
    // cannot be the reason.
    const std::vector<Case> cases = {
        {"local, little memory", with(EngineMode::Local), false, small(), P::Ready, 6.99, false,
         R"({"kind":"unavailable","reason":"Ce poste n'a que 7 Go de mémoire : l'IA locale le bloquerait. Choisis l'IA cloud dans les réglages.","localSeconds":null,"parts":null,"waiting":null})"},
        {"local, fits", with(EngineMode::Local), false, small(), P::Ready, 8, false,
         R"({"kind":"local","reason":")" + local_sentence +
             R"(","localSeconds":4,"parts":null,"waiting":null})"},
        {"local, too long",
         with(EngineMode::Local),
         false,
         {8000, 100, 100, 0, 0},
         P::Ready,
         8,
         false,
         R"({"kind":"unavailable","reason":"Ce texte est trop long pour l'IA locale de cet ordinateur. Sélectionnes-en une partie, ou passe en mode automatique dans les réglages.","localSeconds":null,"parts":null,"waiting":null})"},
        {"local, missing model", with(EngineMode::Local), false, small(), P::Missing, 8, false,
         R"({"kind":"unavailable","reason":"L'IA locale n'est pas installée : télécharge-la depuis les réglages de lumova.","localSeconds":null,"parts":null,"waiting":null})"},
        {"local, downloading", with(EngineMode::Local), false, small(), P::Downloading, 8, false,
         R"({"kind":"local","reason":"L'IA locale se télécharge : lumova l'attend, le texte ne quittera pas le poste.","localSeconds":4,"parts":null,"waiting":"download"})"},
        {"local, warming", with(EngineMode::Local), false, small(), P::Warming, 8, false,
         R"({"kind":"local","reason":")" + local_sentence +
             R"(","localSeconds":4,"parts":null,"waiting":"loading"})"},
        {"remote, not configured", with(EngineMode::Remote, false), false, small(), P::Ready, 16,
         false,
         R"({"kind":"unavailable","reason":"L'IA cloud n'est pas configurée (réglages).","localSeconds":null,"parts":null,"waiting":null})"},
        {"remote, past the limits",
         with(EngineMode::Remote),
         false,
         {60001, 0, 0, 0, 0},
         P::Ready,
         16,
         false,
         R"({"kind":"unavailable","reason":")" + long_for_cloud +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"remote", with(EngineMode::Remote), false, small(), P::Ready, 16, false,
         R"({"kind":"remote","reason":")" + cloud_sentence("choisi dans les réglages") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, no cloud, fits", with(EngineMode::Auto, false), false, small(), P::Ready, 8, false,
         R"({"kind":"local","reason":")" + local_sentence +
             R"(","localSeconds":4,"parts":null,"waiting":null})"},
        {"auto, no cloud, too long",
         with(EngineMode::Auto, false),
         false,
         {8000, 0, 0, 0, 0},
         P::Ready,
         8,
         false,
         R"({"kind":"unavailable","reason":"Ce texte est trop long pour l'IA locale de cet ordinateur. Sélectionnes-en une partie.","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, no cloud, little memory", with(EngineMode::Auto, false), false, small(), P::Ready,
         4.5, false,
         R"({"kind":"unavailable","reason":"Ce poste n'a que 4 Go de mémoire, trop peu pour l'IA locale, et l'IA cloud n'est pas configurée.","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, past the cloud limits, fits",
         with(EngineMode::Auto),
         false,
         {100, 0, 3601, 0, 0},
         P::Ready,
         24,
         false,
         R"({"kind":"local","reason":")" + local_sentence +
             R"(","localSeconds":360,"parts":null,"waiting":null})"},
        {"auto, past the cloud limits",
         with(EngineMode::Auto),
         false,
         {60001, 0, 0, 0, 0},
         P::Ready,
         24,
         false,
         R"({"kind":"unavailable","reason":")" + long_for_cloud +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, calibrating", with(EngineMode::Auto), false, small(), P::Ready, 16, false,
         R"({"kind":"remote","reason":")" +
             cloud_sentence("lumova mesure encore la vitesse de ce poste") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, quality", with(EngineMode::Auto, true, fast), true, small(), P::Ready, 16, false,
         R"({"kind":"remote","reason":")" + cloud_sentence("meilleur pour cette skill") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, long",
         with(EngineMode::Auto, true, fast),
         false,
         {16000, 100, 200, 500, 0},
         P::Ready,
         16,
         false,
         R"({"kind":"remote","reason":")" + cloud_sentence("texte long, traité plus vite") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, faster", with(EngineMode::Auto, true, trusted(2, 400)), false, small(), P::Ready,
         16, false,
         R"({"kind":"remote","reason":")" + cloud_sentence("plus rapide que sur ce poste") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, local", with(EngineMode::Auto, true, fast), false, small(), P::Ready, 16, false,
         R"({"kind":"local","reason":")" + local_sentence +
             R"(","localSeconds":1,"parts":null,"waiting":null})"},
        {"auto, missing: the cloud takes over", with(EngineMode::Auto, true, fast), false, small(),
         P::Missing, 16, false,
         R"({"kind":"remote","reason":")" + cloud_sentence("l'IA locale n'est pas installée") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, downloading", with(EngineMode::Auto, true, fast), false, small(), P::Downloading,
         16, false,
         R"({"kind":"remote","reason":")" + cloud_sentence("l'IA locale se télécharge encore") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, starting", with(EngineMode::Auto, true, fast), false, small(), P::Starting, 16,
         false,
         R"({"kind":"remote","reason":")" + cloud_sentence("l'IA locale se charge") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, engine in error: the cloud takes over, saying so",
         with(EngineMode::Auto, true, fast), false, small(), P::Error, 16, false,
         R"({"kind":"remote","reason":")" + cloud_sentence("l'IA locale a échoué") +
             R"(","localSeconds":null,"parts":null,"waiting":null})"},
        {"auto, warming stays local", with(EngineMode::Auto, true, fast), false, small(),
         P::Warming, 16, false,
         R"({"kind":"local","reason":")" + local_sentence +
             R"(","localSeconds":1,"parts":null,"waiting":"loading"})"},
        {"offline", with(EngineMode::Local, true, fast), false, small(), P::Ready, 16, true,
         R"({"kind":"local","reason":"Hors ligne : sur cet ordinateur.","localSeconds":1,"parts":null,"waiting":null})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = r::decide_placement(c.s, c.prefers, c.size, c.phase, c.ram, c.offline);
        EXPECT_EQ(r::placement_json(p).dump(), c.json);
    }
}

TEST(Placement, ForcedModes) {
    auto removed = with(EngineMode::Local);
    removed.local_removed = true;
    // Once the local engine is removed, a Local setting cannot be honoured and becomes Remote,
    // even with 16 GB.
    EXPECT_EQ(r::apply_forced_engine_mode(removed, false, 16).engine_mode, EngineMode::Remote);
    // The flag turns Auto and Remote into Local only where memory allows the local engine: 16
    // does, while 6.9 is under the 7.0 threshold and leaves the mode as it was, as does a flag of
    // false.
    for (auto mode : {EngineMode::Auto, EngineMode::Remote}) {
        EXPECT_EQ(r::apply_forced_engine_mode(with(mode), true, 16).engine_mode, EngineMode::Local);
        EXPECT_EQ(r::apply_forced_engine_mode(with(mode), true, 6.9).engine_mode, mode);
        EXPECT_EQ(r::apply_forced_engine_mode(with(mode), false, 16).engine_mode, mode);
    }
    auto s = with(EngineMode::Auto);
    s.skill_modes["traduire"] = EngineMode::Local;
    s.skill_modes["resumer"] = EngineMode::Auto;
    // A skill's own entry beats the general mode; without a skill the general mode stands.
    EXPECT_EQ(r::apply_skill_mode(s, "traduire").engine_mode, EngineMode::Local);
    EXPECT_EQ(r::apply_skill_mode(s, "resumer").engine_mode, EngineMode::Auto);
    EXPECT_EQ(r::apply_skill_mode(s, std::nullopt).engine_mode, EngineMode::Auto);
    EXPECT_EQ(s.engine_mode, EngineMode::Auto) << "the caller's record is never changed";
}

TEST(Placement, Boundaries) {
    const auto fast = trusted(40, 400);
    // Cloud limits: 60000 and 3600 are within.
    EXPECT_TRUE(r::within_cloud_limits({60000, 0, 3600, 0, 0}));
    // Each limit is broken alone, with the other figure at 0, so either one is enough to refuse
    // the cloud.
    EXPECT_FALSE(r::within_cloud_limits({60001, 0, 0, 0, 0}));
    EXPECT_FALSE(r::within_cloud_limits({0, 0, 3601, 0, 0}));
    // Context sizes by memory.
    EXPECT_EQ(r::context_size_for(7.0), 8192u);
    EXPECT_EQ(r::context_size_for(12.0), 16384u);
    EXPECT_EQ(r::context_size_for(24.0), 32768u);
    // context + output + 256 equal to the context size fits; one more is "long".
    const r::RequestSize at{16384 - 256 - 10, 0, 10, 0, 0};
    // The first request fills the context exactly, 16118 + 10 + 256 = 16384; this one needs 16385.
    r::RequestSize over = at;
    over.context_tokens += 1;
    EXPECT_TRUE(r::fits_locally(at, 12.0));
    EXPECT_FALSE(r::fits_locally(over, 12.0));
    // At 0.001 tokens a second the 10 output tokens take 10000 s, so the cloud wins on speed.
    // Getting "faster" and not "long" shows that the exact fit still counts as fitting.
    EXPECT_EQ(r::placement_reason(with(EngineMode::Auto, true, trusted(0.001, 400)), false, at,
                                  P::Ready, 12.0)
                  .code,
              "faster");
    EXPECT_EQ(
        r::placement_reason(with(EngineMode::Auto, true, fast), false, over, P::Ready, 12.0).code,
        "long");
    // RAM of exactly 7.0 allows the local engine.
    EXPECT_EQ(r::pick_engine(with(EngineMode::Local), false, small(), 7.0).kind,
              r::EngineChoice::Kind::Local);
    // A dictation (zero size): calibrating until 5 samples, then local.
    EXPECT_EQ(r::placement_reason(with(EngineMode::Auto), false, {}, P::Ready, 16).code,
              "calibrating");
    // Both speeds are filled in and the reason is still "calibrating": having figures does not end
    // calibration, having enough samples does.
    EXPECT_EQ(r::placement_reason(with(EngineMode::Auto, true, trusted(10, 100, 4)), false, {},
                                  P::Ready, 16)
                  .code,
              "calibrating");
    EXPECT_EQ(r::placement_reason(with(EngineMode::Auto, true, fast), false, {}, P::Ready, 16)
                  .choice.kind,
              r::EngineChoice::Kind::Local);
    // parts 0 and 1 estimate alike.
    EXPECT_EQ(r::estimate_local_seconds(with(EngineMode::Auto), {0, 100, 50, 0, 0}),
              r::estimate_local_seconds(with(EngineMode::Auto), {0, 100, 50, 0, 1}));
    // Three parts cost three times one: 100 tokens read at 100 a second and 50 written at 10 a
    // second make 1 + 5 = 6 s, and 3 * 6 = 18.
    EXPECT_EQ(r::estimate_local_seconds(with(EngineMode::Auto), {0, 100, 50, 0, 3}), 18u);
    // A zero speed from a hand-edited file is an endless estimate.
    EXPECT_EQ(
        r::estimate_local_seconds(with(EngineMode::Auto, true, trusted(0, 400)), {0, 0, 5, 0, 0}),
        4294967295u);
}

// With the flag true, the result is 0 if memory suffices. With the flag false, it is 1 if the
// cloud is configured and the request is within its limits. The other cases give 2, as does Local
// mode even with 16 GB.
TEST(Placement, FallbackTest) {
    EXPECT_EQ(r::check_engine_limits(with(EngineMode::Local), true, small(), 16), 2);
    EXPECT_EQ(r::check_engine_limits(with(EngineMode::Auto), true, small(), 16), 0);
    EXPECT_EQ(r::check_engine_limits(with(EngineMode::Auto), true, small(), 6), 2);
    EXPECT_EQ(r::check_engine_limits(with(EngineMode::Auto), false, small(), 16), 1);
    EXPECT_EQ(r::check_engine_limits(with(EngineMode::Auto, false), false, small(), 16), 2);
    EXPECT_EQ(r::check_engine_limits(with(EngineMode::Auto), false, {60001, 0, 0, 0, 0}, 16), 2);
}

TEST(Placement, OutputEstimatesAndPreferences) {
    EXPECT_EQ(r::estimate_output_tokens("traduire", 100), 140u);
    EXPECT_EQ(r::estimate_output_tokens("resumer", 2000), 300u);
    // An unknown skill is not an error. The figures fit the input plus 60, held at 300: 10 tokens
    // give 70 without a skill, 1 gives 61 in SizeOfMessages, and 500 gives 300 instead of 560.
    EXPECT_EQ(r::estimate_output_tokens("inconnue", 500), 300u);
    EXPECT_EQ(r::estimate_output_tokens(std::nullopt, 10), 70u);
    EXPECT_FALSE(r::prefers_remote_engine(std::nullopt, "x"));
    EXPECT_FALSE(r::prefers_remote_engine("inconnue", "x"));
}

TEST(Placement, SampleTextAndSkillReports) {
    EXPECT_EQ(r::sample_text(20),
              "Merci pour votre message de ce matin, nous avons bien reçu le devis et nous "
              "revenons vers vous très "
              "vite.");
    const auto page = r::sample_text(350);
    EXPECT_EQ(lumova::util::split_whitespace(page).size(), 350u);
    // The 20-word sentence repeats: 350 = 17 * 20 + 10, so the text stops at its tenth word, in
    // mid-sentence.
    EXPECT_TRUE(page.ends_with("nous avons bien"));
    auto reports = r::build_skill_reports(with(EngineMode::Auto), false);
    std::vector<std::string> ids;
    for (const auto& x : reports) ids.push_back(x.id);
    // The skills whose definitions ask for the report, in registry order; the nine built-in ones
    // first among them.
    std::vector<std::string> reported;
    for (const auto& skill : *lumova::skills::load_skills())
        if (skill.machine_report) reported.push_back(skill.name);
    EXPECT_EQ(ids, reported);
    const std::vector<std::string> nine = {"corriger", "reformuler", "traduire",
                                           "mettre-au-propre", "rediger", "repondre",
                                           "resumer", "expliquer", "comparer"};
    std::vector<std::string> built_in;
    // Keeps the nine in the order they are reported and drops the rest. A further skill with
    // another name does not break this check, but a missing, doubled or moved built-in one does.
    for (const auto& id : ids)
        if (std::ranges::find(nine, id) != nine.end()) built_in.push_back(id);
    EXPECT_EQ(built_in, nine);
    auto j = r::serialize_skill_report(reports[0]);
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items()) keys.push_back(k);
    // The expected order is not alphabetical, so the serialiser has to use a JSON type that keeps
    // insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "localScore", "phrase", "page"}));
    EXPECT_EQ(r::serialize_skill_placement({"remote", "calibrating", std::nullopt, false}).dump(),
              R"({"kind":"remote","why":"calibrating","localSeconds":null,"forced":false})");
    // Local mode leaves nothing to choose, even with a cloud token present: the placement is
    // marked as forced and gives no why, but still carries its time.
    auto forced = with(EngineMode::Local, true, trusted(40, 400));
    auto p = r::estimate_skill_placement(forced, "corriger", 20, false);
    EXPECT_TRUE(p.forced);
    EXPECT_TRUE(p.local_seconds.has_value());
    EXPECT_FALSE(p.why.has_value());
}

TEST(Placement, SizeOfMessages) {
    std::vector<llm::ChatMessage> m{{"system", std::string(36, 's'), {}},
                                    {"user", std::string(72, 'u'), {}}};
    auto size = r::size_of_messages(m, "corriger", "abc");
    // At 3.6 characters a token, 36 characters make 10 tokens and 72 make 20; each message adds 8,
    // so 46 in all.
    EXPECT_EQ(size.context_tokens, 10u + 8 + 20 + 8);
    // Only the user message counts as read, 20 + 8. The system message's 18 tokens appear in the
    // context figure alone.
    EXPECT_EQ(size.read_tokens, 28u);
    EXPECT_EQ(size.characters, 3u);
    EXPECT_EQ(size.output_tokens, 1u) << "a skill that keeps the text: its tokens";
    // An empty text gives nothing to scale from, so even a skill that keeps the text falls back to
    // 300 instead of 0.
    EXPECT_EQ(r::size_of_messages(m, "corriger", "").output_tokens, 300u);
    EXPECT_EQ(r::size_of_messages(m, "inconnue", "abc").output_tokens, 61u);
}
