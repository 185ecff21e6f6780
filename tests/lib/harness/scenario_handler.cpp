/*
 * Answers page commands from a script kept in one mutex-guarded state, which the returned handler
 * shares with the object through a shared_ptr. A call is recorded, then looked up by command: a
 * scripted one goes through answer_with, which replies or asks for the reply to be held, and the
 * rest reach the real handler or get null. Held calls queue per command until release() answers
 * the oldest or set_script() rejects them. Replies go out with the mutex released, so one that
 * leads straight to another command can take the lock again.
 */
#include "scenario_handler.hpp"

#include <algorithm>
#include <deque>
#include <map>

namespace lumova::test {

struct ScenarioHandler::State {
    // Set by the constructor before a handler can exist, then read without the mutex.
    shell::CommandHandler real;
    bool scripted_only = false;
    mutable std::mutex mutex;
    shell::Json script = shell::Json::object();
    std::map<std::string, std::size_t, std::less<>> answered;  // per command, for "answers"
    std::vector<RecordedCall> calls;
    // Oldest call at the front. An emptied queue stays in the map, so a command found here may
    // still have nothing held.
    std::map<std::string, std::deque<shell::Invoke>, std::less<>> held;
};

namespace {

// Answers one call with one script form; false when the form holds the reply.
bool answer_with(shell::Invoke& call, const shell::Json& answer) {
    // A JSON null lands here too, so an empty "answers" list rejects the call rather than
    // resolving it with null.
    if (!answer.is_object()) {
        call.reply.reject("réponse de scénario illisible pour " + call.command);
        return true;
    }
    if (auto updates = answer.find("updates"); updates != answer.end()) {
        auto channel = call.channel(answer.value("channel", std::string("onEvent")));
        if (!channel) {
            call.reply.reject("pas de canal pour " + call.command);
            return true;
        }
        for (const auto& update : *updates) {
            channel->send(update);
        }
    }
    // Held after its updates: a stream that has not ended yet.
    if (answer.value("hold", false)) {
        return false;
    }
    // Tested before "value", so a form with both is refused. An error that is not a string is sent
    // as its JSON text.
    if (auto error = answer.find("error"); error != answer.end()) {
        call.reply.reject(error->is_string() ? error->get<std::string>() : error->dump());
        return true;
    }
    if (answer.contains("value") || answer.contains("updates")) {
        call.reply.resolve(answer.value("value", shell::Json()));
        return true;
    }
    call.reply.reject("réponse de scénario inconnue pour " + call.command + " : " + answer.dump());
    return true;
}

}  // namespace

ScenarioHandler::ScenarioHandler(shell::CommandHandler real, bool scripted_only)
    : state_(std::make_shared<State>()) {
    state_->real = std::move(real);
    state_->scripted_only = scripted_only;
}

shell::CommandHandler ScenarioHandler::handler() const {
    return [state = state_](shell::Invoke& call) {
        shell::Json answer;
        bool scripted = false;
        bool scripted_only = false;
        {
            std::lock_guard lock(state->mutex);
            state->calls.push_back({call.command, call.args, call.label});
            if (auto it = state->script.find(call.command); it != state->script.end()) {
                scripted = true;
                // Copied out, since script() or set_script() may replace the entry once the lock
                // is gone.
                answer = *it;
                if (auto list = answer.find("answers"); list != answer.end() && list->is_array()) {
                    // With answers [a, b], the first three calls see n = 0, 1 and 2, and min(n, 1)
                    // picks a, b, b.
                    std::size_t n = state->answered[call.command]++;
                    answer = list->empty() ? shell::Json() : (*list)[std::min(n, list->size() - 1)];
                }
            }
            scripted_only = state->scripted_only;
        }
        // Tested after the list is resolved, so a single entry of "answers" can let one call
        // through to the real handler.
        if (scripted && answer.is_object() && answer.value("real", false)) {
            scripted = false;
            scripted_only = false;
        }
        if (scripted) {
            if (!answer_with(call, answer)) {
                std::lock_guard lock(state->mutex);
                state->held[call.command].push_back(call);
            }
            return true;
        }
        if (!scripted_only && state->real) {
            return state->real(call);
        }
        call.reply.resolve(nullptr);
        return true;
    };
}

void ScenarioHandler::set_script(const shell::Json& script) {
    std::map<std::string, std::deque<shell::Invoke>, std::less<>> dropped;
    {
        std::lock_guard lock(state_->mutex);
        state_->script = script.is_object() ? script : shell::Json::object();
        state_->answered.clear();
        // Taken out whole under the lock: release() can no longer find these calls while they are
        // being rejected below.
        dropped.swap(state_->held);
    }
    for (auto& [command, calls] : dropped) {
        for (auto& call : calls) {
            call.reply.reject("scénario terminé");
        }
    }
}

void ScenarioHandler::script(const std::string& command, shell::Json answer) {
    std::lock_guard lock(state_->mutex);
    state_->script[command] = std::move(answer);
    // This command starts again at the first entry of its list. Calls it already holds stay held,
    // unlike with set_script().
    state_->answered.erase(command);
}

void ScenarioHandler::set_scripted_only(bool only) {
    std::lock_guard lock(state_->mutex);
    state_->scripted_only = only;
}

std::vector<RecordedCall> ScenarioHandler::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

std::vector<RecordedCall> ScenarioHandler::calls_of(std::string_view command) const {
    std::lock_guard lock(state_->mutex);
    std::vector<RecordedCall> out;
    for (const auto& c : state_->calls) {
        if (c.command == command) out.push_back(c);
    }
    return out;
}

void ScenarioHandler::clear_calls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
}

std::size_t ScenarioHandler::held(std::string_view command) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->held.find(command);
    return it == state_->held.end() ? 0 : it->second.size();
}

bool ScenarioHandler::release(std::string_view command, const shell::Json& answer) {
    std::optional<shell::Invoke> call;
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->held.find(command);
        if (it == state_->held.end() || it->second.empty()) return false;
        call = std::move(it->second.front());
        it->second.pop_front();
    }
    // A form that holds again sends its updates and puts the call back at the front, so it stays
    // the oldest for the next release(). The result is true even then.
    if (!answer_with(*call, answer)) {
        std::lock_guard lock(state_->mutex);
        state_->held[call->command].push_front(std::move(*call));
    }
    return true;
}

}  // namespace lumova::test
