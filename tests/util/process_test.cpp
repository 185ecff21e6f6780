#include "util/process.hpp"

#include <gtest/gtest.h>

namespace u = lumova::util;
using namespace std::chrono_literals;

TEST(Process, ArgumentsAreNeverInterpretedByAShell) {
    auto r = u::run_process({.argv = {"printf", "%s|", "a b", "$(echo no)", ";rm -rf x"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(r->out, "a b|$(echo no)|;rm -rf x|");
}

TEST(Process, InputOutputStatusAndEnvironment) {
    auto r = u::run_process({.argv = {"sh", "-c", "cat; echo \"$FOO\" >&2; exit 3"},
                             .env = u::Environment{{"FOO", "bar"}, {"PATH", "/usr/bin:/bin"}}},
                            "bonjour");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 3);
    EXPECT_EQ(r->out, "bonjour");
    EXPECT_EQ(r->err, "bar\n");
    auto env = u::without(u::current_environment(), {"PATH"});
    EXPECT_FALSE(env.contains("PATH"));
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
    std::string big(1 << 20, 'x');
    auto r = u::run_process({.argv = {"cat"}}, big);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out.size(), big.size());
}

TEST(Process, TimeoutKillsAndMissingProgramFails) {
    auto r = u::run_process({.argv = {"sleep", "30"}}, {}, 100ms);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->timed_out);
    EXPECT_EQ(r->status, 128 + 9);
    auto missing = u::spawn_process({.argv = {"lumova-no-such-program"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("introuvable"), std::string::npos);
    auto bad_cwd = u::spawn_process({.argv = {"true"}, .cwd = "/no/such/dir"});
    EXPECT_FALSE(bad_cwd);
}

TEST(Process, ChildWaitAndKill) {
    auto child = u::spawn_process({.argv = {"sleep", "30"}});
    ASSERT_TRUE(child);
    EXPECT_EQ(child->try_wait(), std::nullopt);
    child->kill(15);
    EXPECT_EQ(child->wait_for(5s), 128 + 15);
}
