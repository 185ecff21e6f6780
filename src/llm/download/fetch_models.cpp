/*
 * Downloads the local model before the engine starts, unless its main file is already on disk. The
 * main file comes first and decides the result; the dictation module follows if it was missing at
 * the start. Both downloads share one progress callback, which turns bytes on disk into the
 * engine's status.
 */
#include "llm/download/fetch_models.hpp"

#include <chrono>

#include "log/log.hpp"

namespace lumova::llm {

namespace fs = std::filesystem;

std::expected<void, std::string> fetch_model_files(Engine& engine, const DownloadLimits& limits) {
    const auto files = active_model_files();
    auto dir = get_models_dir();
    if (!dir) return std::unexpected(dir.error());
    const fs::path main_path = *dir / files.main.name;
    auto module_path = get_mmproj_path();
    if (!module_path) return std::unexpected(module_path.error());
    if (path_exists(main_path)) return {};

    const bool module_needed = !path_exists(*module_path);
    // The total covers both files from the outset, so the bar does not start over between them:
    // with the built-in table, the module begins at 3349516256 of 3906884320 bytes.
    const std::uint64_t total = files.main.size + (module_needed ? files.module.size : 0);
    set_engine_status(engine, EngineStatus::downloading(0, total));
    auto last_update = std::chrono::steady_clock::now();
    const auto started = last_update;
    std::uint64_t base = 0;
    auto on_progress = [&](std::uint64_t on_disk) {
        auto now = std::chrono::steady_clock::now();
        // Drops updates that come too soon after the last, sparing the status a change for each
        // piece written.
        if (now - last_update < download_progress_interval) return;
        last_update = now;
        set_engine_status(engine, EngineStatus::downloading(base + on_disk, total));
    };
    auto main_result =
        download_model_file(main_path.parent_path(), files.main, on_progress, limits);
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - started);
    if (engine.host.record_event) {
        engine.host.record_event(
            "modele_local",
            nlohmann::ordered_json{
                {"issue", main_result ? "telecharge" : "echec"},
                {"duree", duration_bucket(static_cast<std::uint64_t>(seconds.count()))}});
    }
    // The event above was recorded first, so a failed download is reported too.
    if (!main_result) return main_result;
    if (module_needed) {
        base = files.main.size;
        auto module_result =
            download_model_file(module_path->parent_path(), files.module, on_progress, limits);
        // A failed module is only logged, since the model can be used without it.
        if (!module_result)
            log::log_line("Module de dictée non téléchargé : " + module_result.error());
    }
    return {};
}

}  // namespace lumova::llm
