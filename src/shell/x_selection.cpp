/*
 * Reads the X11 clipboard over a connection of its own, and counts how often its owner changes.
 * The free functions at the end fetch one shared object and pass the call on, or give a default
 * result when there is none. Each public method of that object takes the mutex and first works off
 * the events already waiting, so the count and owner are current. Reads then go through one
 * conversion routine, which asks the owner for a format, waits for its answer under deadlines, and
 * collects the data whole or in chunks.
 */
#include "shell/x_selection.hpp"

#include <gdk/gdk.h>
#include <poll.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "util/text.hpp"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>

namespace lumova::shell {

namespace {

using Clock = std::chrono::steady_clock;

// A window of ours for one transfer. An owner still sending to an abandoned transfer then
// writes to a window that is gone, never into the next transfer's property.
class TransferWindow {
public:
    // The property mask is set at creation, before any conversion is asked for, so no chunk's
    // arrival can go unnoticed. The window is never mapped; it only carries the property.
    explicit TransferWindow(Display* dpy) : dpy_(dpy) {
        XSetWindowAttributes attrs{};
        attrs.event_mask = PropertyChangeMask;
        window_ = XCreateWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, CopyFromParent,
                                InputOnly, CopyFromParent, CWEventMask, &attrs);
    }
    ~TransferWindow() {
        // The flush sends the request now, as no further call on this connection may come for a
        // long while.
        XDestroyWindow(dpy_, window_);
        XFlush(dpy_);
    }
    // A copy would destroy the same window twice.
    TransferWindow(const TransferWindow&) = delete;
    TransferWindow& operator=(const TransferWindow&) = delete;
    ::Window id() const { return window_; }

private:
    Display* dpy_;
    ::Window window_;
};

// Lets unique_ptr hold memory that Xlib allocated, which must go back through XFree on every
// return path.
struct XFreeDeleter {
    void operator()(unsigned char* p) const {
        if (p) XFree(p);
    }
};

class XClipboard {
public:
    // The first call decides for the whole process. A null is remembered too, so a display that
    // appears later is not noticed.
    static XClipboard* get() {
        static XClipboard* instance = [] {
            GdkDisplay* display = gdk_display_get_default();
            if (!display || !GDK_IS_X11_DISPLAY(display)) return static_cast<XClipboard*>(nullptr);
            Display* own = XOpenDisplay(nullptr);
            // Never closed: readers on any thread may use it until the process ends.
            return own ? new XClipboard(own) : nullptr;
        }();
        return instance;
    }

    // None means that changes can't be watched, which differs from 0, no change seen yet. Only
    // differences between two answers matter: one event adds one, whether the owner was set or
    // went away.
    std::optional<std::uint64_t> changes() {
        std::lock_guard lock(mutex_);
        if (!fixes_) return std::nullopt;
        drain();
        return changes_;
    }

    // The owner as the last event told it, without a round trip. A value of 0 means that nobody
    // owns the clipboard; none means that XFixes is not there to tell.
    std::optional<std::uint64_t> owner() {
        std::lock_guard lock(mutex_);
        if (!fixes_) return std::nullopt;
        drain();
        return owner_;
    }

