#pragma once
// The command dispatcher behind the page bridge. It decides where each call runs:
// - asynchronous rows: a task of its own on the blocking pool, which decodes, runs and answers;
// - synchronous rows: on the calling window's lane (one serial queue per label), so a page's
//   calls answer in call order and the GUI thread never waits for a body;
// - synchronous rows that never block: inline, when the window's lane is idle (nothing queued or
//   running, no reply of it undelivered).
// A decoding failure or an unknown name is answered at once on an idle lane and through the lane
// when it is busy, so no reply overtakes an earlier call of that page. So is a call from a window
// that the row's window column does not name, refused before its arguments are read.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "commands/command.hpp"
#include "commands/table.hpp"

namespace lumova::commands {

struct DispatchHooks {
    // Whether the engine is managed; rows that need it do not run their body without it.
    // Unset: always managed.
    std::function<bool(const shell::App&)> engine_ready;
    // Runs `fn` once every reply answered before the call has been delivered to its page. The
    // program posts it to the GUI queue, behind the replies; unset: at once.
    std::function<void(std::function<void()>)> after_delivery;
    // One line naming a command whose body failed or a window refused it. Unset: the app log.
    std::function<void(std::string_view)> log;
    // What the bodies are handed of the higher modules. Unset: the hooks the calling app manages.
    std::shared_ptr<const CommandHooks> commands;
};

// Answers a call; the program's answers the bridge's reply.
using Responder = std::function<void(CommandResult)>;

class Dispatcher {
public:
    Dispatcher(std::span<const Row> rows, DispatchHooks hooks);
    ~Dispatcher();

    // False, without answering, when the name is unknown and the window's lane is idle (the shell
    // then answers that the command was not found). True otherwise: the call is answered, or
    // will be, exactly once through `respond`.
    bool dispatch(shell::Invoke& call, Responder respond);
    // The same, answering through the call's reply.
    bool dispatch(shell::Invoke& call);

    const Row* find(std::string_view name) const { return index_.find(name); }

    // What a window's lane holds right now (tests and diagnostics).
    struct LaneState {
        bool queued_or_running = false;
        int undelivered = 0;
    };
    LaneState lane_state(const std::string& label);

    struct Lane;

private:
    std::shared_ptr<Lane> lane(const std::string& label);
    void log_refusal(std::string_view command, const std::string& label);

    RowIndex index_;
    std::shared_ptr<const DispatchHooks> hooks_;
    std::mutex lanes_mutex_;
    std::map<std::string, std::shared_ptr<Lane>, std::less<>> lanes_;
    // Window and command of each refusal logged: a page that keeps trying logs once.
    std::mutex refusals_mutex_;
    std::set<std::pair<std::string, std::string>> refusals_logged_;
};

// "Commande introuvable : {name}", the shell's own answer, when the dispatcher gives it.
std::string unknown_command(std::string_view name);

}  // namespace lumova::commands
