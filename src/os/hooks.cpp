/*
 * Keeps one process-wide set of functions per subsystem, replaced whole by its setter and handed
 * out as a copy by its getter, all under one mutex.
 */
#include "os/hooks.hpp"

#include <mutex>

namespace lumova::os {

namespace {
std::mutex hooks_mutex;
// Until its setter runs, a set holds only empty functions.
EngineHooks engine;
MaintenanceHooks maintenance;
AssistantHooks assistant;
DocumentHooks documents;
}  // namespace

void set_engine_hooks(EngineHooks h) {
    std::lock_guard lock(hooks_mutex);
    engine = std::move(h);
}
void set_maintenance_hooks(MaintenanceHooks h) {
    std::lock_guard lock(hooks_mutex);
    maintenance = std::move(h);
}
void set_assistant_hooks(AssistantHooks h) {
    std::lock_guard lock(hooks_mutex);
    assistant = std::move(h);
}
void set_document_hooks(DocumentHooks h) {
    std::lock_guard lock(hooks_mutex);
    documents = std::move(h);
}
EngineHooks engine_hooks() {
    std::lock_guard lock(hooks_mutex);
    // The copy is made under the lock but called after it, so a hook may itself use these setters
    // and getters.
    return engine;
}
MaintenanceHooks maintenance_hooks() {
    std::lock_guard lock(hooks_mutex);
    return maintenance;
}
AssistantHooks assistant_hooks() {
    std::lock_guard lock(hooks_mutex);
    return assistant;
}
DocumentHooks document_hooks() {
    std::lock_guard lock(hooks_mutex);
    return documents;
}

}  // namespace lumova::os
