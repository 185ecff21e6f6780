#pragma once
// A command layer for page tests, put in front of the real dispatcher: it records every call with
// its arguments and answers from a script where the test gave one; every other call reaches the
// real bodies (or, in scripted-only mode, answers null).
//
// A script maps a command name to one answer:
//   {"value": X}                       answers X
//   {"error": "texte"}                 rejects with that text
//   {"hold": true}                     keeps the reply until release() (or a new script) answers it
//   {"updates": [...], "value": X}     sends each update on the channel argument (key "channel",
//                                      "onEvent" when absent) in order, then answers X (null when
//                                      absent); with "hold" (or "error") instead of "value", the
//                                      updates go first and the reply is held (or refused)
//   {"real": true}                     reaches the real body, in scripted-only mode too
//   {"answers": [a, b, ...]}           one of the forms above per call, the last one repeated
// Any other object is a mistake of the test and answers with an error naming it.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace lumova::test {

struct RecordedCall {
    std::string command;
    shell::Json args;
    std::string label;  // the calling window
};

class ScenarioHandler {
public:
    // `real` may be empty: every unscripted call is then answered null.
    explicit ScenarioHandler(shell::CommandHandler real, bool scripted_only = false);

    // The handler for ShellConfig::command_handler; it shares this layer's state.
    shell::CommandHandler handler() const;

    // Replaces the whole script (an object of command → answer). Replies still held are answered
    // with an error first, so no page waits on a script that is gone.
    void set_script(const shell::Json& script);
    void script(const std::string& command, shell::Json answer);
    void set_scripted_only(bool only);

    std::vector<RecordedCall> calls() const;
    std::vector<RecordedCall> calls_of(std::string_view command) const;
    void clear_calls();

    // Held replies of `command`, oldest first.
    std::size_t held(std::string_view command) const;
    // Answers the oldest held reply of `command` with `answer` (a script form); false when none.
    bool release(std::string_view command, const shell::Json& answer);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumova::test