    // Picks a text format from the owner's list, converts to it and hands out UTF-8 only. Holds
    // the mutex throughout, so a slow owner also delays other callers on other threads.
    XRead read_text(std::size_t budget) {
        std::lock_guard lock(mutex_);
        drain();
        if (XGetSelectionOwner(dpy_, clipboard_) == None) return {XReadOutcome::Empty, {}};
        // The targets first: a picture-only owner then costs one small answer.
        std::vector<Atom> order = {utf8_, text_plain_utf8_, XA_STRING};
        // Atoms take 4 bytes each on the wire, so 256 KiB leaves room for 65536 targets.
        XRead targets = convert(targets_, 256 * 1024, {});
        // An owner that did not answer this would likely cost a second full wait for the text.
        if (targets.outcome == XReadOutcome::Hung) return targets;
        // Stays in force when the owner refuses to list its targets or lists none: UTF-8 is then
        // simply tried.
        Atom chosen = utf8_;
        if (targets.outcome == XReadOutcome::Ok && !targets.bytes.empty()) {
            const auto* offered = reinterpret_cast<const Atom*>(targets.bytes.data());
            const std::size_t count = targets.bytes.size() / sizeof(Atom);
            chosen = None;
            // Our order decides, not the owner's: from an offer of STRING, UTF8_STRING the second
            // is taken.
            for (Atom want : order) {
                for (std::size_t i = 0; i < count && chosen == None; ++i)
                    if (offered[i] == want) chosen = want;
                if (chosen != None) break;
            }
            if (chosen == None) return {XReadOutcome::Empty, {}};
        }
        XRead text = convert(chosen, budget, {});
        if (text.outcome != XReadOutcome::Ok) return text;
        if (text.bytes.empty()) return {XReadOutcome::Empty, {}};
        // STRING is Latin-1, whose codes equal the first 256 code points, so each byte from 0x80
        // up becomes two. 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        if (chosen == XA_STRING) {
            std::string utf8;
            utf8.reserve(text.bytes.size());
            for (unsigned char c : text.bytes) {
                if (c < 0x80) {
                    utf8.push_back(static_cast<char>(c));
                } else {
                    utf8.push_back(static_cast<char>(0xC0 | (c >> 6)));
                    utf8.push_back(static_cast<char>(0x80 | (c & 0x3F)));
                }
            }
            // The budget holds for the result as well: with a budget of 1000, 600 bytes of 0xE9
            // pass the conversion but grow to 1200 here.
            if (utf8.size() > budget) return {XReadOutcome::OverBudget, {}};
            text.bytes = std::move(utf8);
        } else if (!util::is_valid_utf8(text.bytes)) {
            return {XReadOutcome::Empty, {}};
        }
        return text;
    }

