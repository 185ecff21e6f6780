/*
 * Checks how work reaches the GUI thread through the GLib main loop. Each test marks its own
 * thread as the GUI thread and then pumps the default context by hand, so it decides when queued
 * work may run.
 */
#include "shell/gui_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace lumova::shell;

namespace {
// Gives up after 100,000 rounds of at least 100 µs, about 10 seconds; the callers' checks then
// report the failure.
void pump_until(const std::function<bool()>& done) {
    for (int i = 0; i < 100000 && !done(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(100);
    }
}
}  // namespace

TEST(GuiThread, PostedWorkRunsInCallOrderFromEveryThread) {
    set_gui_thread();
    std::vector<int> order;
    std::atomic<int> seen{0};
    // Posted from the GUI thread itself: still queued, never run inline.
    post_to_gui([&] { order.push_back(0); });
    EXPECT_TRUE(order.empty());
    std::thread worker([&] {
        for (int i = 1; i <= 1000; ++i) {
            post_to_gui([&, i] {
                order.push_back(i);
                ++seen;
            });
        }
    });
    worker.join();
    // The worker has ended before pumping starts, so order is touched by this thread alone. Item 0
    // is not counted in seen, yet it was queued first and has run by then.
    pump_until([&] { return seen == 1000; });
    ASSERT_EQ(order.size(), 1001u);
    for (int i = 0; i <= 1000; ++i) {
        EXPECT_EQ(order[i], i);
    }
}

TEST(GuiThread, WaitingForAResultRunsInlineOnTheGuiThreadAndHasALimit) {
    set_gui_thread();
    // Nothing pumps the loop here, so a queued call could not give 7.
    EXPECT_EQ(run_on_gui([] { return 7; }, std::chrono::milliseconds(1)), 7);
    std::optional<int> from_worker;
    std::optional<int> timed_out = 1;
    std::atomic<bool> done{false};
    std::thread worker([&] {
        from_worker = run_on_gui([] { return 42; }, std::chrono::seconds(20));
        done = true;
    });
    // Pumping must come before the join: the worker is blocked until the loop runs its call.
    pump_until([&] { return done.load(); });
    worker.join();
    EXPECT_EQ(from_worker, 42);
    // Nobody pumps the loop now: the wait gives up.
    std::thread late(
        [&] { timed_out = run_on_gui([] { return 1; }, std::chrono::milliseconds(50)); });
    late.join();
    EXPECT_EQ(timed_out, std::nullopt);
    // Runs whatever the abandoned wait left queued, so it cannot leak into a later test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}
