/*
 * Runs the HTTP client against a real loopback server, so that requests, redirects, ranges, aborts
 * and kept connections go through actual sockets. Tests that need a server build their own,
 * register handlers on it while it is already listening, then call http_request and check either
 * the response or the kind of error. Handlers run on the server's threads and pass what they saw
 * back through the response or through captured counters. The line splitter and the status line
 * are checked directly, without a server.
 */
#include "util/http.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace u = lumova::util;
using namespace std::chrono_literals;

namespace {
// A loopback server on a free port for one test.
class Server {
public:
    // The port is bound before the thread starts, so url() can be used as soon as the constructor
    // returns. The loop then waits for the server to run, for at most 2000 sleeps of 1 ms.
    Server() {
        port_ = srv_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { srv_.listen_after_bind(); });
        for (int i = 0; i < 2000 && !srv_.is_running(); ++i) std::this_thread::sleep_for(1ms);
    }
    // stop() makes listen_after_bind() return, which lets join() finish; destroying a thread that
    // is still joinable would end the program.
    ~Server() {
        srv_.stop();
        thread_.join();
    }
    httplib::Server& srv() { return srv_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    httplib::Server srv_;
    int port_;
    std::thread thread_;
};
}  // namespace

// A code without a known phrase gives the number alone, with no trailing space.
TEST(Http, ReasonPhrases) {
    EXPECT_EQ(u::status_line(404), "404 Not Found");
    EXPECT_EQ(u::status_line(503), "503 Service Unavailable");
    EXPECT_EQ(u::status_line(299), "299");
}

TEST(Http, GetPostHeadersAndRedirects) {
    Server s;
    s.srv().Get("/hello", [](const httplib::Request& rq, httplib::Response& rs) {
        // Sends the request header back under another name, so one check below covers both sending
        // a header and reading one.
        rs.set_header("X-Echo", rq.get_header_value("Authorization"));
        rs.set_content("bonjour", "text/plain");
    });
    s.srv().Post("/echo", [](const httplib::Request& rq, httplib::Response& rs) {
        rs.set_content(rq.body, "application/json");
    });
    s.srv().Get("/moved",
                [](const httplib::Request&, httplib::Response& rs) { rs.set_redirect("/hello"); });
    s.srv().Get("/missing",
                [](const httplib::Request&, httplib::Response& rs) { rs.status = 404; });

    auto r = u::http_request({.url = s.url("/hello"), .headers = {{"Authorization", "Bearer x"}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "bonjour");
    // Asked for in lower case although the server wrote "X-Echo": the lookup ignores case.
    EXPECT_EQ(r->header("x-echo"), "Bearer x");

    auto p = u::http_request({.method = "POST", .url = s.url("/echo"), .body = R"({"a":1})"});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->body, R"({"a":1})");

    // The redirect is followed within the call: the body is that of /hello, and effective_url is
    // the final address rather than the one asked for.
    auto m = u::http_request({.url = s.url("/moved")});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->body, "bonjour");
    EXPECT_EQ(m->effective_url, s.url("/hello"));

    auto nf = u::http_request({.url = s.url("/missing")});
    ASSERT_TRUE(nf);  // an HTTP error status is a response, not a transport failure
    EXPECT_EQ(nf->status, 404);
}

TEST(Http, RangeAndStreamingAbort) {
    Server s;
    std::string body(200000, 'a');
    s.srv().Get("/file", [&](const httplib::Request& rq, httplib::Response& rs) {
        // The handler serves both requests of this test, and the second one sends no Range.
        if (rq.has_header("Range")) EXPECT_EQ(rq.get_header_value("Range"), "bytes=100-");
        // The test server answers the range itself (206 with the tail).
        rs.set_content(body, "application/octet-stream");
    });
    // An empty end leaves the range open, sent as "bytes=100-". Of 200000 bytes, the 199900 from
    // offset 100 onwards come back.
    auto r = u::http_request(
        {.url = s.url("/file"), .range = std::pair{100ull, std::optional<std::uint64_t>{}}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->body.size(), body.size() - 100);

    std::size_t got = 0;
    long seen_status = 0;
    // on_headers accepts the answer and on_data refuses its first chunk, so the call ends as
    // Aborted after the status has been seen.
    auto a = u::http_request({.url = s.url("/file"),
                              .on_data =
                                  [&](std::string_view chunk) {
                                      got += chunk.size();
                                      return false;
                                  },
                              .on_headers =
                                  [&](long st, const u::Headers&) {
                                      seen_status = st;
                                      return true;
                                  }});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().kind, u::HttpError::Kind::Aborted);
    EXPECT_EQ(seen_status, 200);
    // No exact size is expected, since the length of the first chunk depends on how the bytes were
    // read.
    EXPECT_GT(got, 0u);
}

