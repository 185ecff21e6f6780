/*
 * Lists, selects and tests microphones, and passes the bar's finish and cancel to the app's
 * dictation. A test runs on a detached thread that shares a stop flag with the mic_test_stop slot
 * and sends its outcome back over a channel. Starting a test first raises the flag of the previous
 * one, so the slot refers to the latest test only.
 */
#include "commands/dictation_commands.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "commands/setters.hpp"
#include "dictation/audio.hpp"
#include "dictation_session/session.hpp"
#include "i18n/translate.hpp"
#include "os/popup.hpp"
#include "settings/settings.hpp"

namespace lumova::commands {
namespace {

// Guards the slot below, not the flag in it, which is atomic because the test thread reads it
// without this lock. The slot is null until a first test starts and again after a stop.
std::mutex mic_test_mutex;
std::shared_ptr<std::atomic<bool>> mic_test_stop;

// The program's dictation. Without a shell that holds one (the table's own tests), one without
// hooks stands in: no dictation runs there and a microphone test reports to nobody.
std::shared_ptr<dictation::Dictation> dictation_of(const CommandCall& call) {
    if (call.app.impl())
        if (auto dictation = call.app.state<dictation::Dictation>()) return dictation;
    return std::make_shared<dictation::Dictation>();
}

}  // namespace

void stop_running_mic_test() {
    std::lock_guard lock(mic_test_mutex);
    // The exchange empties the slot as it takes the flag, so a second stop in a row finds null and
    // does nothing.
    if (auto flag = std::exchange(mic_test_stop, nullptr)) flag->store(true);
}

Json microphone_json(const dictation::Microphone& m) {
    return Json{{"id", m.id}, {"name", m.name}};
}

CommandResult list_microphones(CommandCall&) {
    Json out = Json::array();
    for (const auto& m : dictation::query_microphones()) out.push_back(microphone_json(m));
    return out;
}

CommandResult set_microphone(CommandCall& call) {
    auto microphone = call.args.text_or_null("microphone");
    return change_setting([&](settings::Settings& s) { s.microphone = microphone; });
}

CommandResult start_mic_test(CommandCall& call) {
    stop_running_mic_test();
    auto stop = std::make_shared<std::atomic<bool>>(false);
    {
        // The flag is in the slot before the thread starts, so a stop that comes while this call
        // still waits for the report already reaches the new test.
        std::lock_guard lock(mic_test_mutex);
        mic_test_stop = stop;
    }
    auto [tx, rx] = util::channel<std::expected<void, std::string>>();
    try {
        std::thread(&dictation::Dictation::mic_test, dictation_of(call),
                    call.args.text_or_null("microphone"), stop, std::move(tx))
            .detach();
    } catch (...) {
    }
    // Blocks until the test reports. No report at all gives the generic text, a report holding an
    // error passes on its own text, and a successful one replies null.
    auto report = rx.recv();
    if (!report) return std::unexpected(std::string(i18n::translate("Micro indisponible.")));
    if (!*report) return std::unexpected(report->error());
    return nullptr;
}

CommandResult stop_mic_test(CommandCall&) {
    stop_running_mic_test();
    return nullptr;
}

CommandResult finish_dictation(CommandCall& call) {
    dictation_of(call)->finish();
    return nullptr;
}

CommandResult cancel_dictation(CommandCall& call) {
    dictation_of(call)->cancel();
    os::dismiss_popup(call.app);
    return nullptr;
}

CommandResult set_dictation_hold(CommandCall& call) {
    const bool enabled = call.args.boolean("enabled");
    return change_setting([&](settings::Settings& s) { s.dictation_hold = enabled; });
}

// The counterpart of set_shortcut: it saves nothing, accepts the present value, and names the
// conflict when the main shortcut is asked for.
CommandResult set_dictation_shortcut(CommandCall& call) {
    const std::string& shortcut = call.args.text("shortcut");
    const auto s = settings::load_settings();
    if (shortcut == s.dictation_shortcut) return nullptr;
    if (shortcut == s.shortcut)
        return std::unexpected(
            std::string(i18n::translate("Ce raccourci sert déjà à écrire, corriger, demander.")));
    return std::unexpected(std::string(
        i18n::translate("Sous Linux, le raccourci se modifie dans les réglages du bureau.")));
}

}  // namespace lumova::commands
