// What a server sends is bounded: a body past the request's bound (counted once decoded), a line
// past the splitter's bound, and a callback that throws all end the call with a value, with the
// memory held flat, and the client serves the next request.
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <stdexcept>

#include "fakes/hostile/hostile_server.hpp"
#include "util/http.hpp"

namespace u = lumova::util;
using lumova::fakes::HostileAnswer;
using lumova::fakes::HostileServer;
using lumova::fakes::PeakMemory;

namespace {
// A 64-bit type, so that products such as 1024 * MiB (2^30 bytes) and the byte counts compared
// with them are worked out in 64 bits.
constexpr std::uint64_t MiB = 1 << 20;
}

// The rows differ in how the excess arrives (announced by a length, endless, compressed, behind a
// 500 status, dripped) and share one expected outcome: the call returns a TooLarge error. The gzip
// rows show that the bound is applied to decoded bytes, since about 1 MB on the wire would fit
// within 4 MiB.
TEST(HttpBounds, BodiesPastTheBoundEndTheCallOnceDecoded) {
    HostileServer server;
    struct Case {
        const char* name;
        HostileAnswer answer;
        // Chooses whether the body goes to an on_data callback or is gathered by the call, as both
        // paths have to respect the bound.
        bool streamed;
    } cases[] = {
        {"announced", {.fill_bytes = 1024 * MiB, .length = 1024 * MiB}, false},
        {"endless", {.endless = true}, false},
        {"endless gzip", {.endless = true, .gzip = true}, true},
        {"gzip, 1 GiB in about 1 MB", {.fill_bytes = 1024 * MiB, .gzip = true}, false},
        {"refusal", {.status = 500, .endless = true, .gzip = true}, false},
        {"drip past the bound", {.endless = true, .piece_bytes = 256 * 1024, .pace_ms = 5}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("/corps", c.answer);
        std::uint64_t delivered = 0;
        u::HttpRequest req{.url = server.url() + "/corps", .max_body_bytes = 4 * MiB};
        if (c.streamed)
            req.on_data = [&](std::string_view piece) {
                // Returning true asks for more, so the callback itself never ends the transfer and
                // the bound has to.
                delivered += piece.size();
                return true;
            };
        // Started after the server and the request are set up, so that the growth read below is
        // that of the call.
        PeakMemory peak;
        peak.start();
        auto r = u::http_request(req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, u::HttpError::Kind::TooLarge);
        EXPECT_EQ(r.error().message, "réponse trop volumineuse (plus de 4 Mio)");
        // The callback gets the bytes up to the bound and none past it. In the drip row, sixteen
        // pieces of 256 KiB make exactly 4 MiB.
        if (c.streamed) EXPECT_EQ(delivered, 4 * MiB);
        EXPECT_LT(peak.growth(), lumova::fakes::bounded_growth);
    }
}

// The bound is inclusive. The body is one byte of head, MiB - 2 of fill and one of tail, so
// exactly MiB: it passes with a bound of MiB and fails with MiB - 1, compressed or not.
TEST(HttpBounds, BodiesUpToTheBoundArriveWholeCompressedOrNot) {
    HostileServer server;
    for (bool gzip : {false, true}) {
        SCOPED_TRACE(gzip);
        server.answer(
            "/juste",
            {.head = "[", .fill = "ab", .fill_bytes = MiB - 2, .tail = "]", .gzip = gzip});
        auto r = u::http_request({.url = server.url() + "/juste", .max_body_bytes = MiB});
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body.size(), MiB);
        EXPECT_EQ(r->body.substr(0, 5), "[abab");
        EXPECT_EQ(r->body.back(), ']');
        auto over = u::http_request({.url = server.url() + "/juste", .max_body_bytes = MiB - 1});
        ASSERT_FALSE(over);
        EXPECT_EQ(over.error().kind, u::HttpError::Kind::TooLarge);
    }
}