// Callers tell failures apart by kind, so each cause has to give its own: a time limit, a refused
// connection, a scheme other than HTTP and an abort asked for by the caller.
TEST(Http, TimeoutRefusedAndNonHttpSchemes) {
    Server s;
    s.srv().Get("/slow", [](const httplib::Request&, httplib::Response& rs) {
        // Ten times the 200 ms limit below, so the answer can't arrive in time.
        std::this_thread::sleep_for(2s);
        rs.set_content("late", "text/plain");
    });
    auto t = u::http_request({.url = s.url("/slow"), .total_timeout = 200ms});
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().kind, u::HttpError::Kind::Timeout);

    // Nothing is expected to listen on port 1, so the connection is refused at once.
    auto refused = u::http_request({.url = "http://127.0.0.1:1/"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, u::HttpError::Kind::Connect);

    auto file = u::http_request({.url = "file:///etc/passwd"});
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, u::HttpError::Kind::InvalidUrl);

    // Already true when the request starts, so the predicate asks for the end from its first call.
    std::atomic<bool> stop{true};
    auto aborted =
        u::http_request({.url = s.url("/slow"), .should_abort = [&] { return stop.load(); }});
    ASSERT_FALSE(aborted);
    EXPECT_EQ(aborted.error().kind, u::HttpError::Kind::Aborted);
}

// The text mixes both line endings, \r\n and \n, and neither may appear in the lines. In UTF-8 "é"
// is the bytes C3 A9, which arrive here in separate reads and have to be joined again.
TEST(Http, LineSplitterKeepsCharactersSplitAcrossReads) {
    u::LineSplitter split;
    std::string text = "data: é\r\ndata: ok\n";
    std::vector<std::string> lines;
    // Feed one byte at a time: "é" arrives in two halves.
    for (char c : text)
        for (auto& l : split.push(std::string_view(&c, 1))) lines.push_back(l);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "data: é");
    EXPECT_EQ(lines[1], "data: ok");
    // The text ended with a line break, so no unfinished line remains.
    EXPECT_EQ(split.finish(), std::nullopt);
    // C3 opens a two-byte character that never completes. finish() returns the unended line with
    // U+FFFD in place of the lone byte.
    split.push("tail\xc3");
    EXPECT_EQ(split.finish(), "tail\uFFFD");
}

TEST(Http, AbortWhileNothingFlowsAndSharedConnections) {
    Server s;
    std::atomic<bool> release{false};
    s.srv().Get("/silent", [&](const httplib::Request&, httplib::Response& rs) {
        // Sends nothing for up to 5 s (500 sleeps of 10 ms). Setting release ends it early, so
        // that shutting the server down needn't wait that long.
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
        rs.set_content("fin", "text/plain");
    });
    s.srv().Get("/port", [](const httplib::Request& rq, httplib::Response& rs) {
        // The client's port identifies the TCP connection: two answers with the same port came
        // over the same one.
        rs.set_content(std::to_string(rq.remote_port), "text/plain");
    });
    std::atomic<bool> stop{false};
    std::chrono::steady_clock::time_point t0;
    std::thread stopper([&] {
        std::this_thread::sleep_for(200ms);
        // Taken before stop is set, so a call ended by the predicate finds the time already
        // written.
        t0 = std::chrono::steady_clock::now();
        stop = true;
    });
    auto r =
        u::http_request({.url = s.url("/silent"), .should_abort = [&] { return stop.load(); }});
    auto waited = std::chrono::steady_clock::now() - t0;
    stopper.join();
    release = true;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, u::HttpError::Kind::Aborted);
    // Counted from the moment the flag was raised, not from the start of the request. The
    // predicate has to be asked regularly even though no byte arrives to trigger a callback.
    EXPECT_LE(waited, 100ms);

    // Connections are kept for reuse only when requests share a cache: a and b do, while c and d
    // give none and each open their own.
    auto cache = std::make_shared<u::ConnectionCache>();
    auto a = u::http_request({.url = s.url("/port"), .connections = cache});
    auto b = u::http_request({.url = s.url("/port"), .connections = cache});
    auto c = u::http_request({.url = s.url("/port")});
    auto d = u::http_request({.url = s.url("/port")});
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->body, b->body);  // one kept connection
    EXPECT_NE(c->body, d->body);  // a fresh one each time
}

