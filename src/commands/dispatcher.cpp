/*
 * Routes each page call to the blocking pool, to its window's serial lane or straight through on
 * the calling thread, and answers through a Responder. dispatch looks the name up, checks the
 * calling window, then chooses the route by the row's flags and by whether the lane is idle.
 * Synchronous calls decode their arguments before they are queued, asynchronous ones inside their
 * own task. Replies from a lane stay counted until delivered, and that count, with the queue's
 * state, decides whether a later call may be answered inline.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <atomic>
#include <exception>

#include "log/log.hpp"
#include "shell/permissions.hpp"
#include "util/runtime.hpp"

namespace lumova::commands {

struct Dispatcher::Lane {
    util::SerialQueue queue;
    // Replies answered from the lane that have not reached their page yet; counted while the
    // lane still runs the task, so the lane never looks idle in between.
    std::atomic<int> undelivered{0};

    bool idle() const { return undelivered.load() == 0 && !queue.busy(); }
};

std::string unknown_command(std::string_view name) {
    return fmt::format("Commande introuvable : {}", name);
}

namespace {

Responder reply_responder(const shell::Reply& reply) {
    return [reply](CommandResult r) {
        if (r)
            reply.resolve(std::move(*r));
        else
            reply.reject(std::move(r.error()));
    };
}

// A reply from the lane: counted until it has been delivered.
void answer_from_lane(const std::shared_ptr<Dispatcher::Lane>& lane,
                      const std::shared_ptr<const DispatchHooks>& hooks, const Responder& respond,
                      CommandResult result) {
    ++lane->undelivered;
    respond(std::move(result));
    // Registered after the reply is sent, so the count drops behind it. Until then the lane is not
    // idle, and a quick call from the same page is queued instead of overtaking this reply.
    if (hooks->after_delivery)
        hooks->after_delivery([lane] { --lane->undelivered; });
    else
        --lane->undelivered;
}

}  // namespace

// Tasks share ownership of the hooks, so one that outlives the dispatcher can still use them. The
// rows are held by bare pointer in those tasks and must live as long as they do.
Dispatcher::Dispatcher(std::span<const Row> rows, DispatchHooks hooks)
    : index_(rows), hooks_(std::make_shared<const DispatchHooks>(std::move(hooks))) {}

Dispatcher::~Dispatcher() = default;

// Creates the lane on a label's first call. Callers get shared ownership, so they can use the lane
// after the map's lock is released.
std::shared_ptr<Dispatcher::Lane> Dispatcher::lane(const std::string& label) {
    std::lock_guard lock(lanes_mutex_);
    auto it = lanes_.find(label);
    if (it == lanes_.end()) it = lanes_.emplace(label, std::make_shared<Lane>()).first;
    return it->second;
}

Dispatcher::LaneState Dispatcher::lane_state(const std::string& label) {
    auto ln = lane(label);
    return {ln->queue.busy(), ln->undelivered.load()};
}

void Dispatcher::log_refusal(std::string_view command, const std::string& label) {
    {
        std::lock_guard lock(refusals_mutex_);
        // insert reports false for a pair already present, which ends a repeated refusal here. The
        // lock covers only the set, so the log hook runs without it.
        if (!refusals_logged_.emplace(label, std::string(command)).second) return;
    }
    std::string line =
        shell::refusal_log_line(fmt::format("commande {} non accordée", command), label);
    if (hooks_->log)
        hooks_->log(line);
    else
        log::log_line(line);
}

namespace {
// Turns a missing engine or an exception into an error result, so the caller always has something
// to pass to respond and the page is not left waiting.
CommandResult run_row(const Row& row, CommandCall& call, const DispatchHooks& hooks) {
    if (row.needs_engine && hooks.engine_ready && !hooks.engine_ready(call.app))
        return std::unexpected(std::string("Erreur interne : moteur non enregistré."));
    try {
        return row.body(call);
    } catch (...) {
        // Never the arguments: they may hold the user's text.
        std::string line =
            fmt::format("Commande {} : erreur interne dans son traitement.", row.name);
        if (hooks.log)
            hooks.log(line);
        else
            log::log_line(line);
        return std::unexpected(fmt::format("Erreur interne dans la commande {}.", row.name));
    }
}

std::shared_ptr<const CommandHooks> command_hooks_for(const DispatchHooks& hooks,
                                                      const shell::App& app) {
    if (hooks.commands) return hooks.commands;
    return app.state_or_empty<CommandHooks>();
}

}  // namespace

bool Dispatcher::dispatch(shell::Invoke& call) {
    return dispatch(call, reply_responder(call.reply));
}

bool Dispatcher::dispatch(shell::Invoke& call, Responder respond) {
    // Null for an unknown name, which is dealt with only after the window check and the
    // asynchronous route, both of which need a row.
    const Row* row = index_.find(call.command);
    // An error answer keeps its place behind the window's earlier calls.
    auto refuse_in_order = [&](std::string error) {
        auto ln = lane(call.label);
        if (ln->idle()) {
            respond(std::unexpected(std::move(error)));
            return;
        }
        ln->queue.post(
            [ln, hooks = hooks_, respond = std::move(respond), error = std::move(error)] {
                answer_from_lane(ln, hooks, respond, std::unexpected(error));
            });
    };

    if (row && !callers_allow(row->callers, call.label)) {
        log_refusal(row->name, call.label);
        refuse_in_order(std::string(shell::refused_call_text));
        return true;
    }

    // These answers bypass the lane, decoding errors included, so they may reach the page in
    // another order than its calls. The invoke is moved into the task and must not be read here
    // afterwards.
    if (row && row->runs == Runs::Async) {
        // Each call its own task: an engine wait may last an hour and must hold no lane.
        util::spawn_blocking_detached(
            [row, hooks = hooks_, call = std::move(call), respond = std::move(respond)]() mutable {
                auto args = decode_args(row->name, row->args(), call);
                if (!args) {
                    respond(std::unexpected(std::move(args.error())));
                    return;
                }
                CommandCall cc{call.app(), row->name, std::move(call.label), std::move(*args),
                               command_hooks_for(*hooks, call.app())};
                respond(run_row(*row, cc, *hooks));
            });
        return true;
    }

    auto ln = lane(call.label);
    // Read once and used for both the unknown name and the inline run. If the lane drains in the
    // meantime, the call merely goes through the queue, which still keeps the order.
    const bool idle = ln->idle();
    auto through_lane = [&](std::function<CommandResult()> work) {
        ln->queue.post([ln, hooks = hooks_, respond = std::move(respond), work = std::move(work)] {
            answer_from_lane(ln, hooks, respond, work());
        });
    };

    if (!row) {
        if (idle) return false;
        through_lane([name = std::move(call.command)]() -> CommandResult {
            return std::unexpected(unknown_command(name));
        });
        return true;
    }

    auto args = decode_args(row->name, row->args(), call);
    if (!args) {
        refuse_in_order(std::move(args.error()));
        return true;
    }

    // Shared because std::function needs a copyable closure, and because the body wants a mutable
    // call while the closure's own captures are const.
    auto cc = std::make_shared<CommandCall>(CommandCall{call.app(), row->name,
                                                        std::move(call.label), std::move(*args),
                                                        command_hooks_for(*hooks_, call.app())});
    // Both conditions matter: a row that never blocks still queues when, say, a slow save from the
    // same window is running, since answering at once would put its reply first.
    if (row->never_blocks && idle) {
        respond(run_row(*row, *cc, *hooks_));
        return true;
    }
    through_lane([row, cc, hooks = hooks_] { return run_row(*row, *cc, *hooks); });
    return true;
}

}  // namespace lumova::commands
