/*
 * Reads, offers and captures clipboard content through a portal session, with the bytes passing
 * over file descriptors the portal hands out. A capture keeps the current text, subscribes to
 * owner changes, sends Ctrl+C until another owner shows up, reads files or text, then offers the
 * kept text again. An offer merely declares types: the bytes leave later, when a SelectionTransfer
 * signal reaches the transfer server, which copies them from its ClipboardOffer under that offer's
 * mutex. Descriptors are non-blocking and polled against a deadline, so an application that stalls
 * cannot hold a thread for good.
 */
#include "os/selection.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "log/log.hpp"
#include "os/portal/shortcuts.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::os {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using portal::PortalSession;

// Clamped at 0 because poll takes a negative timeout as "wait without end". Fractions are cut off,
// so 0.9 ms left counts as 0.
int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads the descriptor to its end within the deadline and the byte limit; closes it.
ClipboardRead read_fd(int fd, Clock::time_point deadline, std::size_t max_bytes) {
    ClipboardRead out;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::string data;
    char buf[65536];
    while (true) {
        // With no time left, poll still runs with 0 and reports data that is already waiting. A
        // writer that keeps the pipe full is therefore stopped by the byte limit rather than by
        // the deadline.
        pollfd p{fd, POLLIN, 0};
        int left = remaining_ms(deadline);
        int r = ::poll(&p, 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) {
            out.timed_out = true;
            ::close(fd);
            return out;
        }
        if (r < 0) break;
        auto n = ::read(fd, buf, sizeof buf);
        // Nothing is lost on either error: the loop polls again, with the time left worked out
        // afresh from the same deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) {
            ::close(fd);
            return out;
        }
        // Zero bytes means that every writer has closed its end, the one normal way to a complete
        // text.
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        // Checked after the append, so data may exceed the limit by up to one buffer (64 KiB)
        // before the read is given up. The partial text is dropped, not cut to size, and timed_out
        // stays false.
        if (data.size() > max_bytes) {
            ::close(fd);
            return out;
        }
    }
    ::close(fd);
    // An empty or non-UTF-8 answer counts as no text, so callers can rely on a present text being
    // non-empty and valid.
    if (!data.empty() && util::is_valid_utf8(data)) out.text = std::move(data);
    return out;
}

// Writing to a pipe whose reader has closed raises SIGPIPE, which ends the process by default.
// Ignored, the write fails with EPIPE and write_fd returns false. The setting covers the whole
// process and is made once.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// Writes everything without blocking past the deadline; closes the descriptor.
bool write_fd(int fd, const std::string& bytes, Clock::time_point deadline) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A pipe may take part of the bytes, so done marks where the next write resumes. Empty bytes
    // skip the loop and succeed: the reader just sees the end.
    std::size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            int left = remaining_ms(deadline);
            // The deadline is looked at when the pipe is full, not after each write, so a reader
            // that keeps up is not cut off.
            int r = left == 0 ? 0 : ::poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            // A poll that reports an error or hang-up without POLLOUT is a failure too; going
            // round again would spin on it.
            if (r <= 0 || !(p.revents & POLLOUT)) {
                ok = false;  // the limit passed, or the reader went away
                break;
            }
            continue;
        }
        ok = false;  // an error, or a write that took no byte
        break;
    }
    ::close(fd);
    return ok;
}

// Signals of one member of the Clipboard interface, queued for a waiting thread.
struct SignalQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<portal::Variant> items;
    bool ended = false;
};

