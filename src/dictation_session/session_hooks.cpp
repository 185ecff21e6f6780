#include "dictation_session/session_hooks.hpp"

namespace lumova::dictation {

void emit_event(const DictationHooks& hooks, DictationEvent event) {
    if (!hooks.events) return;
    try {
        emit_dictation_event(*hooks.events, std::move(event));
    } catch (...) {  // a failed emission changes nothing
    }
}

}  // namespace lumova::dictation