    // Gives the bytes as the owner sent them, with no check of their content. keep_going runs
    // while the mutex is held, so it must not call back into the functions of this file.
    XRead read_target(std::string_view target, std::size_t budget,
                      const std::function<bool(std::string_view)>& keep_going) {
        std::lock_guard lock(mutex_);
        drain();
        if (XGetSelectionOwner(dpy_, clipboard_) == None) return {XReadOutcome::Empty, {}};
        const Atom atom = XInternAtom(dpy_, std::string(target).c_str(), False);
        return convert(atom, budget, keep_going);
    }

private:
    explicit XClipboard(Display* dpy) : dpy_(dpy) {
        clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
        targets_ = XInternAtom(dpy_, "TARGETS", False);
        incr_ = XInternAtom(dpy_, "INCR", False);
        utf8_ = XInternAtom(dpy_, "UTF8_STRING", False);
        text_plain_utf8_ = XInternAtom(dpy_, "text/plain;charset=utf-8", False);
        property_ = XInternAtom(dpy_, "LUMOVA_SELECTION", False);
        int error_base = 0;
        if (XFixesQueryExtension(dpy_, &fixes_event_, &error_base)) {
            int major = 1, minor = 0;
            if (XFixesQueryVersion(dpy_, &major, &minor) && major >= 1) {
                XSetWindowAttributes attrs{};
                watch_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), -10, -10, 1, 1, 0,
                                       CopyFromParent, InputOnly, CopyFromParent, 0, &attrs);
                // Selected before the owner is asked for below: a change between the two still
                // arrives as an event, so none is lost.
                XFixesSelectSelectionInput(dpy_, watch_, clipboard_,
                                           XFixesSetSelectionOwnerNotifyMask |
                                               XFixesSelectionWindowDestroyNotifyMask |
                                               XFixesSelectionClientCloseNotifyMask);
                fixes_ = true;
                owner_ = XGetSelectionOwner(dpy_, clipboard_);
            }
        }
        XFlush(dpy_);
    }

    // One event, counting owner changes on the way; false when none came before the deadline.
    bool next_event(XEvent* event, Clock::time_point deadline) {
        while (true) {
            // Looked at before polling, since Xlib may already have read events into its queue,
            // where the socket no longer shows them.
            if (XPending(dpy_) > 0) {
                XNextEvent(dpy_, event);
                if (fixes_ && event->type == fixes_event_ + XFixesSelectionNotify) {
                    count_change(*event);
                    continue;
                }
                return true;
            }
            // Rounded up, so that 0.4 ms left waits 1 ms instead of counting as expired.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(left));
            // An interrupted poll goes round again with the time left worked out anew.
            if (r < 0 && errno != EINTR) return false;
        }
    }

    // Counts what came in since the last look without waiting.
    void drain() {
        // Other events are dropped here; they can only be leftovers of finished transfers, as the
        // mutex keeps a running one out.
        XEvent event;
        while (XPending(dpy_) > 0) {
            XNextEvent(dpy_, &event);
            if (fixes_ && event.type == fixes_event_ + XFixesSelectionNotify) count_change(event);
        }
    }

    void count_change(const XEvent& event) {
        ++changes_;
        const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
        // The other two subtypes report that the owner's window or client is gone, so no owner
        // remains.
        owner_ = notify.subtype == XFixesSetSelectionOwnerNotify ? notify.owner : None;
    }

    // The property's size in bytes, without fetching it; none when it is not there.
    std::optional<std::size_t> property_size(::Window window, Atom* type, int* format) {
        // Asking for zero length returns no data but leaves the full size in `after`.
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(dpy_, window, property_, 0, 0, False, AnyPropertyType, type, format,
                               &items, &after, &raw) != Success)
            return std::nullopt;
        std::unique_ptr<unsigned char, XFreeDeleter> held(raw);
        if (*type == None) return std::nullopt;
        return static_cast<std::size_t>(after);
    }

    // Fetches and deletes the property, `size` bytes as stated; format-32 items come as longs.
    bool take_property(::Window window, std::size_t size, std::string* out) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        // The length counts 4-byte units, rounded up: 5 bytes ask for 2. The server deletes the
        // property only when nothing is left unread, so too short a request would leave it there.
        // A size of 0 still deletes.
        const long words = static_cast<long>((size + 3) / 4);
        if (XGetWindowProperty(dpy_, window, property_, 0, words, True, AnyPropertyType, &type,
                               &format, &items, &after, &raw) != Success)
            return false;
        std::unique_ptr<unsigned char, XFreeDeleter> held(raw);
        if (type == None) return false;
        // Where long has 8 bytes, ten atoms are 40 bytes on the server but 80 in `out`; the target
        // list is counted by sizeof(Atom) to match.
        const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
        if (raw) out->append(reinterpret_cast<const char*>(raw), items * unit);
        return true;
    }

    // Runs one transfer from request to last byte; the caller holds the mutex. Every return
    // destroys the window, which also abandons whatever the owner still sends.
    XRead convert(Atom target, std::size_t budget,
                  const std::function<bool(std::string_view)>& keep_going) {
        TransferWindow transfer(dpy_);
        const ::Window window = transfer.id();
        const auto start = Clock::now();
        const auto whole = start + x_transfer_limit;
        // Each sign of progress renews the short limit, but never beyond the limit for the whole
        // transfer, so an owner that trickles chunks can't hold the reader forever.
        auto step = [&] { return std::min(Clock::now() + x_step_limit, whole); };
        XConvertSelection(dpy_, clipboard_, target, property_, window, CurrentTime);
        XFlush(dpy_);
        XEvent event;
        auto deadline = step();
        while (true) {
            if (!next_event(&event, deadline)) return {XReadOutcome::Hung, {}};
            if (event.type == SelectionNotify && event.xselection.requestor == window &&
                event.xselection.selection == clipboard_)
                break;
        }
        // The owner's way of refusing the format.
        if (event.xselection.property == None) return {XReadOutcome::Empty, {}};
        Atom type = None;
        int format = 0;
        const auto size = property_size(window, &type, &format);
        if (!size) return {XReadOutcome::Empty, {}};
        XRead out{XReadOutcome::Ok, {}};
        if (type != incr_) {
            // Checked on the size alone, before any data is fetched.
            if (*size > budget) {
                XDeleteProperty(dpy_, window, property_);
                return {XReadOutcome::OverBudget, {}};
            }
            if (!take_property(window, *size, &out.bytes)) return {XReadOutcome::Empty, {}};
            if (keep_going && !keep_going(out.bytes)) return {XReadOutcome::OverBudget, {}};
            return out;
        }
        // INCR: its value is the size the owner means to send (a lower bound); deleting the
        // property asks for the next chunk; an empty chunk ends the transfer.
        std::string stated;
        if (!take_property(window, *size, &stated)) return {XReadOutcome::Empty, {}};
        // A format-32 item arrives as a long. With less than that there is no estimate, and the
        // check on each chunk guards the budget alone.
        if (stated.size() >= sizeof(long)) {
            const auto bytes =
                static_cast<std::size_t>(*reinterpret_cast<const unsigned long*>(stated.data()));
            if (bytes > budget) return {XReadOutcome::OverBudget, {}};
            // Room for what it states (within the budget, untouched until it comes), so the
            // chunks are not copied again and again as the content grows.
            out.bytes.reserve(bytes);
        }
        XFlush(dpy_);
        deadline = step();
        while (true) {
            if (!next_event(&event, deadline)) return {XReadOutcome::Hung, {}};
            if (event.type != PropertyNotify || event.xproperty.window != window ||
                event.xproperty.atom != property_ || event.xproperty.state != PropertyNewValue)
                continue;
            const auto chunk = property_size(window, &type, &format);
            // The deadline is not renewed here or for unrelated events, so only a chunk counts as
            // progress.
            if (!chunk) continue;
            if (out.bytes.size() + *chunk > budget) return {XReadOutcome::OverBudget, {}};
            if (!take_property(window, *chunk, &out.bytes)) return {XReadOutcome::Empty, {}};
            XFlush(dpy_);
            if (*chunk == 0) break;
            // Gets everything collected so far, not just the new chunk. A false answer ends the
            // read as OverBudget, and the partial data is dropped.
            if (keep_going && !keep_going(out.bytes)) return {XReadOutcome::OverBudget, {}};
            deadline = step();
        }
        return out;
    }

    std::mutex mutex_;  // the connection is used by one reader at a time
    Display* dpy_;
    Atom clipboard_ = None, targets_ = None, incr_ = None, utf8_ = None, text_plain_utf8_ = None,
         property_ = None;
    ::Window watch_ = None;
    // Set only once the watch is in place; until then the event base means nothing and the count
    // and owner are not given out.
    bool fixes_ = false;
    int fixes_event_ = 0;
    std::uint64_t changes_ = 0;
    ::Window owner_ = None;
};

}  // namespace

// The first call opens the connection, so it can take longer than later ones.
bool x_selection_available() { return XClipboard::get() != nullptr; }

XRead x_read_text(std::size_t budget) {
    auto* x = XClipboard::get();
    return x ? x->read_text(budget) : XRead{};
}

XRead x_read_target(std::string_view target, std::size_t budget,
                    const std::function<bool(std::string_view)>& keep_going) {
    auto* x = XClipboard::get();
    return x ? x->read_target(target, budget, keep_going) : XRead{};
}

std::optional<std::uint64_t> x_selection_changes() {
    auto* x = XClipboard::get();
    return x ? x->changes() : std::nullopt;
}

std::optional<std::uint64_t> x_selection_owner() {
    auto* x = XClipboard::get();
    return x ? x->owner() : std::nullopt;
}

}  // namespace lumova::shell
