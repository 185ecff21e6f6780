/*
 * Exercises the channel between threads, then the shared runtime: blocking tasks, worker handlers,
 * timers and serial queues. A channel reports its end from both sides: the receiver once the queue
 * is drained and no sender can add to it, the sender once the receiver is dropped. The runtime
 * tests use free functions over one runtime for the whole process, so a handler that broke it
 * would harm later tests too. Results come back through futures, promises or a channel, mostly
 * with a time limit, so that lost work fails a test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "util/channel.hpp"
#include "util/runtime.hpp"

namespace u = lumova::util;
using namespace std::chrono_literals;

TEST(Channel, BoundedSendWaitsForRoomAndKeepsOrder) {
    auto [tx, rx] = u::channel<int>(2);
    // The sender is moved, not copied: a copy left in the test would keep the channel open and the
    // last recv would wait forever. With room for 2 of the 100 values, the producer has to block
    // along the way.
    std::thread producer([tx = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < 100; ++i) EXPECT_EQ(rx.recv(), i);
    producer.join();
    // Every sender gone: closed once drained.
    EXPECT_EQ(rx.recv(), std::nullopt);
    EXPECT_EQ(rx.recv_for(1ms).error(), u::RecvError::Closed);
}

TEST(Channel, SenderSeesDroppedReceiverEvenWhileBlocked) {
    auto [tx, rx] = u::channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    std::atomic<bool> result{true};
    std::thread blocked([&, tx2 = tx]() mutable { result = tx2.send(2); });
    // Gives the thread time to block on the full queue. If it is slower, its send finds the
    // receiver already gone and still returns false.
    std::this_thread::sleep_for(20ms);
    rx.drop();
    blocked.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(tx.send(3));
    EXPECT_FALSE(tx.receiver_alive());
}

TEST(Channel, TimeoutCloseAndTrySend) {
    auto [tx, rx] = u::channel<std::string>(1);
    EXPECT_EQ(rx.recv_for(5ms).error(), u::RecvError::Timeout);
    EXPECT_TRUE(tx.try_send("a"));
    EXPECT_FALSE(tx.try_send("b"));  // full
    tx.close();
    EXPECT_EQ(*rx.recv_for(5ms), "a");  // queued values survive close
    EXPECT_EQ(rx.recv_for(5ms).error(), u::RecvError::Closed);
    // The queue is empty again, so this refusal is due to the close and not to a lack of room.
    EXPECT_FALSE(tx.send("c"));
}

TEST(Runtime, SpawnBlockingReturnsResultAndGrows) {
    std::vector<std::future<int>> futures;
    std::atomic<int> inside{0}, peak{0};
    // Each task stays until all twelve are in (or a long limit passes): they can all be in at
    // once only if none waited for another's thread, however slowly the threads start.
    std::mutex m;
    std::condition_variable all_in;
    for (int i = 0; i < 12; ++i)
        futures.push_back(u::spawn_blocking([&, i] {
            int now = ++inside;
            int p = peak.load();
            // Raises the peak to this task's count. A failed exchange reloads p, so the loop ends
            // as soon as another task has stored a value at least as high.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            {
                // The peak is updated before the lock is taken, so a waiter either sees 12 when it
                // checks or is already waiting when the notification comes.
                std::unique_lock lock(m);
                all_in.notify_all();
                all_in.wait_for(lock, 60s, [&] { return peak.load() == 12; });
            }
            --inside;
            return i * 2;
        }));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(futures[i].get(), i * 2);
    // Blocking work never queues behind other blocking work: the pool grew for all of it.
    EXPECT_EQ(peak.load(), 12);
}

TEST(Runtime, ExceptionsStayInTheFuture) {
    auto f = u::spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
    EXPECT_THROW(f.get(), std::runtime_error);
    std::promise<void> done;
    // Throws an int, not a std::exception, and there is no future to hold it; the next task shows
    // that the runtime survived.
    u::spawn([] { throw 1; });
    u::spawn([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, AHandlerThrowingOnTheWorkersEndsItselfOnly) {
    // More throwing handlers than the pool has threads, posted straight to its context.
    for (int i = 0; i < 32; ++i) asio::post(u::io_context(), [] { throw std::runtime_error("x"); });
    std::promise<void> done;
    u::spawn([&] { done.set_value(); });
    EXPECT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
}

TEST(Runtime, AThreadOfItsOwnEndsAloneOnAnException) {
    std::atomic<bool> after{false};
    std::thread([&] {
        // An exception leaving a std::thread's function would end the whole process, so
        // thread_body has to catch it and return.
        u::thread_body([] { throw std::runtime_error("x"); });
        after = true;
    }).join();
    EXPECT_TRUE(after);
}

TEST(Runtime, TimersFireInOrderAndCancel) {
    auto [tx, rx] = u::channel<int>();
    auto late = u::run_after(60ms, [tx = tx]() mutable { tx.send(3); });
    auto cancelled = u::run_after(30ms, [tx = tx]() mutable { tx.send(99); });
    // The returned handle is discarded at once, yet the timer must fire: only cancel stops it.
    u::run_after(10ms, [tx = tx]() mutable { tx.send(1); });
    cancelled.cancel();
    EXPECT_FALSE(cancelled.active());
    EXPECT_EQ(*rx.recv_for(5s), 1);
    EXPECT_EQ(*rx.recv_for(5s), 3);
    // The test still holds a sender, so silence reads as Timeout and not Closed. The cancelled
    // timer was due at 30 ms, before the 3 arrived.
    EXPECT_EQ(rx.recv_for(50ms).error(), u::RecvError::Timeout);
}

TEST(Runtime, SerialQueueKeepsOrderAndLanesAreIndependent) {
    u::SerialQueue lane, other;
    std::mutex m;
    std::vector<int> seen;
    std::promise<void> release;
    auto held = release.get_future().share();
    lane.post([held] { held.wait(); });
    for (int i = 0; i < 50; ++i)
        lane.post([&, i] {
            std::lock_guard lock(m);
            seen.push_back(i);
        });
    // A task may post to its own lane without waiting for itself.
    lane.post([&] {
        // Queued only when the outer task runs, after the release, so it lands behind the throwing
        // task. Seeing 99 last thus also proves that an exception does not stop the lane.
        lane.post([&] {
            std::lock_guard lock(m);
            seen.push_back(99);
        });
    });
    std::promise<void> other_ran;
    other.post([&] { other_ran.set_value(); });
    EXPECT_EQ(other_ran.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(lane.busy());
    lane.post([] { throw std::runtime_error("x"); });
    release.set_value();
    for (int i = 0; i < 500 && lane.busy(); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(lane.busy());
    std::lock_guard lock(m);
    ASSERT_EQ(seen.size(), 51u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i);
    EXPECT_EQ(seen.back(), 99);
}
