/*
 * Makes sure the local engine runs with its audio and image module, doing only the steps still
 * needed. One blocking pass checks that the engine is installed, downloads the module if its file
 * is absent, waits out a start in progress, restarts a ready server that lacks the module, then
 * waits for readiness. The engine's module lock covers the whole pass, and progress and failures
 * reach the caller through the sink.
 */
#include "llm/engine/audio_module.hpp"

#include <sys/stat.h>

#include <thread>

#include "i18n/translate.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "llm/server/server.hpp"

namespace lumova::llm {

namespace {
std::string tr(std::string_view text) { return std::string(i18n::translate(text)); }
}  // namespace

std::string module_size_figure(std::uint64_t bytes) { return std::to_string(bytes / 1'000'000); }

// Calls arriving under 250 ms after the last accepted one are dropped, so the closing percentage
// may not be shown.
void notify_module_download_progress(ModuleProgressThrottle& state, std::uint64_t downloaded,
                                     std::uint64_t total, const ModuleSink& sink) {
    const auto now = std::chrono::steady_clock::now();
    if (now - state.instant < module_progress_interval) return;
    state.instant = now;
    if (sink.notice)
        sink.notice(i18n::translate_with_args(
            "Téléchargement du module audio et image : {percent} % ({size} Mo, une seule fois)…",
            {{"percent", std::to_string(percent_of(downloaded, total))}, {"size", state.size}}));
}

bool ensure_audio_module(Engine& engine, const ModuleSink& sink) {
    auto notice = [&](std::string text) {
        if (sink.notice) sink.notice(std::move(text));
    };
    // Run at once as a lambda so that each failing step can return its text, reported in one place
    // below.
    auto outcome = [&]() -> std::expected<void, std::string> {
        // Held through download and restart: a second caller waits here, then finds the file
        // present and skips the fetch.
        std::lock_guard lock(engine.audio_module_lock);
        const auto status = current_engine_status(engine);
        if (status.kind == EngineStatus::Kind::Missing ||
            status.kind == EngineStatus::Kind::Downloading)
            return std::unexpected(
                tr("La dictée, les images et les enregistrements passent par l'IA locale : "
                   "installe-la depuis les réglages de lumova."));
        auto path = get_mmproj_path();
        if (!path) return std::unexpected(path.error());
        struct stat st;
        if (::stat(path->c_str(), &st) != 0) {
            const auto module = active_model_files().module;
            // Starting the clock now keeps the first percentage from replacing the notice below
            // for at least 250 ms.
            ModuleProgressThrottle throttle{std::chrono::steady_clock::now(),
                                            module_size_figure(module.size)};
            notice(i18n::translate_with_args(
                "Téléchargement du module audio et image ({size} Mo, une seule fois)…",
                {{"size", throttle.size}}));
            auto fetched =
                download_model_file(path->parent_path(), module, [&](std::uint64_t on_disk) {
                    notify_module_download_progress(throttle, on_disk, module.size, sink);
                });
            if (!fetched) return std::unexpected(fetched.error());
        }
        while (engine.starting.load()) std::this_thread::sleep_for(run_config().start_settle_poll);
        const auto now = current_engine_status(engine);
        // A server started before the file arrived has not loaded it, so being ready is not
        // enough.
        if (now.kind == EngineStatus::Kind::Ready && !engine.audio_module_loaded.load()) {
            notice(tr("L'IA locale redémarre avec son module audio et image…"));
            stop_engine_server(engine);
            set_engine_status(engine, EngineStatus::starting());
        } else if (current_engine_status(engine).kind == EngineStatus::Kind::Starting) {
            // Read again: the server may have stopped since the look above. An engine in error
            // is not loading: the wait below restarts it or says why it cannot.
            notice(tr("L'IA locale se charge…"));
        }
        if (auto ready = wait_engine_ready(engine); !ready) return std::unexpected(ready.error());
        // Ready says nothing about the module, hence this separate check.
        if (!engine.audio_module_loaded.load())
            return std::unexpected(tr("L'IA locale a démarré sans son module audio et image."));
        return {};
    }();
    if (outcome) {
        // The empty text clears the last progress line; on failure that line is left to the error
        // handler.
        notice("");
        return true;
    }
    if (sink.error) sink.error(outcome.error());
    return false;
}

}  // namespace lumova::llm
