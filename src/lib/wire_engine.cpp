/*
 * Registers the Engine as the App's state and gives it a host whose calls lead back into the
 * shell. The App owns the Engine and the Engine its host, so the host links back weakly and locks
 * the shell for each call. engine_wiring_hooks supplies the program's hooks, engine_host wraps
 * them or puts defaults in their place, and wire_engine registers the result. The start, ensure
 * and stop functions look the Engine up at each call, so they have an effect once wire_engine has
 * run.
 */
#include "lib/wire_engine.hpp"

#include "lib/wire_telemetry.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "llm/server/server.hpp"
#include "log/log.hpp"
#include "os/popup.hpp"
#include "telemetry/record.hpp"
#include "util/page_names.hpp"

namespace lumova::lib {

namespace {

// Holds the shell weakly: the Engine lives in the shell's own state.
class WeakAppEventSink final : public util::EventSink {
public:
    explicit WeakAppEventSink(std::weak_ptr<shell::AppImpl> impl) : impl_(std::move(impl)) {}
    void emit(std::string event, nlohmann::ordered_json payload) override {
        // Events sent after the shell has gone are dropped.
        if (auto impl = impl_.lock()) shell::App(impl).emit(std::move(event), std::move(payload));
    }
    void emit_to(std::string label, std::string event, nlohmann::ordered_json payload) override {
        // A window that does not exist (a hidden bar never built) simply receives nothing.
        auto impl = impl_.lock();
        if (!impl) return;
        // The bar has its own delivery path through os; the other labels go straight to the App's
        // windows.
        if (label == util::names::popup_window)
            os::emit_to_bar(shell::App(impl), std::move(event), std::move(payload));
        else
            shell::App(impl).emit_to(std::move(label), std::move(event), std::move(payload));
    }

private:
    std::weak_ptr<shell::AppImpl> impl_;
};

// For hooks without a result: what f returns is dropped, and once the shell has gone the call does
// nothing.
template <class F>
auto with_app(std::weak_ptr<shell::AppImpl> weak, F f) {
    return [weak = std::move(weak), f = std::move(f)](auto&&... args) {
        if (auto impl = weak.lock()) {
            shell::App app(impl);
            f(app, std::forward<decltype(args)>(args)...);
        }
    };
}

}  // namespace

std::shared_ptr<util::EventSink> app_event_sink(const shell::App& app) {
    return std::make_shared<WeakAppEventSink>(app.impl());
}

llm::EngineHost engine_host(const shell::App& app, EngineWiringHooks hooks) {
    const std::weak_ptr<shell::AppImpl> weak = app.impl();
    llm::EngineHost h;
    h.events = app_event_sink(app);
    // Keeps a shell that is gone apart from a hidden bar: the first gives nullopt, not false.
    h.popup_visible = [weak]() -> std::optional<bool> {
        auto impl = weak.lock();
        if (!impl) return std::nullopt;
        return shell::App(impl).window(util::names::popup_window).is_visible();
    };
    // The one hook without a default: when it is empty, the host's field is left as EngineHost
    // sets it up.
    if (hooks.show_toast) h.show_toast = with_app(weak, hooks.show_toast);
    if (hooks.record_event)
        h.record_event = with_app(
            weak, [f = hooks.record_event](shell::App& a, std::string_view e,
                                           nlohmann::ordered_json p) { f(a, e, std::move(p)); });
    else
        h.record_event = [](std::string_view, nlohmann::ordered_json) {};
    if (hooks.record_error_event)
        h.record_error_event = with_app(weak, hooks.record_error_event);
    else
        h.record_error_event = [](std::string_view area, std::string_view detail) {
            // Area "audio" with detail "absent" is logged as "erreur audio/absent".
            log::log_line("erreur " + std::string(area) + "/" + std::string(detail));
        };
    if (hooks.account_refresh_debounced)
        h.account_refresh_debounced = with_app(weak, hooks.account_refresh_debounced);
    else
        h.account_refresh_debounced = [] {};
    return h;
}

std::shared_ptr<llm::Engine> wire_engine(shell::App& app, EngineWiringHooks hooks) {
    // A repeated call gives the Engine already registered, and its hooks argument goes unused.
    if (auto existing = app.state<llm::Engine>()) return existing;
    auto engine = std::make_shared<llm::Engine>(engine_host(app, std::move(hooks)));
    app.manage(engine);
    return engine;
}

void spawn_engine_start(shell::App& app) {
    if (auto e = app.state<llm::Engine>()) llm::spawn_engine_start(*e);
}

void ensure_local_engine(shell::App& app) {
    if (auto e = app.state<llm::Engine>()) llm::ensure_local_engine(*e);
}

bool stop_engine_server(shell::App& app) {
    // Without an Engine there is no server to stop, and the answer is false.
    if (auto e = app.state<llm::Engine>()) return llm::stop_engine_server(*e);
    return false;
}

double ensure_ram_gb() { return llm::ensure_ram_gb(); }

// account_refresh_debounced is left empty here, so engine_host replaces it with a no-op.
EngineWiringHooks engine_wiring_hooks() {
    EngineWiringHooks h;
    // The engine sends the toast's event first.
    h.show_toast = [](shell::App& app) { os::show_popup_drawn(app, os::PopupMode::Toast); };
    h.record_event = [](shell::App&, std::string_view event, nlohmann::ordered_json p) {
        telemetry::record_event(std::string(event), std::move(p));
    };
    // The views are copied into strings because the record function takes std::string.
    h.record_error_event = [](shell::App& app, std::string_view area, std::string_view detail) {
        record_error_event(app, std::string(area), std::string(detail));
    };
    return h;
}

}  // namespace lumova::lib
