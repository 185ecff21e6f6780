// The page bridge: calls from the pages (script messages with a reply) and everything that goes
// page-ward (events, channel messages), in order, through one queue per document.
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "log/log.hpp"
#include "shell/app_impl.hpp"
#include "shell/bridge_script.hpp"
#include "shell/clipboard_read.hpp"
#include "shell/gui_thread.hpp"
#include "shell/permissions.hpp"
#include "util/encoding.hpp"
#include "util/runtime.hpp"

namespace lumova::shell {

namespace {

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Once per document, so a frame that keeps trying cannot flood the log.
void log_refusal(ViewState& vs, std::string_view what) {
    if (std::exchange(vs.refusal_logged, true)) {
        return;
    }
    log::log_line(refusal_log_line(what, vs.label));
}

}  // namespace

struct Reply::State {
    std::weak_ptr<AppImpl> app;
    std::string label;
    std::string token;
    std::string command;
    // GUI thread only; released by the answer, or by the destructor when none came.
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::atomic<bool> answered{false};

    ~State();
};

namespace {

// Sends the answer to the page (GUI thread). The page's bridge holds it back until every
// page-ward message sent before it has been delivered.
void deliver_reply(std::weak_ptr<AppImpl> weak, const std::string& label, const std::string& token,
                   WebKitScriptMessageReply* reply, JSCContext* js, bool ok, const Json& value) {
    std::uint64_t seq = 0;
    if (auto app = weak.lock()) {
        if (ViewState* vs = app->find(label); vs && vs->token == token) {
            app->flush(*vs);
            seq = vs->sent;
        }
    }
    Json answer = Json::object();
    answer["s"] = seq;
    answer["ok"] = ok;
    answer[ok ? "v" : "e"] = value;
    std::string text = dump(answer);
    JSCValue* js_text = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, js_text);
    g_object_unref(js_text);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
}

void answer(const std::shared_ptr<Reply::State>& state, bool ok, Json value) {
    if (!state || state->answered.exchange(true)) {
        return;
    }
    auto send = [state, ok](const Json& v) {
        WebKitScriptMessageReply* reply = std::exchange(state->reply, nullptr);
        JSCContext* js = std::exchange(state->js, nullptr);
        if (reply) {
            deliver_reply(state->app, state->label, state->token, reply, js, ok, v);
        }
    };
    // On the GUI thread with nothing posted before it, the answer cannot overtake anything:
    // sent now, without waiting for another main-loop turn.
    if (is_gui_thread() && gui_queue_idle()) {
        send(value);
        return;
    }
    post_to_gui([send, value = std::move(value)] { send(value); });
}

// A page's read goes through the bounded read, off the GUI thread; reads asked while one is out
// share its answer, so a page asking every second never piles them up behind a slow owner.
void read_text_for_page(const Reply& reply) {
    static std::mutex mutex;
    static std::vector<Reply> waiting;
    {
        std::lock_guard lock(mutex);
        waiting.push_back(reply);
        if (waiting.size() > 1) return;
    }
    util::spawn_blocking_detached([] {
        const auto text = read_selection(SelectionKind::Text);
        std::vector<Reply> answered;
        {
            std::lock_guard lock(mutex);
            answered.swap(waiting);
        }
        for (const auto& r : answered) r.resolve(text ? Json(*text) : Json(nullptr));
    });
}

}  // namespace

Reply::State::~State() {
    if (!reply) {
        return;
    }
    // Never answered: tell the page instead of leaving its promise pending.
    auto* r = reply;
    auto* j = js;
    std::string message = fmt::format("La commande {} n'a pas répondu.", command);
    post_to_gui([app = app, label = label, token = token, r, j, message] {
        deliver_reply(app, label, token, r, j, false, Json(message));
    });
}

void Reply::resolve(Json value) const { answer(state_, true, std::move(value)); }
void Reply::reject(std::string error) const { answer(state_, false, Json(std::move(error))); }
bool Reply::answered() const { return state_ && state_->answered.load(); }

namespace {

struct ChannelMessage {
    std::weak_ptr<AppImpl> app;
    std::string label;
    std::string token;
    std::string text;  // ["c", id, message], serialised by the sender
};

// Channel messages are many and small (a streamed answer sends thousands a second): they are
// serialised on the sender's thread and travel to the GUI thread in batches, one posted task
// taking every message sent until it runs. A message joins the batch already posted only while
// nothing else was posted since, so every posted piece of work still runs in call order.
struct Outbox {
    std::mutex mutex;
    std::shared_ptr<std::vector<ChannelMessage>> open;
    std::uint64_t posts_at_open = 0;
};

Outbox& outbox() {
    static Outbox* box = new Outbox;  // never destroyed: worker threads may send during exit
    return *box;
}

void deliver_batch(std::vector<ChannelMessage>& batch) {
    for (auto& m : batch) {
        auto impl = m.app.lock();
        if (!impl) {
            continue;
        }
        // A reloaded page never gets the old document's messages.
        if (ViewState* vs = impl->find(m.label); vs && vs->token == m.token) {
            impl->enqueue(*vs, std::move(m.text));
        }
    }
}

}  // namespace

