/*
 * Fetches text or PNG bytes from the clipboard without letting a silent owner block the caller
 * forever. read_selection picks a route: read_own runs our own X conversion, while the GTK route
 * shares one Request per kind through `out`, which the GUI thread sends and a callback answers.
 * Readers wait on that Request against a bound that moves when it is sent. What a read tells of
 * the owner goes through the note_ functions, which keep the hung state and limit logging. The
 * change count and owner id let callers notice a new owner without reading the content.
 */
#include "shell/clipboard_read.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "log/log.hpp"
#include "shell/gui_thread.hpp"
#include "shell/x_selection.hpp"

namespace lumova::shell {

namespace {

using Clock = std::chrono::steady_clock;

struct Request {
    Clock::time_point asked;  // when the first reader wanted it
    std::mutex mutex;
    std::condition_variable changed_cv;
    // clipboard_read_limit after the GUI thread sent it: the owner's time, not our loop's.
    std::optional<Clock::time_point> deadline;
    bool answered = false;
    bool in_time = false;  // GTK gives up on a silent owner long after us, with no value
    std::optional<std::string> value;

    void sent() {
        {
            std::lock_guard lock(mutex);
            deadline = Clock::now() + clipboard_read_limit;
        }
        // Waiters sleep to the old bound and must recompute it: asked at 0 ms they would wait
        // until 2000, but a send at 300 moves the bound to 1300.
        changed_cv.notify_all();
    }
    void answer(std::optional<std::string> v) {
        {
            std::lock_guard lock(mutex);
            answered = true;
            // Judged when the answer arrives, not when a reader wakes, so readers sharing the
            // request get the same verdict. Without a deadline this is false, which is why sent()
            // must run before the answer.
            in_time = deadline && Clock::now() <= *deadline;
            value = std::move(v);
        }
        changed_cv.notify_all();
    }
    // Under `mutex`: how long a reader waits, whether the request was sent yet or not.
    Clock::time_point bound_locked() const {
        return deadline ? *deadline : asked + clipboard_send_limit;
    }
    bool is_answered() {
        std::lock_guard lock(mutex);
        return answered;
    }
    Clock::time_point bound() {
        std::lock_guard lock(mutex);
        return bound_locked();
    }
};

std::mutex out_mutex;
std::shared_ptr<Request> out[2];  // the request of each kind not answered yet
std::atomic<bool> hung{false};
std::atomic<bool> hung_logged{false};
std::atomic<bool> too_large_logged{false};

std::size_t budget_of(SelectionKind kind) {
    return kind == SelectionKind::Text ? clipboard_text_budget : clipboard_picture_budget;
}

void note_answered() {
    hung = false;
    hung_logged = false;
    too_large_logged = false;
}

void note_hung() {
    hung = true;
    // exchange returns the former value, so of several threads only the one that flips the flag
    // logs; note_answered arms it again.
    if (!hung_logged.exchange(true))
        log::log_line(
            "Presse-papiers : le programme qui le détient ne répond pas, lecture abandonnée");
}

void note_too_large() {
    hung = false;
    if (!too_large_logged.exchange(true))
        log::log_line("Presse-papiers : contenu trop gros, lecture abandonnée");
}

// On the GUI thread with the selection ours, GTK answers from memory; a conversion of our own
// would wait for this very thread.
bool through_gtk() {
    if (!x_selection_available()) return true;
    if (!is_gui_thread()) return false;
    return gdk_selection_owner_get_for_display(gdk_display_get_default(),
                                               GDK_SELECTION_CLIPBOARD) != nullptr;
}

std::optional<std::string> read_own(SelectionKind kind, const SelectionCheck& keep_going) {
    XRead read = kind == SelectionKind::Text
                     ? x_read_text(clipboard_text_budget)
                     : x_read_target("image/png", clipboard_picture_budget, keep_going);
    switch (read.outcome) {
        case XReadOutcome::Ok:
            note_answered();
            return std::move(read.bytes);
        case XReadOutcome::Hung:
            note_hung();
            return std::nullopt;
        case XReadOutcome::OverBudget:
            note_too_large();
            return std::nullopt;
        case XReadOutcome::Empty:
        case XReadOutcome::Unavailable:
            // An empty or unavailable selection is not a silent owner, so it clears the hung state
            // like a successful read.
            note_answered();
            return std::nullopt;
    }
    return std::nullopt;
}

std::atomic<std::uint64_t> gtk_owner_changes{0};
std::atomic<bool> gtk_owner_watched{false};

void finish(SelectionKind kind, const std::shared_ptr<Request>& request,
            std::optional<std::string> value) {
    {
        // The slot is emptied before the answer is published, so a reader woken by it that reads
        // again starts a new request instead of joining this finished one.
        std::lock_guard lock(out_mutex);
        auto& slot = out[static_cast<int>(kind)];
        if (slot == request) slot.reset();
    }
    request->answer(std::move(value));
}

// Runs on the GUI thread. The callback may come long after the reader gave up.
void start_request(SelectionKind kind, std::shared_ptr<Request> request) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Set before GTK is asked, since the callback may run inside the request call itself and
    // answer() needs a deadline to count as in time.
    request->sent();
    // GTK carries only a raw pointer, so a heap copy of the shared_ptr keeps the Request alive
    // after the readers have left; the callback's unique_ptr frees that copy.
    auto* held = new std::shared_ptr<Request>(std::move(request));
    if (kind == SelectionKind::Text) {
        gtk_clipboard_request_text(
            clipboard,
            [](GtkClipboard*, const gchar* text, gpointer data) {
                std::unique_ptr<std::shared_ptr<Request>> r(
                    static_cast<std::shared_ptr<Request>*>(data));
                finish(SelectionKind::Text, *r,
                       text ? std::optional<std::string>(text) : std::nullopt);
            },
            held);
        return;
    }
    gtk_clipboard_request_contents(
        clipboard, gdk_atom_intern_static_string("image/png"),
        [](GtkClipboard*, GtkSelectionData* data, gpointer user) {
            std::unique_ptr<std::shared_ptr<Request>> r(
                static_cast<std::shared_ptr<Request>*>(user));
            std::optional<std::string> bytes;
            gint length = 0;
            const guchar* raw =
                data ? gtk_selection_data_get_data_with_length(data, &length) : nullptr;
            if (raw && length > 0)
                bytes.emplace(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length));
            finish(SelectionKind::Png, *r, std::move(bytes));
        },
        held);
}

