/*
 * Connects the fake portal to a real X server: it injects keys and both serves and reads the
 * CLIPBOARD selection. open() has to succeed first, as the other entry points give up without a
 * display. The connection, window, atoms, hooks and read queue are globals without a lock, so
 * calls belong on the main loop's thread. There drain() hands out the X events: foreign owners go
 * to a hook, requests to on_request(), and finished conversions to on_converted(), which starts
 * the next queued read.
 */
#include "x_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <glib.h>
#include <unistd.h>

#include <deque>
#include <thread>

namespace fake_portal_x {

namespace {

Display* display = nullptr;
// Never mapped: it exists to own the selection and to receive converted data.
Window window = 0;
Atom clipboard = None, utf8 = None, targets = None, incr = None, landing = None;
Atom plain = None, plain_utf8 = None;
int fixes_event = 0;
Hooks hooks;

struct PendingRead {
    Atom target;
    int fd;
};
// Our conversions of another client's selection, one at a time, in order.
std::deque<PendingRead> reads;
// True from XConvertSelection until its SelectionNotify. All conversions land in the same
// property, so two at once would overwrite each other.
bool converting = false;

// Takes over fd and closes it at the end, even for empty bytes, so the reader sees an end of file.
// The write has its own thread because a slow reader would otherwise block the main loop. Short
// writes are continued: if 65536 of 100000 bytes are taken, the next write offers the remaining
// 34464.
void write_then_close(int fd, std::string bytes) {
    std::thread([fd, bytes = std::move(bytes)] {
        std::size_t off = 0;
        while (off < bytes.size()) {
            auto n = ::write(fd, bytes.data() + off, bytes.size() - off);
            if (n <= 0) break;
            off += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }).detach();
}

// The front entry stays queued while its conversion runs, which is how on_converted() knows the
// descriptor the answer belongs to.
void next_read() {
    if (converting || reads.empty()) return;
    converting = true;
    XConvertSelection(display, clipboard, reads.front().target, landing, window, CurrentTime);
    XFlush(display);
}

// Tells the requestor that its conversion is over. The selection, target and time are echoed from
// the request so it can match the answer; a property of None means refused.
void notify(const XSelectionRequestEvent& req, Atom property) {
    XSelectionEvent ev{};
    ev.type = SelectionNotify;
    ev.display = display;
    ev.requestor = req.requestor;
    ev.selection = req.selection;
    ev.target = req.target;
    ev.property = property;
    ev.time = req.time;
    XSendEvent(display, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
    XFlush(display);
}

void answer(const XSelectionRequestEvent& req, const std::optional<std::string>& bytes) {
    if (!bytes) {
        notify(req, None);
        return;
    }
    // Old clients may send no property; the ICCCM convention is then to use the target atom as the
    // property name.
    const Atom property = req.property == None ? req.target : req.property;
    XChangeProperty(display, req.requestor, property, req.target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(bytes->data()),
                    static_cast<int>(bytes->size()));
    // Sent after the property is stored, because the requestor reads it as soon as this event
    // arrives.
    notify(req, property);
}

void on_request(const XSelectionRequestEvent& req) {
    if (req.target == targets) {
        // Format 32 data is passed to Xlib as an array of longs, which is what Atom is. The count
        // of 5 below must follow this list, and the text targets in it must match the test further
        // down.
        Atom list[] = {targets, utf8, plain_utf8, plain, XA_STRING};
        XChangeProperty(display, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 5);
        notify(req, req.property);
        return;
    }
    if (req.target != utf8 && req.target != plain_utf8 && req.target != plain &&
        req.target != XA_STRING) {
        notify(req, None);
        return;
    }
    // Holds a copy of the request, so the hook may answer after the event itself is gone.
    auto asked = [req](std::optional<std::string> bytes) { answer(req, bytes); };
    if (!hooks.serve || !hooks.serve("text/plain;charset=utf-8", asked)) notify(req, None);
}

void on_converted(const XSelectionEvent& ev) {
    if (reads.empty()) return;
    auto r = reads.front();
    reads.pop_front();
    converting = false;
    std::string bytes;
    // A refused conversion skips this block, and the descriptor is still closed with nothing
    // written.
    if (ev.property != None) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char* data = nullptr;
        // The length counts 32-bit units, so 1 << 24 allows 64 MiB. True deletes the property once
        // it has been read whole, leaving it free for the next conversion.
        if (XGetWindowProperty(display, window, ev.property, 0, 1 << 24, True, AnyPropertyType,
                               &type, &format, &items, &left, &data) == Success &&
            data) {
            // Large transfers (INCR) are not needed by the tests' texts.
            if (type != incr && format == 8) bytes.assign(reinterpret_cast<char*>(data), items);
            XFree(data);
        }
    }
    write_then_close(r.fd, std::move(bytes));
    // Works only because converting was cleared and the finished entry popped above.
    next_read();
}

// Empties the whole queue on each call, since one wake-up of the socket can stand for several
// events. Our own window is filtered out of the owner changes, so own() is not reported as a copy
// made elsewhere.
gboolean drain(gpointer) {
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == fixes_event + XFixesSelectionNotify) {
            const auto* f = reinterpret_cast<XFixesSelectionNotifyEvent*>(&ev);
            if (f->owner != None && f->owner != window && hooks.foreign_owner)
                hooks.foreign_owner();
        } else if (ev.type == SelectionRequest) {
            on_request(ev.xselectionrequest);
        } else if (ev.type == SelectionNotify) {
            on_converted(ev.xselection);
        }
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

bool open(Hooks h) {
    if (display) return true;
    display = XOpenDisplay(nullptr);
    if (!display) return false;
    int error_base = 0, major = 0, minor = 0, xtest_event = 0, xtest_error = 0;
    // On failure the display goes back to null, so the other functions stay inactive and a later
    // open() can try again. Once open, another call returns true and ignores its hooks.
    if (!XFixesQueryExtension(display, &fixes_event, &error_base) ||
        !XTestQueryExtension(display, &xtest_event, &xtest_error, &major, &minor)) {
        XCloseDisplay(display);
        display = nullptr;
        return false;
    }
    hooks = std::move(h);
    window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    clipboard = XInternAtom(display, "CLIPBOARD", False);
    utf8 = XInternAtom(display, "UTF8_STRING", False);
    targets = XInternAtom(display, "TARGETS", False);
    incr = XInternAtom(display, "INCR", False);
    landing = XInternAtom(display, "LUMOVA_FAKE_PORTAL", False);
    plain = XInternAtom(display, "text/plain", False);
    plain_utf8 = XInternAtom(display, "text/plain;charset=utf-8", False);
    XFixesSelectSelectionInput(display, window, clipboard, XFixesSetSelectionOwnerNotifyMask);
    XFlush(display);
    GIOChannel* channel = g_io_channel_unix_new(ConnectionNumber(display));
    g_io_add_watch(
        channel, G_IO_IN, [](GIOChannel*, GIOCondition, gpointer) { return drain(nullptr); },
        nullptr);
    // The watch holds its own reference to the channel.
    g_io_channel_unref(channel);
    // Xlib may have queued events while answering another call: looked at often as well.
    g_timeout_add(10, drain, nullptr);
    return true;
}

bool key(std::uint32_t keysym, bool down) {
    if (!display) return false;
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0) return false;
    // As a desktop does for a keysym on the shifted level (a capital letter): Shift around it.
    const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != keysym &&
                         XkbKeycodeToKeysym(display, code, 0, 1) == keysym;
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (shifted && down && shift) XTestFakeKeyEvent(display, shift, True, CurrentTime);
    XTestFakeKeyEvent(display, code, down ? True : False, CurrentTime);
    if (shifted && !down && shift) XTestFakeKeyEvent(display, shift, False, CurrentTime);
    XFlush(display);
    return true;
}

void own() {
    if (!display) return;
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XFlush(display);
}

// Takes over fd on every path. "text/plain" with or without a charset asks for UTF8_STRING, while
// another type such as "image/png" is asked for by its own name.
void read(const std::string& mime, int fd) {
    if (!display || XGetSelectionOwner(display, clipboard) == None) {
        ::close(fd);
        return;
    }
    const Atom target =
        mime.rfind("text/plain", 0) == 0 ? utf8 : XInternAtom(display, mime.c_str(), False);
    reads.push_back({target, fd});
    next_read();
}

}  // namespace fake_portal_x