// allow_connect is given the numeric address and the port before the request is sent. One
// connection means one question, and a refusal makes the call fail.
TEST(Http, TheConnectionCheckSeesEachAddressAndCanRefuse) {
    Server s;
    int hits = 0;
    s.srv().Get("/page", [&](const httplib::Request&, httplib::Response& rs) {
        ++hits;
        rs.set_content("page", "text/html");
    });
    std::vector<std::pair<std::string, long>> asked;
    u::HttpRequest req{.url = s.url("/page")};
    req.allow_connect = [&](const std::string& ip, long port) {
        asked.emplace_back(ip, port);
        return true;
    };
    auto ok = u::http_request(req);
    ASSERT_TRUE(ok);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "127.0.0.1");
    // The port is what follows the last colon of the bare server address.
    EXPECT_EQ(std::to_string(asked[0].second), s.url("").substr(s.url("").rfind(':') + 1));
    req.allow_connect = [](const std::string&, long) { return false; };
    auto refused = u::http_request(req);
    ASSERT_FALSE(refused);
    // Still the one hit of the accepted request: the refused one never reached the handler.
    EXPECT_EQ(hits, 1);
}

// A line break in a header would end it and start another of the sender's choosing; a NUL would
// cut it. Such a request is refused before anything is sent, whatever the header.
TEST(Http, AHeaderHoldingALineBreakOrANulIsRefusedUnsent) {
    Server s;
    // Written by the server's thread and read by the test's.
    std::atomic<int> reached{0};
    s.srv().Get("/h", [&](const httplib::Request&, httplib::Response& rs) {
        ++reached;
        rs.set_content("ok", "text/plain");
    });
    using namespace std::string_literals;
    struct Case {
        const char* name;
        // Values holding a NUL are written with the s suffix, since a string built from a plain
        // literal would stop at the NUL and the row would test nothing.
        std::string header, value;
        bool sent;
    } cases[] = {
        {"plain", "x-lumova-install", "0123456789abcdef0123456789abcdef", true},
        {"empty value", "x-lumova-install", "", true},
        {"CR LF in a value", "x-lumova-install", "abc\r\nX-Injected: yes", false},
        {"LF alone in a value", "Authorization", "Bearer a\nX-Injected: yes", false},
        {"CR alone in a value", "x-lumova-language", "fr\r", false},
        {"NUL in a value", "Authorization", "Bearer abc\0def"s, false},
        {"CR LF in a name", "X-A\r\nX-Injected", "yes", false},
        {"NUL in a name", "X-A\0B"s, "yes", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = reached.load();
        // A valid header comes first, so the fault has to be found beyond the first entry.
        auto r = u::http_request(
            {.url = s.url("/h"), .headers = {{"Accept", "*/*"}, {c.header, c.value}}});
        if (c.sent) {
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(reached.load(), before + 1);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, u::HttpError::Kind::InvalidHeader);
        EXPECT_NE(r.error().message.find("refusé"), std::string::npos) << r.error().message;
        // The message never repeats the value (it may be a token).
        EXPECT_EQ(r.error().message.find("Injected"), std::string::npos) << r.error().message;
        EXPECT_EQ(r.error().message.find("Bearer"), std::string::npos) << r.error().message;
        EXPECT_EQ(reached.load(), before);
        // The same check can be called by itself on a header list, without making a request.
        EXPECT_TRUE(u::header_fault({{c.header, c.value}}).has_value());
    }
}