void Channel::send(Json message) const {
    ChannelMessage m{app_, label_, token_, dump(Json::array({"c", id_, std::move(message)}))};
    Outbox& box = outbox();
    std::lock_guard lock(box.mutex);
    if (box.open && gui_posts() == box.posts_at_open) {
        box.open->push_back(std::move(m));
        return;
    }
    auto batch = std::make_shared<std::vector<ChannelMessage>>();
    batch->push_back(std::move(m));
    box.open = batch;
    post_to_gui([batch] {
        {
            Outbox& b = outbox();
            std::lock_guard taken(b.mutex);
            if (b.open == batch) {
                b.open.reset();
            }
        }
        deliver_batch(*batch);
    });
    box.posts_at_open = gui_posts();
}

App Invoke::app() const { return App(app_impl); }

std::optional<Channel> Invoke::channel(std::string_view key) const {
    if (!args.is_object()) {
        return std::nullopt;
    }
    auto it = args.find(key);
    if (it == args.end() || !it->is_object()) {
        return std::nullopt;
    }
    auto id = it->find("__lumovaChannel");
    if (id == it->end() || !id->is_number_unsigned()) {
        return std::nullopt;
    }
    return Channel(app_impl, label, token, id->get<std::uint64_t>());
}

void AppImpl::reset_document(ViewState& vs) {
    static std::atomic<std::uint64_t> documents{0};
    vs.token = std::to_string(++documents);
    vs.secret.clear();
    if (auto bytes = util::try_random_bytes(32)) {
        vs.secret = util::hex_encode(*bytes);
    } else {
        // No secret: the document's calls are all refused.
        log::log_line(
            fmt::format("Pont de la fenêtre « {} » sans clé : {}", vs.label, bytes.error()));
    }
    vs.secret_given = false;
    vs.refusal_logged = false;
    vs.sent = 0;
    vs.queued.clear();
    vs.listeners.clear();
}

void AppImpl::enqueue(ViewState& vs, std::string message) {
    vs.queued.push_back(std::move(message));
    if (vs.flush_scheduled) {
        return;
    }
    vs.flush_scheduled = true;
    // Batched: one script evaluation carries everything queued meanwhile.
    post_to_gui([weak = weak_from_this(), label = vs.label] {
        if (auto app = weak.lock()) {
            if (ViewState* v = app->find(label)) {
                app->flush(*v);
            }
        }
    });
}

