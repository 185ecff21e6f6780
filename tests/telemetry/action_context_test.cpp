/*
 * Checks that an ActionContext keeps the first answer time it is given and gathers the engines
 * used as bits, 1 and 2 making 3. This must hold for calls in sequence, for eight threads at once
 * and after a move.
 */
#include "telemetry/action_context.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace lumova::telemetry {
namespace {

TEST(ActionContext, FirstAnswerIsSetOnceAndEnginesCombine) {
    ActionContext ctx;
    EXPECT_FALSE(ctx.first_answer().has_value());
    EXPECT_EQ(ctx.engines(), 0);
    const auto t1 = ctx.start + std::chrono::milliseconds(5);
    ctx.note_first_answer(t1);
    ctx.note_first_answer(t1 + std::chrono::seconds(1));
    EXPECT_EQ(ctx.first_answer(), t1);
    ctx.note_engine(false);
    EXPECT_EQ(ctx.engines(), ActionContext::engine_other);
    ctx.note_engine(true);
    EXPECT_EQ(ctx.engines(), ActionContext::engines_both);
}

TEST(ActionContext, ManyThreadsOneWinner) {
    ActionContext ctx;
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&ctx, i] {
            ctx.note_first_answer(ctx.start + std::chrono::milliseconds(i + 1));
            ctx.note_engine(i % 2 == 0);
        });
    // Destroying a jthread joins it, so the eight writers have finished before anything is read or
    // moved.
    threads.clear();
    ASSERT_TRUE(ctx.first_answer().has_value());
    EXPECT_EQ(ctx.engines(), 3);
    const auto moved = ActionContext(std::move(ctx));
    EXPECT_EQ(moved.engines(), 3);
    EXPECT_TRUE(moved.first_answer().has_value());
}

}  // namespace
}  // namespace lumova::telemetry
