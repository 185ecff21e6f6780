// Takes the CLIPBOARD and PRIMARY selections of $DISPLAY and never answers a request for them,
// as a frozen program does. Prints "ready" once it owns both and a line per request it swallows
// ("request <selection> <target>"); ends when its standard input closes or it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom selections[] = {XInternAtom(d, "CLIPBOARD", False), XA_PRIMARY};
    for (Atom s : selections) {
        XSetSelectionOwner(d, s, w, CurrentTime);
        if (XGetSelectionOwner(d, s) != w) {
            std::fprintf(stderr, "selection not taken\n");
            return 1;
        }
    }
    std::printf("ready\n");
    std::fflush(stdout);
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    for (;;) {
        while (XPending(d)) {
            XEvent e;
            XNextEvent(d, &e);
            if (e.type == SelectionRequest) {
                char* selection = XGetAtomName(d, e.xselectionrequest.selection);
                char* target = XGetAtomName(d, e.xselectionrequest.target);
                std::printf("request %s %s\n", selection ? selection : "?", target ? target : "?");
                std::fflush(stdout);
                if (selection) XFree(selection);
                if (target) XFree(target);
            } else if (e.type == SelectionClear) {
                return 0;  // someone took it: nothing left to hold up
            }
        }
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            char c;
            if (read(STDIN_FILENO, &c, 1) <= 0) return 0;
        }
    }
}
