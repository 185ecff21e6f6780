#pragma once
// An X server and a window manager of the test's own, DISPLAY pointing at them: real keys and
// the focus then belong to this test alone, whatever else runs beside it.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "util/process.hpp"

namespace lumova::test {

struct Desk {
    std::optional<util::Child> x, wm;
    bool ready = false;

    Desk() {
        util::Command server;
        server.argv = {"Xvfb",      "-displayfd", "1",        "-screen",    "0",    "1920x1080x24",
                       "-nolisten", "tcp",        "-noreset", "+extension", "RANDR"};
        server.stdout_mode = util::Stdio::Pipe;
        server.kill_with_parent = true;
        auto started = util::spawn_process(server);
        if (!started) return;
        std::string number;
        char c;
        while (::read(started->stdout_fd(), &c, 1) == 1 && c != '\n') number += c;
        if (number.empty()) return;
        x = std::move(*started);
        ::setenv("DISPLAY", (":" + number).c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        util::Command manager;
        manager.argv = {"openbox", "--sm-disable"};
        manager.kill_with_parent = true;
        auto wm_started = util::spawn_process(manager);
        if (!wm_started) return;
        wm = std::move(*wm_started);
        // openbox is up once it names itself on the root window.
        for (int i = 0; i < 200 && !ready; ++i) {
            util::Command check;
            check.argv = {"sh", "-c", "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q window"};
            auto done = util::run_process(check, {}, std::chrono::seconds(5));
            ready = done && done->status == 0 && !done->timed_out;
            if (!ready) ::usleep(25'000);
        }
    }
    ~Desk() {
        for (auto* child : {&wm, &x}) {
            if (*child) {
                (*child)->kill(SIGTERM);
                (void)(*child)->wait_for(std::chrono::seconds(2));
            }
        }
    }
};

}  // namespace lumova::test
