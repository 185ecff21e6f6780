#pragma once
// The summon path of a launch: what runs before anything heavy is loaded.
#include <optional>
#include <string>
#include <vector>

namespace lumova::launcher {

// A start that could not set itself up ("erreur au lancement de lumova: …" on stderr).
inline constexpr int launch_failure_status = 101;

// When an instance of `identifier` already runs on the session bus, hands it this launch's command
// line and answers with its exit status, without opening the display; otherwise nothing.
std::optional<int> hand_over_to_running_instance(const std::string& identifier,
                                                 const std::vector<std::string>& argv);

}  // namespace lumova::launcher
