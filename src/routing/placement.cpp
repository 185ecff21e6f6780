/*
 * Decides whether a request runs on the local engine or in the cloud, and words that decision for
 * the user. pick_engine holds the rules on mode, size and speed; choose_engine adds the live
 * memory and engine phase, while placement_reason and decide_placement take these from their
 * caller and explain the result. Both routes let the cloud replace a local engine that is not up,
 * through cloud_takes_over. Time estimates rest on the trusted speed record, or on default speeds
 * without one. A skill's own mode has to be applied before the forced mode, so that a removed
 * local engine or being offline has the last word.
 */
#include "routing/placement.hpp"

#include <cmath>
#include <limits>

#include "i18n/translate.hpp"
#include "llm/engine/speed_record.hpp"
#include "parts/tokens.hpp"
#include "skills/prompt.hpp"
#include "skills/registry.hpp"
#include "util/text.hpp"

namespace lumova::routing {

using llm::EnginePhase;
using settings::EngineMode;
using settings::Settings;

namespace {

constexpr double default_write_speed = 10.0;
constexpr double default_read_speed = 100.0;

struct Speeds {
    double write = default_write_speed;
    double read = default_read_speed;
};

// A trusted record may lack a reading speed; the default of 100 then stands beside the measured
// writing speed.
Speeds speeds_of(const std::optional<settings::LocalSpeed>& trusted) {
    Speeds s;
    if (trusted) {
        s.write = trusted->tokens_per_second;
        if (trusted->read_tokens_per_second) s.read = *trusted->read_tokens_per_second;
    }
    return s;
}

std::uint32_t clamp_seconds(double e) {
    // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
    // undefined for it.
    if (std::isnan(e)) return 0;
    e = std::round(e);
    if (e <= 0) return 0;
    constexpr double max = std::numeric_limits<std::uint32_t>::max();
    if (e >= max) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(e);
}

// Writing time plus reading time, for each part. At the default speeds, 200 tokens written and 400
// read take 20 + 4 = 24 s, and three parts 72 s. A part count of 0 is taken as 1.
double seconds_for(const Speeds& v, const RequestSize& size) {
    const double parts = std::max<std::uint32_t>(size.parts, 1);
    return parts * (size.output_tokens / v.write + size.read_tokens / v.read);
}

std::string ram_figure(double ram_gb) {
    // No decimals, ties to even (the default rounding mode).
    return std::to_string(static_cast<long long>(std::nearbyint(ram_gb)));
}

std::string tr(std::string_view text) { return std::string(i18n::translate(text)); }

constexpr std::string_view not_installed_text =
    "L'IA locale n'est pas installée : télécharge-la depuis les réglages de lumova.";

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// The lower bound of each step is inclusive: exactly 12 GB already gives 16384. part_budget in
// split.cpp derives its local figures from these sizes.
unsigned context_size_for(double ram_gb) {
    if (ram_gb >= 24.0) return 32768;
    if (ram_gb >= 12.0) return 16384;
    return 8192;
}

bool fits_locally(const RequestSize& size, double ram_gb) {
    // The answer shares the context with the prompt, and 256 tokens stay in reserve. With 8 GB,
    // 7000 + 936 + 256 = 8192 still fits; one more token does not.
    const std::uint32_t sum = size.context_tokens + size.output_tokens + 256u;  // 32-bit sum
    return sum <= context_size_for(ram_gb);
}

bool within_cloud_limits(const RequestSize& size) {
    return size.context_tokens <= cloud_context_limit && size.output_tokens <= cloud_output_limit;
}

// A URL is required in every case. A user who is not onboarded yet needs neither account nor
// token, in line with account_gate, which asks only onboarded users to sign in.
bool cloud_configured(const Settings& s) {
    if (util::trim(s.remote_url).empty()) return false;
    return s.account.has_value() || !util::trim(s.remote_token).empty() || !s.onboarded;
}

Settings clone_settings(const Settings& s) { return s; }

Settings apply_skill_mode(const Settings& s, std::optional<std::string_view> skill) {
    if (!skill) return s;
    // An Auto entry means the skill has no wish of its own: it does not loosen a general mode of
    // Local or Remote. Unknown skills leave the settings as they are too.
    auto it = s.skill_modes.find(std::string(*skill));
    if (it == s.skill_modes.end() || it->second == EngineMode::Auto || it->second == s.engine_mode)
        return s;
    Settings copy = clone_settings(s);
    copy.engine_mode = it->second;
    return copy;
}

// Works on a copy, so the caller's settings keep the mode the user chose. Removal of the local
// engine is tested first and forces Remote even offline. Offline with memory under the floor, the
// mode is left alone.
Settings apply_forced_engine_mode(const Settings& s, bool offline, double ram_gb) {
    if (s.local_removed) {
        if (s.engine_mode == EngineMode::Remote) return s;
        Settings copy = clone_settings(s);
        copy.engine_mode = EngineMode::Remote;
        return copy;
    }
    if (offline && ram_gb >= local_ram_floor_gb && s.engine_mode != EngineMode::Local) {
        Settings copy = clone_settings(s);
        copy.engine_mode = EngineMode::Local;
        return copy;
    }
    return s;
}

// A valid record is not enough: only samples that carry a writing figure count towards the
// minimum, so a record made mostly of reading samples stays untrusted and the callers fall back on
// default speeds.
std::optional<settings::LocalSpeed> trusted_local_speed(const Settings& s) {
    auto v = llm::get_valid_local_speed(s);
    if (!v || v->samples.empty()) return std::nullopt;
    std::size_t with_write = 0;
    for (const auto& sample : v->samples)
        if (sample.write) ++with_write;
    if (with_write < llm::min_speed_samples) return std::nullopt;
    return v;
}

// Applies the rules without looking at the engine's phase, so Local here may still mean an engine
// that is not loaded. The Local and Remote modes never switch to the other side: they return their
// engine or an error text for the user. Only Auto weighs one against the other, and the order of
// its tests matters, since placement_reason names the cause by following the same order.
EngineChoice pick_engine(const Settings& s, bool prefers_remote, const RequestSize& size,
                         double ram_gb) {
    const bool machine_ok = ram_gb >= local_ram_floor_gb;
    const bool fits = fits_locally(size, ram_gb);
    const auto too_long_for_cloud = [] {
        return EngineChoice::error(
            tr("Ce texte est trop long pour être traité d'un coup : sélectionnes-en une partie."));
    };
    switch (s.engine_mode) {
        case EngineMode::Local:
            if (!machine_ok)
                return EngineChoice::error(
                    i18n::translate_with_args("Ce poste n'a que {ram} Go de mémoire : l'IA locale "
                                              "le bloquerait. Choisis l'IA cloud dans les "
                                              "réglages.",
                                              {{"ram", ram_figure(ram_gb)}}));
            if (fits) return EngineChoice::local();
            return EngineChoice::error(
                tr("Ce texte est trop long pour l'IA locale de cet ordinateur. Sélectionnes-en "
                   "une partie, ou passe en mode automatique dans les réglages."));
        case EngineMode::Remote:
            if (!cloud_configured(s))
                return EngineChoice::error(tr("L'IA cloud n'est pas configurée (réglages)."));
            if (!within_cloud_limits(size)) return too_long_for_cloud();
            return EngineChoice::remote();
        case EngineMode::Auto:
            break;
    }
    // With no cloud to turn to, neither speed nor the skill's preference is looked at: a slow
    // local engine is better than an error.
    if (!cloud_configured(s)) {
        if (machine_ok && fits) return EngineChoice::local();
        if (machine_ok)
            return EngineChoice::error(
                tr("Ce texte est trop long pour l'IA locale de cet ordinateur. Sélectionnes-en une "
                   "partie."));
        return EngineChoice::error(
            i18n::translate_with_args("Ce poste n'a que {ram} Go de mémoire, trop peu pour l'IA "
                                      "locale, et l'IA cloud n'est pas configurée.",
                                      {{"ram", ram_figure(ram_gb)}}));
    }
    // A request too large for the cloud can still go local if it fits there, however slow that may
    // be.
    if (!within_cloud_limits(size)) {
        if (machine_ok && fits) return EngineChoice::local();
        return too_long_for_cloud();
    }
    // Until enough samples exist, Auto prefers the cloud to a guess based on default speeds.
    if (!trusted_local_speed(s)) return EngineChoice::remote();
    if (prefers_remote) return EngineChoice::remote();
    // This also returns true for a request that does not fit the local context, which is what
    // keeps such a request from reaching the last line.
    if (local_too_slow_for_text(s, size, ram_gb)) return EngineChoice::remote();
    return EngineChoice::local();
}

// Holds only in Auto: in Local mode the request waits for its engine rather than leave the
// computer. A warming engine counts as near enough to ready to keep its request.
bool cloud_takes_over(const Settings& s, const RequestSize& size, EnginePhase phase) {
    return phase != EnginePhase::Warming && phase != EnginePhase::Ready &&
           s.engine_mode == EngineMode::Auto && cloud_configured(s) && within_cloud_limits(size);
}

EngineChoice choose_engine(const Settings& settings, bool prefers_remote, const RequestSize& size,
                           bool offline) {
    const double ram = llm::ensure_ram_gb();
    // Must come before the choice. Offline, it turns Auto into Local when memory allows, and the
    // takeover below, which requires Auto, can then no longer send the request to the cloud.
    const Settings s = apply_forced_engine_mode(settings, offline, ram);
    const EnginePhase phase = llm::current_phase();
    EngineChoice c = pick_engine(s, prefers_remote, size, ram);
    if (c.kind == EngineChoice::Kind::Local && cloud_takes_over(s, size, phase))
        return EngineChoice::remote();
    return c;
}

// Gives 0 when the local engine was asked for and can take the request, 1 when the cloud was asked
// for and can, and 2 when the asked engine cannot or the mode is not Auto.
int check_engine_limits(const Settings& s, bool local_asked, const RequestSize& size,
                        double ram_gb) {
    if (s.engine_mode != EngineMode::Auto) return 2;
    if (local_asked)
        return ram_gb >= local_ram_floor_gb && !s.local_removed && fits_locally(size, ram_gb) ? 0
                                                                                              : 2;
    return cloud_configured(s) && within_cloud_limits(size) ? 1 : 2;
}

int check_engine_limits(const Settings& s, bool local_asked, const RequestSize& size) {
    return check_engine_limits(s, local_asked, size, llm::ensure_ram_gb());
}

// Limits are in seconds, and a time equal to its limit still passes. Reading is tested alone
// first, for one part, because it is the wait before any text appears; the total then covers all
// parts. A request that does not fit counts as too slow.
bool local_too_slow(const Settings& s, const RequestSize& size, double ram_gb, double read_limit,
                    double total_limit) {
    if (!fits_locally(size, ram_gb)) return true;
    const Speeds v = speeds_of(trusted_local_speed(s));
    if (size.read_tokens / v.read > read_limit) return true;
    return seconds_for(v, size) > total_limit;
}

bool local_too_slow_for_text(const Settings& s, const RequestSize& size, double ram_gb) {
    // The allowed wait grows with the text. 350 characters give b = 100, so 7 s of reading and 25
    // s in total. The caps of 10 s and 30 s are reached at b = 160 and b = 125. Without a
    // character count, the expected output stands in for the length.
    const double b =
        size.characters > 0 ? size.characters / 3.5 : static_cast<double>(size.output_tokens);
    const double read_limit = std::min(0.05 * b + 2, 10.0);
    const double total_limit = std::min(0.2 * b + 5, 30.0);
    return local_too_slow(s, size, ram_gb, read_limit, total_limit);
}

// Answers even without a trusted record, from the default speeds; a caller that wants measured
// figures only has to test trusted_local_speed itself, as estimate_skill_placement does.
std::uint32_t estimate_local_seconds(const Settings& s, const RequestSize& size) {
    return clamp_seconds(seconds_for(speeds_of(trusted_local_speed(s)), size));
}

// Gives the final engine with a short code for why the cloud was chosen; errors and local choices
// carry no code. The tests below repeat those of pick_engine in the same order, so a rule added or
// moved there has to be followed here, or the user reads a wrong reason.
ReasonedChoice placement_reason(const Settings& s, bool prefers_remote, const RequestSize& size,
                                EnginePhase phase, double ram_gb) {
    EngineChoice c = pick_engine(s, prefers_remote, size, ram_gb);
    if (c.kind == EngineChoice::Kind::Error) return {c, std::nullopt};
    const bool local = c.kind == EngineChoice::Kind::Local;
    const bool takeover = local && cloud_takes_over(s, size, phase);
    if (local && !takeover) return {c, std::nullopt};
    std::string code;
    if (s.engine_mode == EngineMode::Remote) {
        code = "chosen";
    } else if (takeover) {
        switch (phase) {
            case EnginePhase::Missing:
                code = "missing";
                break;
            case EnginePhase::Downloading:
                code = "downloading";
                break;
            case EnginePhase::Error:
                // An engine in error is not loading, even when a restart may follow.
                code = "failed";
                break;
            default:
                code = "loading";
                break;
        }
    } else if (!trusted_local_speed(s)) {
        code = "calibrating";
    } else if (prefers_remote) {
        code = "quality";
    } else if (!fits_locally(size, ram_gb)) {
        // pick_engine reports a request that does not fit as too slow; this test tells the two
        // cases apart before "faster" is given.
        code = "long";
    } else {
        code = "faster";
    }
    return {EngineChoice::remote(), code};
}

std::string reason_text(std::string_view code) {
    if (code == "chosen") return tr("choisi dans les réglages");
    if (code == "missing") return tr("l'IA locale n'est pas installée");
    if (code == "downloading") return tr("l'IA locale se télécharge encore");
    if (code == "loading") return tr("l'IA locale se charge");
    if (code == "failed") return tr("l'IA locale a échoué");
    if (code == "calibrating") return tr("lumova mesure encore la vitesse de ce poste");
    if (code == "quality") return tr("meilleur pour cette skill");
    if (code == "long") return tr("texte long, traité plus vite");
    // Also the answer for "faster", for an unknown code and for the empty one.
    return tr("plus rapide que sur ce poste");
}

Placement unavailable_placement(std::string reason) {
    return Placement{"unavailable", std::move(reason), {}, {}, {}};
}

Placement decide_placement(const Settings& s, bool prefers_remote, const RequestSize& size,
                           EnginePhase phase, double ram_gb, bool offline) {
    const std::uint32_t seconds = estimate_local_seconds(s, size);
    // From here a Local result means the cloud could not take over: the mode is Local, no cloud is
    // configured, the request exceeds its limits, or the engine is warming or ready.
    auto [c, code] = placement_reason(s, prefers_remote, size, phase, ram_gb);
    if (c.kind == EngineChoice::Kind::Error) return unavailable_placement(c.message);
    if (c.kind == EngineChoice::Kind::Remote) {
        Placement p;
        p.kind = "remote";
        p.reason =
            i18n::translate_with_args("IA cloud, en France (Paris) : {why}. Rien n'est conservé.",
                                      {{"why", reason_text(code.value_or(""))}});
        return p;
    }
    // Nothing is on its way for an engine that is missing, so the request is refused; during a
    // download it waits instead.
    if (phase == EnginePhase::Missing) return unavailable_placement(tr(not_installed_text));
    Placement p;
    p.kind = "local";
    p.local_seconds = seconds;
    if (phase == EnginePhase::Downloading) {
        p.reason =
            tr("L'IA locale se télécharge : lumova l'attend, le texte ne quittera pas le poste.");
        p.waiting = "download";
        return p;
    }
    p.reason = offline ? tr("Hors ligne : sur cet ordinateur.")
                       : tr("Sur cet ordinateur : le texte ne quitte pas le poste.");
    if (phase != EnginePhase::Ready) p.waiting = "loading";
    return p;
}

// Unset values are written as null rather than left out, and the keys keep the order of insertion.
nlohmann::ordered_json placement_json(const Placement& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["kind"] = p.kind;
    j["reason"] = p.reason;
    j["localSeconds"] = or_null(p.local_seconds);
    j["parts"] = or_null(p.parts);
    j["waiting"] = or_null(p.waiting);
    return j;
}

nlohmann::ordered_json serialize_skill_placement(const SkillPlacement& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    // Here "why" holds the bare code of placement_reason, not the sentence of reason_text.
    j["kind"] = p.kind;
    j["why"] = or_null(p.why);
    j["localSeconds"] = or_null(p.local_seconds);
    j["forced"] = p.forced;
    return j;
}

nlohmann::ordered_json serialize_skill_report(const SkillReport& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["id"] = r.id;
    j["title"] = r.title;
    j["localScore"] = or_null(r.local_score);
    j["phrase"] = serialize_skill_placement(r.phrase);
    j["page"] = serialize_skill_placement(r.page);
    return j;
}

std::uint32_t estimate_output_tokens(std::optional<std::string_view> skill, std::uint32_t n) {
    if (!skill) return estimate_output_tokens(static_cast<const skills::Skill*>(nullptr), n);
    auto list = skills::load_skills();
    return estimate_output_tokens(skills::find_skill(*list, *skill), n);
}

// Output expected for n tokens of text; no skill counts as a rewrite. For n = 100, a translation
// gives 100 + 20 + 20 = 140, a digest 25 + 60 = 85 and a rewrite 160. Digests and rewrites stop at
// 300.
std::uint32_t estimate_output_tokens(const skills::Skill* skill, std::uint32_t n) {
    const skills::OutputSize size = skill ? skill->output_size : skills::OutputSize::Rewrite;
    switch (size) {
        case skills::OutputSize::Translation:
            return n + n / 5 + 20;
        case skills::OutputSize::Digest:
            return std::min<std::uint32_t>(n / 4, 240) + 60;
        case skills::OutputSize::Rewrite:
            break;
    }
    // The test on n comes first so that n + 60 cannot wrap for a huge n.
    return n >= 240 ? 300 : std::min<std::uint32_t>(n + 60, 300);
}

bool prefers_remote_engine(std::optional<std::string_view> skill,
                           std::optional<std::string_view> text) {
    if (!skill) return false;
    auto list = skills::load_skills();
    return prefers_remote_engine(skills::find_skill(*list, *skill), text);
}

// The skill's flag wins whatever the text. Otherwise the text must have more words than the local
// maximum; a count equal to it stays local. A missing text is counted as an empty one.
bool prefers_remote_engine(const skills::Skill* skill, std::optional<std::string_view> text) {
    if (!skill) return false;
    if (skill->prefer_remote) return true;
    if (skill->local_max_words) {
        // The same count as the split's, without a list of every word of a long text.
        const auto words = util::count_words(text.value_or(std::string_view{}));
        return words > *skill->local_max_words;
    }
    return false;
}

RequestSize size_of_messages(const std::vector<llm::ChatMessage>& messages,
                             std::optional<std::string_view> skill, std::string_view text) {
    RequestSize size;
    for (const auto& m : messages) {
        // Each message costs 8 tokens on top of its content. System messages fill the context but
        // are left out of the reading time: a system message of 360 characters and a user message
        // of 36 give 108 + 18 = 126 tokens of context and 18 to read.
        const std::uint32_t t = parts::tokens(m.content) + 8u;
        size.context_tokens += t;
        if (m.role != "system") size.read_tokens += t;
    }
    const std::uint64_t chars = parts::count_characters(text);
    size.characters = chars > std::numeric_limits<std::uint32_t>::max()
                          ? std::numeric_limits<std::uint32_t>::max()
                          : static_cast<std::uint32_t>(chars);
    size.parts = 0;
    auto list = skills::load_skills();
    const skills::Skill* found = skill ? skills::find_skill(*list, *skill) : nullptr;
    // Thinking tokens come on top of the answer. A text of 100 tokens with a thinking skill that
    // makes no new text gives 600 + 100 = 700; with no skill at all it is sized as a rewrite, 160.
    std::uint32_t out = found && found->local_thinking ? 600u : 0u;
    if (text.empty()) {
        out += 300u;
    } else {
        const std::uint32_t n = parts::tokens(text);
        if (!found || found->new_text)
            out += estimate_output_tokens(found ? skill : std::nullopt, n);
        else
            out += n;
    }
    size.output_tokens = out;
    return size;
}

// Repeats one sentence of 20 words, so 20 words give it once and 350 give it 17 times and a half.
// Zero words give an empty string.
std::string sample_text(std::size_t words) {
    static const auto sentence_words = util::split_whitespace(
        "Merci pour votre message de ce matin, nous avons bien reçu le devis et nous revenons vers "
        "vous très vite.");
    std::string out;
    for (std::size_t i = 0; i < words; ++i) {
        if (i) out += ' ';
        out += sentence_words[i % sentence_words.size()];
    }
    return out;
}

// Runs a made-up request of the given length through the same rules as a real one, without calling
// a model. If the prompt cannot be built, the messages stay empty and only the expected output
// counts.
SkillPlacement estimate_skill_placement(const Settings& settings, std::string_view skill,
                                        std::size_t words, bool offline) {
    const std::string text = sample_text(words);
    skills::Request request;
    request.skill = std::string(skill);
    request.text = text;
    request.consigne = "…";
    std::vector<llm::ChatMessage> messages;
    if (auto built = skills::build_skill_prompt(request, false)) messages = std::move(*built);
    const RequestSize size = size_of_messages(messages, skill, text);

    Settings s = apply_skill_mode(settings, skill);
    const bool prefers = prefers_remote_engine(skill, text);
    const double ram = llm::ensure_ram_gb();
    s = apply_forced_engine_mode(s, offline, ram);
    const EnginePhase phase = llm::current_phase();

    SkillPlacement out;
    out.why = placement_reason(s, prefers, size, phase, ram).code;
    out.kind = decide_placement(s, prefers, size, phase, ram, offline).kind;
    // Left unset without a trusted record, so the report shows no time drawn from default speeds.
    // The original settings serve as well as the changed copy, which differs only in its mode.
    if (trusted_local_speed(settings)) out.local_seconds = estimate_local_seconds(settings, size);
    // Read after both mode steps, so it is also true when being offline imposed Local.
    out.forced = s.engine_mode == EngineMode::Local;
    return out;
}

std::vector<SkillReport> build_skill_reports(const Settings& s, bool offline) {
    auto list = skills::load_skills();
    std::vector<SkillReport> out;
    // Only skills flagged for the report appear, each estimated at two lengths, 20 and 350 words,
    // as the verdict can change with the size of the text.
    for (const skills::Skill& skill : *list) {
        if (!skill.machine_report) continue;
        out.push_back(SkillReport{skill.name, skill.title, skill.local_score,
                                  estimate_skill_placement(s, skill.name, 20, offline),
                                  estimate_skill_placement(s, skill.name, 350, offline)});
    }
    return out;
}

}  // namespace lumova::routing
