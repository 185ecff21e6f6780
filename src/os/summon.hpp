#pragma once
// What the bar is opened with (`lumova-summon`), the summon generation, and the empty summon.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "shell/app.hpp"

namespace lumova::os {

struct SummonOrigin {
    std::string kind, label, detail;
};

struct SummonPayload {
    std::optional<std::string> text;
    std::optional<std::string> html;
    bool can_insert = false;
    std::optional<std::string> missing_permission;
    bool guided = false;
    std::optional<std::string> app;
    // The `Entry` of the captured files, already written as compact JSON.
    std::optional<std::string> entry_json;
    bool in_file_manager = false;
    std::optional<SummonOrigin> origin;
};

// The payload as compact JSON, its nine keys always present and in order.
std::string summon_payload_json(const SummonPayload& payload);
// Emits `lumova-summon` with the payload to the bar only; the shell's refusal as text, if any.
std::optional<std::string> emit_summon(shell::App& app, const SummonPayload& payload);

// Grows by one at each summon and each hidden bar; long file work stops when it changes.
std::atomic<std::uint64_t>& summon_generation();

// Opens the bar empty for an onboarded user; otherwise the guide (with an account or a non-blank
// token) or the welcome. Runs on its caller's thread; never fails.
void summon_assistant(shell::App& app);

}  // namespace lumova::os
