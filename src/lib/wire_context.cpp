/*
 * Ties the reading of the profile's sites to the running App. A started refresh hands its site
 * list to the blocking pool, where run_reading finds the Engine, assembles the services and runs
 * the reading. The delayed and the immediate refresh both take their hooks from the App at the
 * moment of the call.
 */
#include "lib/wire_context.hpp"

#include "context/reading_state.hpp"
#include "context/refresh.hpp"
#include "context_site/hidden_reader.hpp"
#include "context_site/sheet_writer.hpp"
#include "lib/wire_connectivity.hpp"
#include "lib/wire_engine.hpp"
#include "llm/engine/engine.hpp"
#include "settings/settings.hpp"
#include "util/runtime.hpp"

namespace lumova::lib {
namespace {

void run_reading(const std::weak_ptr<shell::AppImpl>& weak,
                 const std::shared_ptr<util::EventSink>& events,
                 const std::vector<std::string>& sites) {
    // impl and engine stay held until this function returns, which keeps the raw engine pointer in
    // services valid for the whole reading.
    auto impl = weak.lock();
    std::shared_ptr<llm::Engine> engine = impl ? shell::App(impl).state<llm::Engine>() : nullptr;
    if (!engine) {
        // This early return never reaches site_reading_task, so the reading is ended and the
        // change announced here.
        context::end_context_reading();
        context::emit_context_changed(events.get());
        return;
    }
    context::SheetServices services;
    services.engine = engine.get();
    services.events = events;
    services.offline = offline_check(shell::App(impl));
    services.select.start_probe = connectivity_probe(shell::App(impl));
    // Captures the weak link, not impl, so a stored copy of the hook cannot keep the shell alive.
    // With the App gone a page gives nullopt.
    services.gather.hidden = [weak, sites](const std::string& url) -> std::optional<std::string> {
        auto app = weak.lock();
        if (!app) return std::nullopt;
        return context::read_in_hidden_webview(shell::App(app), url, sites);
    };
    context::site_reading_task(sites, services);
}

}  // namespace

context::RefreshHooks refresh_hooks(const shell::App& app) {
    std::weak_ptr<shell::AppImpl> weak = app.impl();
    context::RefreshHooks h;
    // Loads the settings at each call instead of fixing the site list when the hooks are built.
    h.profile_sites = [] { return settings::load_settings().profile.sites; };
    h.events = app_event_sink(app);
    h.start_reading = [weak, events = h.events](std::vector<std::string> sites) {
        // The reading blocks on HTTP, the model and the hidden window: the blocking pool.
        util::spawn_blocking_detached(
            [weak, events, sites = std::move(sites)] { run_reading(weak, events, sites); });
    };
    return h;
}

void schedule_context_refresh(shell::App& app) {
    if (auto refresh = app.state<const context::RefreshHooks>())
        context::schedule_context_refresh(std::move(refresh));
}

void wire_context(commands::AssistantHooks& hooks) {
    hooks.site_reading = [] { return context::context_reading(); };
    hooks.site_reading_error = [] { return context::context_error(); };
    hooks.refresh_site_context = [](shell::App& app) {
        if (auto refresh = app.state<const context::RefreshHooks>())
            context::refresh_site_context(*refresh);
    };
}

}  // namespace lumova::lib
