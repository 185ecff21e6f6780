#pragma once
// Helpers for tests that run the real shell under an X server: pump the GTK loop until something
// holds, and run page script in a window's web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lumova::test {

// Runs the default main context until `done` holds or `limit` passes; true when it held.
inline bool pump_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) {
            g_usleep(500);
        }
    }
    return true;
}

inline void pump_for(std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    pump_until([&] { return std::chrono::steady_clock::now() > end; }, span * 2);
}

struct ScriptResult {
    bool done = false;
    std::optional<nlohmann::json> value;
    std::string error;
};

// Runs `body` as the body of an async function in the page (so it may `await`) and returns its
// result as JSON; nullopt when it threw or did not finish in time (the error is printed).
inline std::optional<nlohmann::json> run_js(
    WebKitWebView* view, const std::string& body,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // Left allocated when the script never ends: its callback may still come.
    auto* owned = new ScriptResult;
    ScriptResult& result = *owned;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<ScriptResult*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, &error);
            if (!value) {
                r->error = error ? error->message : "échec";
                g_clear_error(&error);
            } else {
                if (jsc_value_is_undefined(value)) {
                    r->value = nlohmann::json();
                } else {
                    char* text = jsc_value_to_json(value, 0);
                    r->value =
                        text ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json();
                    g_free(text);
                }
                g_object_unref(value);
            }
            r->done = true;
        },
        owned);
    if (!pump_until([&] { return result.done; }, limit)) {
        std::fprintf(stderr, "script sans fin : %s\n", body.c_str());
        // Kept where the leak check sees it: the callback may come, or never.
        static auto* abandoned = new std::vector<ScriptResult*>;
        abandoned->push_back(owned);
        return std::nullopt;
    }
    std::unique_ptr<ScriptResult> done(owned);
    if (!result.value) {
        std::fprintf(stderr, "script en échec : %s\n", result.error.c_str());
    }
    return result.value;
}

// Collects in `window.__policyViolations`, from the start of every later document of `view`,
// what the content policy refused (a page loading or running anything outside its origin).
inline void watch_policy_violations_from_start(WebKitWebView* view) {
    const char* source =
        "window.__policyViolations = window.__policyViolations || [];"
        "document.addEventListener('securitypolicyviolation',"
        " e => window.__policyViolations.push(e.violatedDirective + ' ' + e.blockedURI));";
    auto* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
    webkit_user_script_unref(script);
}

}  // namespace lumova::test