// Turns signals delivered by callback into a queue that one thread can wait on with a deadline.
// The callbacks share ownership of the queue, not of the Subscription, so one still running while
// the object is destroyed has a valid queue to write to.
class Subscription {
public:
    Subscription(std::shared_ptr<portal::PortalClient> client, const char* member)
        : client_(std::move(client)), queue_(std::make_shared<SignalQueue>()) {
        auto q = queue_;
        auto id = client_->subscribe(
            portal::portal_object_path, portal::clipboard_interface, member, [q](GVariant* params) {
                std::lock_guard lock(q->mutex);
                // take_variant is handed a reference of its own, since the callback's params are
                // borrowed and the item outlives the call.
                q->items.push_back(portal::take_variant(g_variant_ref(params)));
                q->cv.notify_all();
            });
        // On failure both ids stay 0, which the destructor reads as nothing to undo. The caller
        // must look at error() before waiting.
        if (!id) {
            error_ = id.error();
            return;
        }
        id_ = *id;
        lost_ = client_->on_lost([q](const std::string&) {
            std::lock_guard lock(q->mutex);
            q->ended = true;
            q->cv.notify_all();
        });
        // The connection may have gone before on_lost was registered, in which case no callback
        // may come; without this check a waiter would sit out its whole deadline.
        if (!client_->alive()) {
            std::lock_guard lock(q->mutex);
            q->ended = true;
        }
    }
    ~Subscription() {
        if (id_) client_->unsubscribe(id_);
        if (lost_) client_->remove_on_lost(lost_);
    }
    const std::optional<std::string>& error() const { return error_; }
    // The next signal before the deadline; none when it passed or the subscription ended.
    std::optional<portal::Variant> next(Clock::time_point deadline, bool* ended) {
        std::unique_lock lock(queue_->mutex);
        // The predicate is tested before sleeping, so a signal queued between construction and
        // this call is returned at once.
        queue_->cv.wait_until(lock, deadline,
                              [&] { return !queue_->items.empty() || queue_->ended; });
        // Queued signals come out before the end is reported, so those received before the
        // connection was lost are still seen.
        if (!queue_->items.empty()) {
            auto v = queue_->items.front();
            queue_->items.pop_front();
            return v;
        }
        *ended = queue_->ended;
        return std::nullopt;
    }

private:
    std::shared_ptr<portal::PortalClient> client_;
    std::shared_ptr<SignalQueue> queue_;
    unsigned id_ = 0;
    unsigned lost_ = 0;
    std::optional<std::string> error_;
};

}  // namespace

ReadLimits& read_limits() {
    static ReadLimits limits;
    return limits;
}

std::chrono::milliseconds& transfer_write_limit() {
    static std::chrono::milliseconds limit{5000};
    return limit;
}

ClipboardRead portal_clipboard_read(const PortalSession& session, std::string_view mime,
                                    std::optional<std::chrono::milliseconds> limit) {
    // The caller's limit can shorten the general one but not extend it: 400 ms against 3000 ms
    // gives 400, while 5000 ms gives 3000.
    auto bound = read_limits().time;
    if (limit && *limit < bound) bound = *limit;
    // One deadline covers both the portal call and the pipe: a call that takes 300 ms of a 400 ms
    // limit leaves about 100 ms for reading.
    const auto deadline = Clock::now() + bound;
    portal::Fds fds;
    auto reply = session.client->call_fds(
        portal::clipboard_interface, "SelectionRead",
        g_variant_new("(os)", session.session.c_str(), std::string(mime).c_str()), "(h)", {}, &fds,
        std::max(1, remaining_ms(deadline)));
    if (!reply) {
        // Received descriptors belong to this function, so they are closed on the failure path as
        // well.
        for (int fd : fds.fds) ::close(fd);
        return {};
    }
    // An "h" value is an index into the descriptors sent with the message, not a descriptor. The
    // one it points to is kept and the others are closed; an index out of range leaves fd at -1
    // and gives no text.
    gint32 index = -1;
    g_variant_get(reply->get(), "(h)", &index);
    int fd = -1;
    for (std::size_t i = 0; i < fds.fds.size(); ++i) {
        if (static_cast<gint32>(i) == index)
            fd = fds.fds[i];
        else
            ::close(fds.fds[i]);
    }
    if (fd < 0) return {};
    return read_fd(fd, deadline, read_limits().bytes);
}

ClipboardRead portal_clipboard_read_text(const PortalSession& session) {
    for (auto mime : text_mime_types) {
        auto r = portal_clipboard_read(session, mime);
        // Stopping at a timeout keeps a silent owner from costing the limit once per type, 9 s
        // instead of 3 s with the defaults. A type that is merely missing, empty or invalid lets
        // the next one be tried.
        if (r.text || r.timed_out) return r;
    }
    return {};
}

void portal_clipboard_write(const PortalSession& session, const std::string& text,
                            const std::optional<std::string>& html) {
    {
        // The offer is filled before the types are declared, because another application may ask
        // for the bytes as soon as SetSelection takes effect. The lock ends before the portal
        // call, so a transfer is not held up by it.
        std::lock_guard lock(session.offer->mutex);
        session.offer->text = text;
        session.offer->html = html;
    }
    GVariantBuilder mimes;
    g_variant_builder_init(&mimes, G_VARIANT_TYPE("as"));
    // HTML is declared when there is some to serve; the text types follow in any case.
    if (html) g_variant_builder_add(&mimes, "s", "text/html");
    for (auto mime : text_mime_types) g_variant_builder_add(&mimes, "s", std::string(mime).c_str());
    GVariantBuilder opts;
    g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&opts, "{sv}", "mime_types", g_variant_builder_end(&mimes));
    (void)session.client->call(portal::clipboard_interface, "SetSelection",
                               g_variant_new("(oa{sv})", session.session.c_str(), &opts), "()");
}