// The GUI thread's wait: its loop turns (events, pages, timers) until the answer or the bound,
// which moves once a request made elsewhere is sent.
void turn_loop_until(Request& request) {
    struct Wake {
        bool fired = false;
    };
    while (!request.is_answered()) {
        const auto bound = request.bound();
        // Rounded up, so a remaining 0.4 ms waits 1 ms instead of counting as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(bound - Clock::now());
        if (left.count() <= 0) return;
        Wake wake;
        const guint timer = g_timeout_add(
            static_cast<guint>(left.count()),
            [](gpointer data) -> gboolean {
                static_cast<Wake*>(data)->fired = true;
                return G_SOURCE_REMOVE;
            },
            &wake);
        // A moved bound ends this inner loop so that a new timer is set for it. The timer also
        // wakes the blocking iteration when no other event comes.
        while (!request.is_answered() && !wake.fired && request.bound() == bound)
            g_main_context_iteration(nullptr, TRUE);
        // The timer points at wake on this stack frame, so it must go before wake does; one that
        // fired has already removed itself.
        if (!wake.fired) g_source_remove(timer);
    }
}

}  // namespace

std::optional<std::string> read_selection(SelectionKind kind, const SelectionCheck& keep_going) {
    if (!through_gtk()) return read_own(kind, keep_going);
    std::shared_ptr<Request> request;
    bool fresh = false;
    {
        std::lock_guard lock(out_mutex);
        auto& slot = out[static_cast<int>(kind)];
        if (!slot) {
            slot = std::make_shared<Request>();
            slot->asked = Clock::now();
            fresh = true;
        }
        request = slot;
    }
    if (fresh) {
        if (is_gui_thread())
            start_request(kind, request);
        else
            post_to_gui([kind, request] { start_request(kind, request); });
    }
    if (is_gui_thread()) turn_loop_until(*request);
    std::unique_lock lock(request->mutex);
    // On the GUI thread the loop above has already reached an answer or the bound, so this does
    // not sleep there. Elsewhere the bound is recomputed after each wake, because sent() moves it.
    while (!request->answered) {
        const auto bound = request->bound_locked();
        if (Clock::now() >= bound) break;
        request->changed_cv.wait_until(lock, bound);
    }
    if (request->answered && request->in_time) {
        // Copied, not moved, as other readers may share this request. The lock is dropped before
        // keep_going runs the caller's code.
        auto value = request->value;
        lock.unlock();
        if (value && (value->size() > budget_of(kind) || (keep_going && !keep_going(*value)))) {
            note_too_large();
            return std::nullopt;
        }
        note_answered();
        return value;
    }
    // Not sent yet: our own loop was busy, which says nothing of the owner.
    if (!request->deadline) return std::nullopt;
    lock.unlock();
    note_hung();
    return std::nullopt;
}

bool clipboard_owner_hung() { return hung.load(); }

// Without the X connection, the first call queues the signal hook for the GUI thread, and calls
// give nothing until that has run. Counting then starts from 0, so only a difference between two
// values has a meaning.
std::optional<std::uint64_t> clipboard_change_count() {
    if (x_selection_available()) return x_selection_changes();
    static std::once_flag hooked;
    std::call_once(hooked, [] {
        post_to_gui([] {
            // The clipboard object lives as long as the display: the handler is never removed.
            g_signal_connect(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "owner-change",
                             G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer) {
                                 gtk_owner_changes.fetch_add(1);
                             }),
                             nullptr);
            gtk_owner_watched = true;
        });
    });
    if (!gtk_owner_watched.load()) return std::nullopt;
    return gtk_owner_changes.load();
}

std::optional<std::uint64_t> clipboard_owner_id() {
    if (x_selection_available()) return x_selection_owner();
    return std::nullopt;
}

}  // namespace lumova::shell