void AppImpl::flush(ViewState& vs) {
    vs.flush_scheduled = false;
    if (vs.queued.empty() || !vs.view) {
        return;
    }
    std::size_t size = 64 + vs.secret.size();
    for (const auto& m : vs.queued) {
        size += m.size() + 1;
    }
    std::string script;
    script.reserve(size);
    script += "window.__LUMOVA_IN__&&window.__LUMOVA_IN__(";
    script += dump(Json(vs.secret));
    script += ",[";
    for (std::size_t i = 0; i < vs.queued.size(); ++i) {
        if (i) {
            script += ',';
        }
        script += vs.queued[i];
    }
    script += "]);";
    vs.sent += vs.queued.size();
    vs.queued.clear();
    webkit_web_view_evaluate_javascript(vs.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void AppImpl::emit_on_gui(std::optional<std::string_view> label, std::string_view event,
                          const Json& payload) {
    std::string message;
    for (auto& [l, vs] : views) {
        if (vs->kind != WindowKind::App || (label && l != *label) || vs->token.empty()) {
            continue;
        }
        auto it = vs->listeners.find(event);
        if (it == vs->listeners.end() || it->second.empty()) {
            continue;
        }
        if (message.empty()) {
            message = dump(Json::array({"e", std::string(event), payload}));
        }
        enqueue(*vs, message);
    }
}

namespace {

// The shell's own operations that the pages use; everything else that the permission set grants
// is answered as not supported.
void run_builtin(AppImpl& app, ViewState& vs, const std::string& name, const Json& args,
                 const Reply& reply) {
    auto text_arg = [&](const char* key) -> std::optional<std::string> {
        if (args.is_object()) {
            auto it = args.find(key);
            if (it != args.end() && it->is_string()) {
                return it->get<std::string>();
            }
        }
        return std::nullopt;
    };
    auto id_arg = [&](const char* key) -> std::optional<std::uint64_t> {
        if (args.is_object()) {
            auto it = args.find(key);
            if (it != args.end() && it->is_number_unsigned()) {
                return it->get<std::uint64_t>();
            }
        }
        return std::nullopt;
    };
    if (name == "plugin:event|listen") {
        auto event = text_arg("event");
        auto handler = id_arg("handler");
        if (!event || !handler) {
            reply.reject("Arguments invalides pour plugin:event|listen.");
            return;
        }
        vs.listeners[*event].insert(*handler);
        reply.resolve(*handler);
    } else if (name == "plugin:event|unlisten") {
        auto event = text_arg("event");
        auto id = id_arg("eventId");
        if (!event || !id) {
            reply.reject("Arguments invalides pour plugin:event|unlisten.");
            return;
        }
        if (auto it = vs.listeners.find(*event); it != vs.listeners.end()) {
            it->second.erase(*id);
            if (it->second.empty()) {
                vs.listeners.erase(it);
            }
        }
        reply.resolve(nullptr);
    } else if (name == "plugin:app|version") {
        reply.resolve(app.context.package.version);
    } else if (name == "plugin:clipboard-manager|read_text") {
        read_text_for_page(reply);
    } else if (name == "plugin:clipboard-manager|write_text") {
        auto text = text_arg("text");
        if (!text) {
            reply.reject("Arguments invalides pour plugin:clipboard-manager|write_text.");
            return;
        }
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                               static_cast<gint>(text->size()));
        reply.resolve(nullptr);
    } else {
        reply.reject(fmt::format("Opération non prise en charge : {}", name));
    }
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* message_reply, gpointer data) {
    auto* vs = static_cast<ViewState*>(data);
    auto app = vs->app.lock();
    if (!app) {
        return FALSE;
    }
    auto state = std::make_shared<Reply::State>();
    state->app = app;
    state->label = vs->label;
    state->reply = webkit_script_message_reply_ref(message_reply);
    state->js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Reply reply(state);
    try {
        // Every call, application commands included, must come from an app window showing a
        // page of the app's own origin: the document that runs and the address the view is at.
        bool own_origin = vs->kind == WindowKind::App && vs->committed_app_origin &&
                          is_app_origin(webkit_web_view_get_uri(vs->view));
        if (!is_caller_trusted(app->context.permissions, vs->label, own_origin)) {
            log_refusal(*vs, "origine ou fenêtre non autorisée");
            reply.reject(refused_call_text);
            return TRUE;
        }
        std::string text;
        if (jsc_value_is_string(value)) {
            std::unique_ptr<char, GCharsDeleter> s(jsc_value_to_string(value));
            text = s.get();
        }
        Json message = Json::parse(text, nullptr, false);
        state->token = vs->token;
        // Every frame of the page sees the message handler; only the top frame's bridge script
        // holds the document's secret. It asks for it first thing at document start, before any
        // page script runs and so before any other frame exists: the first request after the
        // commit gets it, every later one is refused.
        if (message.is_object() && message.contains("hello")) {
            if (vs->secret_given || vs->secret.empty()) {
                log_refusal(*vs, "clé du document déjà remise");
                reply.reject(refused_call_text);
                return TRUE;
            }
            vs->secret_given = true;
            reply.resolve(vs->secret);
            return TRUE;
        }
        auto tok = message.is_object() ? message.find("tok") : message.end();
        if (!vs->secret_given || tok == message.end() || !tok->is_string() ||
            tok->get_ref<const std::string&>() != vs->secret) {
            // Refused without touching the document's listeners, queue or channels.
            log_refusal(*vs, "message sans la clé du document");
            reply.reject(refused_call_text);
            return TRUE;
        }
        if (!message.contains("cmd") || !message["cmd"].is_string()) {
            reply.reject("Appel illisible.");
            return TRUE;
        }
        const std::string token = vs->token;
        std::string command = message["cmd"].get<std::string>();
        state->command = command;
        Json args = message.contains("args") ? message["args"] : Json::object();

        if (command.starts_with(builtin_prefix)) {
            if (!is_operation_allowed(app->context.permissions, vs->label, own_origin, command)) {
                log::log_line(refusal_log_line("opération non accordée", vs->label));
                reply.reject(fmt::format("Opération non autorisée : {}", command));
                return TRUE;
            }
            run_builtin(*app, *vs, command, args, reply);
            return TRUE;
        }
        Invoke call{app, command, std::move(args), vs->label, token, reply};
        bool handled = app->config.command_handler && app->config.command_handler(call);
        if (!handled) {
            reply.reject(fmt::format("Commande introuvable : {}", command));
        }
    } catch (const std::exception& e) {
        reply.reject(fmt::format("Erreur interne : {}", e.what()));
    } catch (...) {
        reply.reject("Erreur interne.");
    }
    return TRUE;
}

}  // namespace

void AppImpl::attach_bridge(ViewState& vs) {
    vs.content = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    webkit_user_content_manager_register_script_message_handler_with_reply(
        vs.content.get(), bridge_handler_name, nullptr);
    g_signal_connect(
        vs.content.get(),
        fmt::format("script-message-with-reply-received::{}", bridge_handler_name).c_str(),
        G_CALLBACK(on_script_message), &vs);
    std::string source = bridge_script(vs.label, context.package.version);
    const gchar* allow[] = {"lumova://localhost/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(vs.content.get(), script);
    webkit_user_script_unref(script);
}

}  // namespace lumova::shell