void start_selection_transfer_server(portal::ClipboardProxy proxy, std::string session_path,
                                     std::shared_ptr<portal::ClipboardOffer> offer,
                                     std::shared_ptr<std::atomic<bool>> closed) {
    // Must come before the first transfer: a paste target that closes its pipe early would
    // otherwise end the process.
    ignore_sigpipe();
    struct Server {
        // Weak: the connection holds the server through its subscription, so a strong hold
        // here would keep the client alive by itself.
        std::weak_ptr<portal::PortalClient> client;
        std::string path;
        std::shared_ptr<portal::ClipboardOffer> offer;
        util::SerialQueue queue;
        std::atomic<bool> ended{false};
        std::atomic<unsigned> transfer_id{0}, closed_id{0};
    };
    // The subscription's callback owns the Server, while the Server, serve and end hold weak
    // references back. That breaks the cycle client, subscription, server, client, and a queued
    // transfer that finds the server or client gone does nothing.
    auto server = std::make_shared<Server>();
    server->client = proxy.client;
    server->path = session_path;
    server->offer = std::move(offer);
    (void)closed;  // a caller's mark does not stop us: our session's pastes are still ours
    std::weak_ptr<Server> weak = server;
    auto serve = [weak](std::uint32_t serial, std::string mime) {
        auto s = weak.lock();
        if (!s || s->ended) return;
        std::string bytes;
        {
            std::lock_guard lock(s->offer->mutex);
            // Copied under the lock at transfer time, so a paste gets the latest offer and a slow
            // reader does not block a new one. Any type but HTML gets the plain text, as does HTML
            // when none was offered.
            bytes = mime == "text/html" && s->offer->html ? *s->offer->html : s->offer->text;
        }
        auto client = s->client.lock();
        if (!client) return;
        // Stays false unless all the bytes were written; a refused call, a bad index and a timeout
        // are all reported to the portal as a failed transfer.
        bool success = false;
        portal::Fds fds;
        auto reply =
            client->call_fds(portal::clipboard_interface, "SelectionWrite",
                                g_variant_new("(ou)", s->path.c_str(), serial), "(h)", {}, &fds);
        if (reply) {
            gint32 index = -1;
            g_variant_get(reply->get(), "(h)", &index);
            int fd = -1;
            for (std::size_t i = 0; i < fds.fds.size(); ++i) {
                if (static_cast<gint32>(i) == index)
                    fd = fds.fds[i];
                else
                    ::close(fds.fds[i]);
            }
            if (fd >= 0) success = write_fd(fd, bytes, Clock::now() + transfer_write_limit());
        } else {
            for (int fd : fds.fds) ::close(fd);
        }
        (void)client->call(portal::clipboard_interface, "SelectionWriteDone",
                              g_variant_new("(oub)", s->path.c_str(), serial, success), "()");
    };
    // The server lives as long as its subscription: the callback holds it.
    auto id = proxy.client->subscribe(
        portal::portal_object_path, portal::clipboard_interface, "SelectionTransfer",
        [server, serve](GVariant* params) {
            if (server->ended || !g_variant_is_of_type(params, G_VARIANT_TYPE("(osu)"))) return;
            // The "&" formats borrow both strings from params, so the type is copied into the task
            // posted below, which may run after params is freed.
            const gchar *handle = nullptr, *mime = nullptr;
            guint32 serial = 0;
            g_variant_get(params, "(&o&su)", &handle, &mime, &serial);
            // Another session's paste is its own server's to answer.
            if (server->path != handle) return;
            // Posted rather than served here: a write may wait up to transfer_write_limit (5 s),
            // which would hold up the delivery of other signals.
            server->queue.post([serve, serial, m = std::string(mime)] { serve(serial, m); });
        });
    if (!id) return;
    server->transfer_id = *id;
    auto end = [weak] {
        auto s = weak.lock();
        // Both a closed session and a lost connection lead here; the exchange lets the first one
        // do the work and turns the other into a no-op.
        if (!s || s->ended.exchange(true)) return;
        auto c = s->client.lock();
        if (!c) return;  // gone, and its subscriptions with it
        unsigned t = s->transfer_id.load(), cl = s->closed_id.load();
        // Unsubscribing drops the callback that holds the server: not from inside it.
        util::spawn([c, t, cl] {
            c->unsubscribe(t);
            if (cl) c->unsubscribe(cl);
        });
    };
    auto closed_id = proxy.client->subscribe(session_path, portal::session_interface, "Closed",
                                             [end](GVariant*) { end(); });
    if (closed_id) server->closed_id = *closed_id;
    proxy.client->on_lost([end](const std::string&) { end(); });
}

