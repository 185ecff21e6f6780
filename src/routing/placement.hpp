#pragma once
// The placement of every language-model job: pure functions of the settings, the job's size,
// the engine phase, the RAM figure and the offline flag.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "llm/engine/engine.hpp"
#include "llm_wire/chat.hpp"
#include "settings/settings.hpp"

namespace lumova::skills {
struct Skill;
}

namespace lumova::routing {

// The size of one job. Also a request's estimate (prompt = context, new = read).
struct RequestSize {
    std::uint32_t context_tokens = 0;
    std::uint32_t read_tokens = 0;
    std::uint32_t output_tokens = 0;
    std::uint32_t characters = 0;
    std::uint32_t parts = 0;  // 0 and 1 both mean one
    bool operator==(const RequestSize&) const = default;
};

struct EngineChoice {
    enum class Kind { Local, Remote, Error };
    Kind kind = Kind::Local;
    std::string message;  // Error: the sentence for the user, translated
    static EngineChoice local() { return {Kind::Local, {}}; }
    static EngineChoice remote() { return {Kind::Remote, {}}; }
    static EngineChoice error(std::string m) { return {Kind::Error, std::move(m)}; }
    bool operator==(const EngineChoice&) const = default;
};

struct Placement {
    std::string kind;  // "local", "remote", "unavailable"
    std::string reason;
    std::optional<std::uint32_t> local_seconds;
    std::optional<std::uint32_t> parts;
    std::optional<std::string> waiting;  // "download", "loading"
    bool operator==(const Placement&) const = default;
};
nlohmann::ordered_json placement_json(const Placement& p);
Placement unavailable_placement(std::string reason);

struct SkillPlacement {
    std::string kind;
    std::optional<std::string> why;
    std::optional<std::uint32_t> local_seconds;
    bool forced = false;
    bool operator==(const SkillPlacement&) const = default;
};
nlohmann::ordered_json serialize_skill_placement(const SkillPlacement& p);

struct SkillReport {
    std::string id;
    std::string title;
    std::optional<std::uint32_t> local_score;
    SkillPlacement phrase;
    SkillPlacement page;
};
nlohmann::ordered_json serialize_skill_report(const SkillReport& r);

inline constexpr std::uint32_t cloud_context_limit = 60000;
inline constexpr std::uint32_t cloud_output_limit = 3600;
inline constexpr double local_ram_floor_gb = 7.0;

unsigned context_size_for(double ram_gb);
bool fits_locally(const RequestSize& size, double ram_gb);
bool within_cloud_limits(const RequestSize& size);
bool cloud_configured(const settings::Settings& s);

settings::Settings clone_settings(const settings::Settings& s);
settings::Settings apply_skill_mode(const settings::Settings& s,
                                    std::optional<std::string_view> skill);
// The mode the machine forces: the cloud once the local AI is removed, the local engine while
// offline on a machine that can run it.
settings::Settings apply_forced_engine_mode(const settings::Settings& s, bool offline,
                                            double ram_gb);

std::optional<settings::LocalSpeed> trusted_local_speed(const settings::Settings& s);

EngineChoice pick_engine(const settings::Settings& s, bool prefers_remote, const RequestSize& size,
                         double ram_gb);
bool cloud_takes_over(const settings::Settings& s, const RequestSize& size, llm::EnginePhase phase);
// `offline`: the caller's offline flag.
EngineChoice choose_engine(const settings::Settings& s, bool prefers_remote,
                           const RequestSize& size, bool offline);
// 0: the local engine can take over, 1: the cloud can, 2: neither (or the mode is not auto).
int check_engine_limits(const settings::Settings& s, bool local_asked, const RequestSize& size);
int check_engine_limits(const settings::Settings& s, bool local_asked, const RequestSize& size,
                        double ram_gb);

struct ReasonedChoice {
    EngineChoice choice;
    std::optional<std::string> code;  // "chosen", "missing", … for the cloud only
};
ReasonedChoice placement_reason(const settings::Settings& s, bool prefers_remote,
                                const RequestSize& size, llm::EnginePhase phase, double ram_gb);
// Placement as the bar shows it, with the offline flag given (the command passes the live one).
Placement decide_placement(const settings::Settings& s, bool prefers_remote,
                           const RequestSize& size, llm::EnginePhase phase, double ram_gb,
                           bool offline);
std::string reason_text(std::string_view code);

bool local_too_slow(const settings::Settings& s, const RequestSize& size, double ram_gb,
                    double read_limit, double total_limit);
bool local_too_slow_for_text(const settings::Settings& s, const RequestSize& size, double ram_gb);
// max(parts,1) × (output / W + read / R), rounded, clamped.
std::uint32_t estimate_local_seconds(const settings::Settings& s, const RequestSize& size);

std::uint32_t estimate_output_tokens(std::optional<std::string_view> skill,
                                     std::uint32_t input_tokens);
// The same for a skill already found (or none).
std::uint32_t estimate_output_tokens(const skills::Skill* skill, std::uint32_t input_tokens);
bool prefers_remote_engine(std::optional<std::string_view> skill,
                           std::optional<std::string_view> text);
// The same for a skill already found (or none).
bool prefers_remote_engine(const skills::Skill* skill, std::optional<std::string_view> text);

// The size of assembled messages for the user's text: every message's tokens + 8 as context,
// the non-system ones as read; the output from the skill's kind.
RequestSize size_of_messages(const std::vector<llm::ChatMessage>& messages,
                             std::optional<std::string_view> skill, std::string_view text);

std::string sample_text(std::size_t words);
SkillPlacement estimate_skill_placement(const settings::Settings& s, std::string_view skill,
                                        std::size_t words, bool offline);
std::vector<SkillReport> build_skill_reports(const settings::Settings& s, bool offline);

}  // namespace lumova::routing