// With stop_at_body_bound set, reaching the bound is a success: the call returns the status, the
// body up to the bound and body_cut, where the first test gets TooLarge for the same endless
// answer.
TEST(HttpBounds, AnswersJudgedByTheirStatusStopAtTheBoundWithoutFailing) {
    HostileServer server;
    struct Case {
        const char* name;
        HostileAnswer answer;
        std::uint64_t bound;
        // Zero in the rows that write {}; the drip row alone sets a real limit, which waiting for
        // its body would exceed.
        std::chrono::milliseconds total_timeout;
        std::uint64_t body;
        bool cut;
    } cases[] = {
        {"endless", {.endless = true}, 4 * MiB, {}, 4 * MiB, true},
        {"endless gzip refusal",
         {.status = 503, .endless = true, .gzip = true},
         64 * 1024,
         {},
         64 * 1024,
         true},
        {"1 GiB announced",
         {.status = 401, .fill_bytes = 1024 * MiB, .length = 1024 * MiB},
         MiB,
         {},
         MiB,
         true},
        // Nothing of the body is waited for: the drip would pass the time limit.
        {"status only, a drip behind it",
         {.status = 201, .endless = true, .piece_bytes = 1, .pace_ms = 20},
         0,
         std::chrono::milliseconds(500),
         0,
         true},
        {"within the bound", {.head = "court"}, MiB, {}, 5, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("/statut", c.answer);
        u::HttpRequest req{.url = server.url() + "/statut",
                           .total_timeout = c.total_timeout,
                           .max_body_bytes = c.bound,
                           .stop_at_body_bound = true};
        PeakMemory peak;
        peak.start();
        auto r = u::http_request(req);
        ASSERT_TRUE(r) << r.error().message;
        // Compared with the row's own answer, so rows that give no status are checked against the
        // fake server's default.
        EXPECT_EQ(r->status, c.answer.status);
        EXPECT_EQ(r->body.size(), c.body);
        // Tells a shortened body from a whole one: "court" has 5 bytes under a bound of MiB and is
        // not cut, while a bound of 0 gives an empty body that is.
        EXPECT_EQ(r->body_cut, c.cut);
        EXPECT_LT(peak.growth(), lumova::fakes::bounded_growth);
    }
}

// An exception thrown in a callback doesn't leave http_request: it comes back as a Transfer error.
// The message is the exception's own text ("non", "trop"), except for bad_alloc and for a thrown
// value that is no std::exception, such as 7, which have fixed texts.
TEST(HttpBounds, ACallbackThatThrowsEndsTheCallAsAValue) {
    HostileServer server;
    server.answer("/corps", {.endless = true});
    server.answer("/ok", {.head = "bien"});
    struct Case {
        const char* name;
        u::HttpRequest req;
        std::string message;
    } cases[] = {
        {"memory in the body",
         {.on_data = [](std::string_view) -> bool { throw std::bad_alloc(); }},
         "mémoire épuisée pendant la réponse"},
        {"headers",
         {.on_headers = [](long, const u::Headers&) -> bool { throw std::runtime_error("non"); }},
         "non"},
        {"progress",
         {.on_progress = [](std::uint64_t, std::uint64_t) { throw std::length_error("trop"); }},
         "trop"},
        {"abort predicate",
         {.should_abort = []() -> bool { throw 7; }},
         "exception inconnue pendant la réponse"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled in here because the rows leave the url out, which is why the loop takes them by
        // non-const reference.
        c.req.url = server.url() + "/corps";
        auto r = u::http_request(c.req);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, u::HttpError::Kind::Transfer);
        EXPECT_EQ(r.error().message, c.message);
        // A second request straight after the failure shows that the exception left the client
        // usable.
        auto next = u::http_request({.url = server.url() + "/ok"});
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "bien");
    }
}

// The bound of 4 counts the line without its ending. "aaaa\r" is 5 bytes but is held, as the \r
// may open a line end: a following "\n" gives the line "aaaa", while a following "x" makes the \r
// part of the line, which is then too long.
TEST(HttpBounds, LinesPastTheBoundStopTheSplitter) {
    struct Case {
        const char* name;
        std::vector<std::string> reads;
        std::vector<std::string> lines;
        bool too_long;
    } cases[] = {
        {"exactly the bound, \\r\\n split", {"aaaa\r", "\nb\n"}, {"aaaa", "b"}, false},
        {"one byte over, ended", {"ok\naaaaa\n", "b\n"}, {"ok"}, true},
        {"one byte over, unended", {"ok\naaaa", "a"}, {"ok"}, true},
        {"a carriage return that is not a line end", {"aaaa\r", "x\n"}, {}, true},
        {"an endless line", {"aa", "aa", "aa", "aa"}, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        u::LineSplitter split(4);
        std::vector<std::string> got;
        // Lines completed before the oversized one are still handed out ("ok"), but a good line
        // after it ("b") is not.
        for (const auto& r : c.reads)
            for (auto& l : split.push(r)) got.push_back(l);
        EXPECT_EQ(got, c.lines);
        EXPECT_EQ(split.too_long(), c.too_long);
        // Four bytes of line plus one held \r is the most that may wait between reads.
        EXPECT_LE(split.pending(), 5u);
        // The state is final: after too_long, even a short complete line gives nothing and
        // finish() has no remainder to return.
        if (c.too_long) {
            EXPECT_TRUE(split.push("x\n").empty());
            EXPECT_EQ(split.finish(), std::nullopt);
        }
    }
}