std::optional<std::vector<std::string>> parse_file_list(const shell::App& app,
                                                        const std::string& text) {
    // An App over no shell (a unit test's) manages nothing.
    auto hooks = app.state<const FileListHooks>();
    if (!hooks || !hooks->parse) return std::nullopt;
    return hooks->parse(text);
}

// After each Ctrl+C the capture waits the next entry for a new owner, so the entries also set the
// number of attempts. Released keys give two attempts and at most 850 ms of waiting; otherwise
// there are three, after a 150 ms pause, and at most 2000 ms.
CaptureSchedule capture_schedule(bool keys_released) {
    if (keys_released) return {0ms, {350ms, 500ms}};
    return {150ms, {450ms, 700ms, 700ms}};
}

std::expected<std::optional<SelectionCapture>, std::string> read_selection_via_portal(
    const shell::App& app, const PortalSession& session, bool keys_released) {
    // Read before the first Ctrl+C, since the copy replaces it.
    std::optional<std::string> kept = portal_clipboard_read_text(session).text;
    // Subscribed before any key is sent; a fast application could otherwise change the owner
    // before anyone listens, and the copy would be missed.
    Subscription owner_changes(session.client, "SelectionOwnerChanged");
    if (owner_changes.error()) return std::unexpected(*owner_changes.error());
    const auto schedule = capture_schedule(keys_released);
    if (schedule.before.count() > 0) std::this_thread::sleep_for(schedule.before);
    bool copied = false;
    for (auto wait : schedule.waits) {
        if (auto sent = portal::send_ctrl_key(session, portal::keysym_c); !sent)
            return std::unexpected(sent.error().error);
        // Fixed once per attempt, so signals skipped below do not lengthen the wait.
        const auto deadline = Clock::now() + wait;
        while (!copied) {
            bool ended = false;
            auto signal = owner_changes.next(deadline, &ended);
            if (!signal) break;
            GVariant* params = signal->get();
            if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(oa{sv})"))) continue;
            GVariant* options = g_variant_get_child_value(params, 1);
            gboolean ours = FALSE;
            bool has = g_variant_lookup(options, "session_is_owner", "b", &ours);
            g_variant_unref(options);
            // Our own offer also raises this signal and is no copy by the focused application.
            // When the option is absent, the change counts as a copy.
            if (has && ours) continue;
            copied = true;
        }
        if (copied) break;
    }
    if (!copied) {
        log::log_line(
            fmt::format("sélection : rien de copié après {} essais", schedule.waits.size()));
        // A successful result holding nothing: capture_selection retries on an error, not on an
        // empty selection. No new owner was seen, so there is nothing to put back.
        return std::optional<SelectionCapture>{};
    }
    std::optional<SelectionCapture> result;
    // File lists are tried first because a copied file may offer its paths as plain text too. A
    // list the parser refuses falls through to the text types.
    if (auto list = portal_clipboard_read(session, "text/uri-list", 400ms).text) {
        if (auto paths = parse_file_list(app, *list)) {
            result = SelectionCapture{SelectionCapture::Kind::Files, {}, {}, std::move(*paths)};
        }
    }
    if (!result) {
        if (auto text = portal_clipboard_read_text(session).text) {
            SelectionCapture c;
            c.text = std::move(*text);
            c.html = portal_clipboard_read(session, "text/html", 400ms).text;
            result = std::move(c);
        }
    }
    // The user's text goes back before the bar shows; only text, and only when some was kept.
    if (kept) portal_clipboard_write(session, *kept, std::nullopt);
    return result;
}

std::optional<SelectionCapture> capture_selection(shell::App& app) {
    // The flag is consumed: a release seen for this summon must not shorten the schedule of the
    // next one.
    const bool released = portal::keys_released().exchange(false);
    auto session = portal::ensure_portal_session(app);
    if (!session) {
        log::log_line(session.error());
        return std::nullopt;
    }
    auto first = read_selection_via_portal(app, **session, released);
    if (first) return *first;
    log::log_line(fmt::format("sélection : accès au clavier perdu ({}), rouvert", first.error()));
    (*session)->mark_closed();
    auto again = portal::ensure_portal_session(app);
    if (!again) {
        log::log_line(again.error());
        return std::nullopt;
    }
    // The release noted earlier belongs to the first attempt, so this one takes the longer
    // schedule with its initial pause.
    auto second = read_selection_via_portal(app, **again, false);
    if (second) return *second;
    return std::nullopt;
}

}  // namespace lumova::os
