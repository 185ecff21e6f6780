#pragma once
// Turns the default main context, where the shell's posted work runs, on a thread of its own
// for tests and benchmarks that have no GTK main loop.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace lumova::test {

class GuiPump {
public:
    explicit GuiPump(std::chrono::microseconds pause = std::chrono::milliseconds(1)) {
        thread_ = std::thread([this, pause] {
            while (!stop_) {
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
                std::this_thread::sleep_for(pause);
            }
        });
    }
    ~GuiPump() {
        stop_ = true;
        thread_.join();
    }
    GuiPump(const GuiPump&) = delete;
    GuiPump& operator=(const GuiPump&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace lumova::test
