#pragma once
// The microphone and dictation rows: listing, choosing and testing microphones, the hold setting,
// the dictation shortcut check and the bar's finish and cancel.
#include "commands/command.hpp"

namespace lumova::dictation {
struct Microphone;
}

namespace lumova::commands {

CommandResult list_microphones(CommandCall& call);
CommandResult set_microphone(CommandCall& call);
CommandResult start_mic_test(CommandCall& call);
CommandResult stop_mic_test(CommandCall& call);
CommandResult finish_dictation(CommandCall& call);
CommandResult cancel_dictation(CommandCall& call);
CommandResult set_dictation_hold(CommandCall& call);
CommandResult set_dictation_shortcut(CommandCall& call);

// One microphone of list_microphones.
Json microphone_json(const dictation::Microphone& m);

// Takes the running test's stop flag out of its slot and raises it.
void stop_running_mic_test();

}  // namespace lumova::commands
