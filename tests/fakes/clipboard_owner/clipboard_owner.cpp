// Takes the CLIPBOARD selection of $DISPLAY and answers it with more than a reader should take:
//   endless-incr        UTF8_STRING as an INCR transfer that states 4 KiB and never ends
//   text <MiB>          UTF8_STRING of that many MiB, as an INCR transfer stating its size
//   file <type> <path>  the file's bytes under that target (INCR past 256 KiB, stating its size)
// TARGETS is answered too. Prints "ready" once it owns the selection, "request <target>" for each
// request; ends when its standard input closes, when another client takes the selection, or when
// it is killed. Requestors that go away mid-transfer are forgotten.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

namespace {

constexpr std::size_t chunk_size = 256 * 1024;

struct Transfer {
    Atom type = None;
    std::size_t sent = 0;
    bool done = false;
};

int ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: endless-incr | text <MiB> | file <type> <path>\n");
        return 2;
    }
    const std::string mode = argv[1];
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    XSetErrorHandler(ignore_errors);
    Atom target = XInternAtom(d, "UTF8_STRING", False);
    std::string content;  // file mode
    std::size_t total = 0;
    bool endless = mode == "endless-incr";
    if (mode == "text" && argc >= 3) {
        total = std::strtoull(argv[2], nullptr, 10) << 20;
    } else if (mode == "file" && argc >= 4) {
        target = XInternAtom(d, argv[2], False);
        std::ifstream in(argv[3], std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
        total = content.size();
    } else if (!endless) {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
    const Atom targets = XInternAtom(d, "TARGETS", False);
    const Atom incr = XInternAtom(d, "INCR", False);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(d, clipboard, w, CurrentTime);
    if (XGetSelectionOwner(d, clipboard) != w) {
        std::fprintf(stderr, "selection not taken\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);

    const std::string filler(chunk_size, 'x');
    auto chunk_at = [&](std::size_t offset) -> std::pair<const char*, std::size_t> {
        if (endless) return {filler.data(), chunk_size};
        const std::size_t left = total - offset;
        const std::size_t n = left < chunk_size ? left : chunk_size;
        return {content.empty() ? filler.data() : content.data() + offset, n};
    };
    std::map<std::pair<Window, Atom>, Transfer> transfers;

    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionClear) return 0;
            if (e.type == SelectionRequest) {
                const XSelectionRequestEvent& r = e.xselectionrequest;
                char* name = XGetAtomName(d, r.target);
                std::printf("request %s\n", name ? name : "?");
                std::fflush(stdout);
                if (name) XFree(name);
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.time = r.time;
                reply.property = r.property == None ? r.target : r.property;
                if (r.target == targets) {
                    const Atom offered[] = {targets, target};
                    XChangeProperty(d, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 2);
                } else if (r.target == target) {
                    if (!endless && total <= chunk_size) {
                        auto [data, n] = chunk_at(0);
                        XChangeProperty(d, r.requestor, reply.property, target, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(data),
                                        static_cast<int>(n));
                    } else {
                        XSelectInput(d, r.requestor, PropertyChangeMask | StructureNotifyMask);
                        const long stated = endless ? 4096 : static_cast<long>(total);
                        XChangeProperty(d, r.requestor, reply.property, incr, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&stated), 1);
                        transfers[{r.requestor, reply.property}] = Transfer{target, 0, false};
                    }
                } else {
                    reply.property = None;
                }
                XSendEvent(d, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
                XFlush(d);
            } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete) {
                auto it = transfers.find({e.xproperty.window, e.xproperty.atom});
                if (it == transfers.end()) continue;
                Transfer& t = it->second;
                if (t.done) {
                    transfers.erase(it);
                    continue;
                }
                auto [data, n] = chunk_at(t.sent);
                XChangeProperty(d, e.xproperty.window, e.xproperty.atom, t.type, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(data), static_cast<int>(n));
                t.sent += n;
                if (n == 0) t.done = true;
                XFlush(d);
            } else if (e.type == DestroyNotify) {
                for (auto it = transfers.begin(); it != transfers.end();)
                    it = it->first.first == e.xdestroywindow.window ? transfers.erase(it)
                                                                    : std::next(it);
            }
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0) return 0;
        }
    }
}
