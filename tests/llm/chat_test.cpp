// The chat client against the cloud stand-in and the llama-server stand-in: stream parsing in
// every split, refusals, cut streams, shared local connections, credentials, and the abort.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/hostile/hostile_server.hpp"
#include "fakes/llama_server/fake_llama.hpp"
#include "llm/chat/client.hpp"
#include "llm/server/server.hpp"
#include "support.hpp"

namespace llm = lumova::llm;
using lumova::fakes::FakeCloud;
using lumova::fakes::FakeLlama;
using lumova::test::DataHome;
using namespace std::chrono_literals;
using Kind = llm::ChatFailure::Kind;

namespace {

// The last field marks the endpoint as remote, which selects the cloud wording of errors and
// leaves the local timings untouched.
llm::ChatEndpoint cloud_endpoint(const FakeCloud& cloud, std::string token = "jeton") {
    return {cloud.url() + "/v1", std::move(token), true};
}

// Keeps each piece apart, so a test can check where the client cuts the text and not just the
// whole. The views are copied into strings because they are only used during the callback. The
// object must outlive the stream that calls it.
struct Collected {
    std::vector<std::string> pieces;
    std::function<void(std::string_view)> fn() {
        return [this](std::string_view p) { pieces.emplace_back(p); };
    }
    std::string joined() const {
        std::string s;
        for (const auto& p : pieces) s += p;
        return s;
    }
};

// The third field of a message holds its media as data URLs; it is empty here, so this is a plain
// text request.
const std::vector<llm::ChatMessage> hello = {{"user", "Bonjour", {}}};

// A local server (the stand-in) running for the test.
struct LocalServer {
    // Members are built in this order and destroyed in reverse: the data directory exists before
    // the model file is written into it and outlives the server that was launched from it.
    DataHome home;
    FakeLlama fake;
    llm::ServerProcess server;
    LocalServer() {
        auto model = home.models_dir() / "m.gguf";
        lumova::test::spit(model, "x");
        auto s = llm::launch_server(model, std::nullopt);
        // Setup problems are thrown because the fatal gtest assertions return from a void function
        // and can't be used in a constructor. The exception fails the test that declares the
        // object.
        if (!s) throw std::runtime_error(s.error().message);
        server = std::move(*s);
        if (!llm::wait_server_healthy(server)) throw std::runtime_error("not healthy");
    }
    ~LocalServer() { llm::kill_server(std::move(server)); }
    llm::ChatEndpoint endpoint() const { return llm::local_endpoint(server.port, server.api_key); }
};

}  // namespace

TEST(ChatStream, EdgeCasesInEverySplit) {
    FakeCloud cloud;
    // Mixes what a reader of server-sent events must tolerate: a comment, other fields, both line
    // endings, a delta with only a role, invalid JSON, no choices, empty content, spaces around a
    // line and none after the colon. Two texts count. The one after [DONE] must not appear, since
    // that marker ends the reply.
    const std::string stream =
        ": un commentaire\r\n"
        "event: message\r\n"
        "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\r\n\r\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"Café\"}}]}\n\n"
        "data: pas du JSON\n"
        "data: {\"choices\":[]}\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"\"}}]}\n"
        "   data:{\"choices\":[{\"delta\":{\"content\":\" — été 🌞\"}}]}   \n"
        "id: 7\n"
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n"
        "data:   [DONE]  \r\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"après la fin\"}}]}\n";
    cloud.set("chat.raw", stream);
    // Tries each byte offset, both ends included. Some splits fall between \r and \n, others
    // inside the two bytes of é or the four of the emoji. The pieces must stay identical, so the
    // client has to gather a whole line before decoding it.
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        cloud.set("chat.split_at", std::to_string(split));
        Collected got;
        auto r = llm::stream_chat(cloud_endpoint(cloud), hello, {}, got.fn());
        ASSERT_TRUE(r) << split << ": " << r.error().message;
        ASSERT_EQ(got.pieces, (std::vector<std::string>{"Café", " — été 🌞"}))
            << "split at " << split;
    }
}

// The second event is complete JSON but has no line break after it, so it still counts as a
// partial line and is dropped. The end of the body without [DONE] is a success, not a cut reply.
TEST(ChatStream, EndsWithoutDoneAndDropsAPartialLastLine) {
    FakeCloud cloud;
    const std::string stream =
        "data: {\"choices\":[{\"delta\":{\"content\":\"un\"}}]}\n\n"
        "data: {\"choices\":[{\"delta\":{\"content\":\"deux\"}}]}";
    cloud.set("chat.raw", stream);
    // No split inside the text, then one within the first line, then one within the unfinished
    // last line.
    for (std::size_t split : {std::size_t{0}, std::size_t{10}, stream.size() - 3}) {
        cloud.set("chat.split_at", std::to_string(split));
        Collected got;
        ASSERT_TRUE(llm::stream_chat(cloud_endpoint(cloud), hello, {}, got.fn()));
        EXPECT_EQ(got.pieces, std::vector<std::string>{"un"});
    }
}

TEST(ChatStream, Refusals) {
    FakeCloud cloud;
    // A JSON error message is shown as it is, with its code in brackets when the code is a string;
    // the numeric 500 is left out. A body with no such message falls back to the status and its
    // reason phrase, with a placeholder for 599, which has none.
    struct Case {
        int status;
        std::string body;
        std::string content_type;
        std::string want;
    } cases[] = {
        {500, R"({"error":{"message":"Panne","code":"interne"}})", "application/json",
         "[interne] Panne"},
        {500, R"({"error":{"message":"Panne","code":500}})", "application/json", "Panne"},
        {502, "<html>Bad gateway</html>", "text/html",
         "Le modèle a refusé la requête (502 Bad Gateway)."},
        {599, "", "text/plain", "Le modèle a refusé la requête (599 <unknown status code>)."},
        {401, R"({"error":{"message":"Jeton refusé","code":"auth"}})", "application/json",
         "[auth] Jeton refusé"},
    };
    for (const auto& c : cases) {
        cloud.set("chat.status", std::to_string(c.status));
        cloud.set("chat.body", c.body);
        cloud.set("chat.content_type", c.content_type);
        Collected got;
        auto r = llm::stream_chat(cloud_endpoint(cloud), hello, {}, got.fn());
        ASSERT_FALSE(r);
        // Failed means that the server was reached and refused. NoReply, in the tests below, is
        // for requests that got no answer or were held back before sending.
        EXPECT_EQ(r.error().kind, Kind::Failed);
        EXPECT_EQ(r.error().message, c.want);
        EXPECT_TRUE(got.pieces.empty());
    }
}

TEST(ChatStream, NoConnectionLocalVersusCloud) {
    FakeCloud cloud;
    auto ep = cloud_endpoint(cloud);
    cloud.stop();
    auto remote = llm::stream_chat(ep, hello, {}, [](std::string_view) {});
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().kind, Kind::NoReply);
    EXPECT_EQ(remote.error().message, "Le serveur lumova est injoignable (connexion Internet ?).");
    auto port = llm::choose_free_port();
    ASSERT_TRUE(port);
    auto local =
        llm::stream_chat(llm::local_endpoint(*port, "k"), hello, {}, [](std::string_view) {});
    ASSERT_FALSE(local);
    EXPECT_EQ(local.error().kind, Kind::NoReply);
    EXPECT_TRUE(local.error().message.starts_with("L'IA locale ne répond pas : "))
        << local.error().message;
    // The message must be longer than its prefix: the cause of the failed connection has to follow
    // the colon.
    EXPECT_GT(local.error().message.size(), std::string("L'IA locale ne répond pas : ").size());
}

// Pieces received before the cut have already been handed to the callback and are not taken back.
// A caller gets both the partial text and the failure, and has to deal with the two together.
TEST(ChatStream, BreakAfterThreePieces) {
    FakeCloud cloud;
    cloud.set("chat.deltas", R"(["a","b","c","d","e"])");
    cloud.set("chat.break_after", "3");
    Collected got;
    auto r = llm::stream_chat(cloud_endpoint(cloud), hello, {}, got.fn());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Failed);
    EXPECT_TRUE(r.error().message.starts_with("Réponse interrompue : ")) << r.error().message;
    EXPECT_EQ(got.pieces, (std::vector<std::string>{"a", "b", "c"}));
}

// The token's form picks the header. After "install:" the rest goes into x-lumova-install and no
// Authorization is sent; any other token becomes a Bearer credential and the installation header
// is absent.
TEST(ChatCredentials, HeadersAndCloudEndpoint) {
    FakeCloud cloud;
    ASSERT_TRUE(llm::stream_chat(cloud_endpoint(cloud, "install:abc123"), hello, {},
                                 [](std::string_view) {}));
    ASSERT_TRUE(
        llm::stream_chat(cloud_endpoint(cloud, "install:"), hello, {}, [](std::string_view) {}));
    ASSERT_TRUE(
        llm::stream_chat(cloud_endpoint(cloud, "secret"), hello, {}, [](std::string_view) {}));
    auto reqs = cloud.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].header("x-lumova-install"), "abc123");
    EXPECT_EQ(reqs[0].headers.count("Authorization"), 0u);
    // The test server's library drops header lines with an empty value; the request carries it.
    EXPECT_EQ(reqs[1].headers.count("Authorization"), 0u);
    // Looks at the request before it is sent, because the empty header can't be seen on the
    // receiving side. The comparison also proves that no other header is added.
    auto bare = llm::chat_request(cloud_endpoint(cloud, "install:"), "/chat/completions", "{}");
    EXPECT_EQ(bare.headers, (lumova::util::Headers{{"x-lumova-install", ""},
                                                   {"Content-Type", "application/json"}}));
    EXPECT_EQ(reqs[2].header("Authorization"), "Bearer secret");
    EXPECT_EQ(reqs[2].headers.count("x-lumova-install"), 0u);
    EXPECT_EQ(reqs[2].header("Content-Type"), "application/json");
    auto body = nlohmann::json::parse(reqs[2].body);
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["reasoning_effort"], "none");

    namespace s = lumova::settings;
    // Order of preference for the token: the account's, then the user's own, then the installation
    // identifier. With an account present, the user's own token isn't used even when the account's
    // is empty: "mon-jeton" gives way to "install:id1".
    struct Case {
        const char* name;
        std::string url;
        std::string remote_token;
        std::optional<s::Account> account;
        std::string base, token;
    } cases[] = {
        {"trimmed, slashes gone", "  https://api.exemple.fr/v1//  ", "", std::nullopt,
         "https://api.exemple.fr/v1", "install:id1"},
        {"own token", "https://a/v1", "  mon-jeton ", std::nullopt, "https://a/v1", "mon-jeton"},
        {"account token", "https://a/v1", "mon-jeton", s::Account{"a@b.fr", "jeton-compte", false},
         "https://a/v1", "jeton-compte"},
        {"account without token", "https://a/v1", "mon-jeton", s::Account{"a@b.fr", "", false},
         "https://a/v1", "install:id1"},
    };
    for (const auto& c : cases) {
        s::Settings st;
        st.remote_url = c.url;
        st.remote_token = c.remote_token;
        st.account = c.account;
        st.install_id = "id1";
        auto ep = llm::get_cloud_endpoint(st);
        ASSERT_TRUE(ep) << c.name;
        EXPECT_EQ(ep->base, c.base) << c.name;
        EXPECT_EQ(ep->token, c.token) << c.name;
        EXPECT_TRUE(ep->remote);
    }
}

TEST(ChatCredentials, UnknownAccountTokenIsNeverSentAsTheInstallation) {
    DataHome home;
    FakeCloud cloud;
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
    // The variable is read during the load, so it is set just around it and removed at once; later
    // tests in the same process must not inherit this address.
    auto st = lumova::settings::load_settings();
    ::unsetenv("LUMOVA_API_URL");
    EXPECT_EQ(st.remote_url, cloud.url() + "/v1");
    // The last field being true tells an unknown token from one known to be empty. With false, the
    // same empty token falls back to the installation; here the endpoint is refused, and the
    // request count stays at zero.
    st.account = lumova::settings::Account{"a@b.fr", "", true};
    auto ep = llm::get_cloud_endpoint(st);
    ASSERT_FALSE(ep);
    EXPECT_EQ(ep.error().kind, Kind::NoReply);
    EXPECT_EQ(ep.error().message,
              "Le trousseau de clés ne répond pas encore : réessaie dans un instant.");
    EXPECT_EQ(cloud.count("/v1/chat/completions"), 0u);
}

// An identifier in settings.json that is not as drawn never reaches the wire: the load draws a
// new one and stores it, and the chat request carries that one alone. A credential with a line
// break that reaches the client anyway is refused before anything is sent.
TEST(ChatCredentials, AnIdentifierWithALineBreakIsNeverSent) {
    DataHome home;
    FakeCloud cloud;
    const std::string injected = "abc\r\nX-Injected: yes";
    lumova::test::spit(
        home.app_dir() / "settings.json",
        nlohmann::json{{"settings", {{"onboarded", true}, {"installId", injected}}}}.dump());
    ::setenv("LUMOVA_API_URL", (cloud.url() + "/v1").c_str(), 1);
    const auto st = lumova::settings::load_settings();
    ::unsetenv("LUMOVA_API_URL");
    // Only the bad identifier is replaced; the other stored setting survives the load.
    EXPECT_TRUE(st.onboarded);
    ASSERT_EQ(st.install_id.size(), 32u);
    EXPECT_EQ(st.install_id.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The file is read again to show that the new identifier was saved, not just used in memory.
    // Otherwise each start would draw another one.
    const auto file = nlohmann::json::parse(lumova::test::slurp(home.app_dir() / "settings.json"));
    EXPECT_EQ(file["settings"]["installId"], st.install_id);

    auto ep = llm::get_cloud_endpoint(st);
    ASSERT_TRUE(ep);
    ASSERT_TRUE(llm::stream_chat(*ep, hello, {}, [](std::string_view) {}));
    auto reqs = cloud.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].header("x-lumova-install"), st.install_id);
    for (const auto& [name, value] : reqs[0].headers) {
        EXPECT_NE(name, "X-Injected");
        EXPECT_EQ(value.find("abc"), std::string::npos) << name;
    }

    using namespace std::string_literals;
    // Covers both kinds of credential and three control characters. The s suffix keeps the bytes
    // after the NUL, since a plain literal would end at "install:abc".
    for (const auto& token :
         std::vector<std::string>{"install:" + injected, "install:abc\0def"s, "jeton\nX-A: b"}) {
        auto bad =
            llm::stream_chat(cloud_endpoint(cloud, token), hello, {}, [](std::string_view) {});
        ASSERT_FALSE(bad);
        EXPECT_EQ(bad.error().kind, Kind::NoReply);
    }
    // Still the single request from the accepted identifier: the three refusals happened before
    // anything was sent.
    EXPECT_EQ(cloud.requests().size(), 1u);
}

TEST(ChatLocal, StreamTimingsAndSharedConnection) {
    LocalServer local;
    // Answers are queued and used in order, one for each request. The first carries timings in
    // addition to its text, the second only text. An earlier test may have left timings behind, so
    // they are taken and thrown away before the first call.
    local.fake.push_answer({{"deltas", {"Ça", " va", " très", " bien — merci ", "😀"}},
                            {"timings",
                             {{"prompt_n", 300},
                              {"prompt_per_second", 120.5},
                              {"predicted_n", 5},
                              {"predicted_per_second", 9.5}}}});
    local.fake.push_answer({{"deltas", {"encore"}}});
    (void)llm::take_last_timings();
    Collected first, second;
    llm::ChatOptions opts;
    opts.max_tokens = 64;
    ASSERT_TRUE(llm::stream_chat(local.endpoint(), hello, opts, first.fn()));
    EXPECT_EQ(first.joined(), "Ça va très bien — merci 😀");
    EXPECT_EQ(first.pieces.size(), 5u);
    auto t = llm::take_last_timings();
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, (llm::Timings{300, 120.5, 5, 9.5}));
    // Taking the timings also clears them, so a second take finds nothing and old figures can't be
    // credited to a later reply.
    EXPECT_FALSE(llm::take_last_timings());
    ASSERT_TRUE(llm::stream_chat(local.endpoint(), hello, opts, second.fn()));
    EXPECT_EQ(second.joined(), "encore");
    auto reqs = local.fake.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0]["remote_port"], reqs[1]["remote_port"]);  // one connection, kept
    EXPECT_EQ(reqs[0]["authorization"], "Bearer " + local.server.api_key);
    auto body = nlohmann::json::parse(reqs[0]["body"].get<std::string>());
    EXPECT_EQ(body["chat_template_kwargs"]["enable_thinking"], false);
    EXPECT_EQ(body["max_tokens"], 64);
}

TEST(ChatLocal, WrongKeyAndMediaWithoutModule) {
    LocalServer local;
    auto ep = local.endpoint();
    // Only the key is wrong, so the server is reached and its own error text comes through
    // unchanged as Failed.
    ep.token = "faux";
    auto r = llm::stream_chat(ep, hello, {}, [](std::string_view) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Failed);
    EXPECT_EQ(r.error().message, "Invalid API Key");
    // The server was launched without a module. The client sends the picture anyway and passes on
    // the server's refusal.
    std::vector<llm::ChatMessage> picture = {{"user", "Décris", {"data:image/jpeg;base64,AAAA"}}};
    auto m = llm::stream_chat(local.endpoint(), picture, {}, [](std::string_view) {});
    ASSERT_FALSE(m);
    EXPECT_TRUE(m.error().message.starts_with("image input is not supported")) << m.error().message;
}

// The timings belong to the local engine. A remote stream that carries the same field must not
// store it, even though its text is read as usual.
TEST(ChatLocal, RemoteRepliesLeaveTimingsAlone) {
    FakeCloud cloud;
    cloud.set("chat.raw",
              "data: "
              "{\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"timings\":{\"prompt_n\":1}}"
              "\n\ndata: [DONE]\n\n");
    (void)llm::take_last_timings();
    ASSERT_TRUE(llm::stream_chat(cloud_endpoint(cloud), hello, {}, [](std::string_view) {}));
    EXPECT_FALSE(llm::take_last_timings());
}

TEST(ChatLocal, AbortWhileTheServerHoldsItsAnswer) {
    LocalServer local;
    local.fake.push_answer({{"hold_until", "libere"}});
    std::atomic<bool> abort{false};
    std::atomic<std::int64_t> aborted_at{0};
    // The call blocks, so it runs on its own thread while the test raises the flag. The end time
    // is taken there too, which keeps the wake-up of the waiting test out of the measured delay.
    auto run = std::async(std::launch::async, [&] {
        auto r = llm::stream_chat(
            local.endpoint(), hello, {}, [](std::string_view) {}, [&] { return abort.load(); });
        return std::pair{r, std::chrono::steady_clock::now()};
    });
    // Waits up to 2.5 s (500 times 5 ms) for the request to arrive. The pause after it lets the
    // client settle into waiting for the reply, so the abort interrupts a silent connection and
    // not the sending.
    for (int i = 0; i < 500 && local.fake.requests().empty(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(local.fake.requests().size(), 1u);
    std::this_thread::sleep_for(100ms);
    const auto t0 = std::chrono::steady_clock::now();
    abort = true;
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready);
    auto [result, ended] = run.get();
    EXPECT_FALSE(result);
    // The server sends nothing during this time, so the client must check the flag without needing
    // data to wake it.
    EXPECT_LE(ended - t0, 100ms);
    EXPECT_TRUE(local.fake.wait_for_event("closed", 3s));
    local.fake.release("libere");
}

// The reply comes as one JSON object instead of a stream of events, so the two deltas are already
// joined in its message content.
TEST(ChatWhole, NonStreamedReply) {
    LocalServer local;
    local.fake.push_answer({{"deltas", {"un", " deux"}}});
    auto body = llm::build_chat_body(false, hello, {}, false).dump();
    auto r = llm::post_chat_whole(local.endpoint(), body, 10s);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    auto j = nlohmann::json::parse(r->body);
    EXPECT_EQ(llm::parse_message_content(j), "un deux");
    EXPECT_EQ(llm::timings_of(j).predicted_n, 2.0);
}

// The limits must hold on decoded data, since a small gzip body can grow to 1 GiB. A line may
// reach 1 MiB and a stream 64 MiB; the last case sends short lines that each pass the first limit,
// so only the total can stop it. An oversized refusal still reports its status.
TEST(ChatBounds, WhatAServerSendsIsBoundedAndTheClientGoesOn) {
    using lumova::fakes::HostileAnswer;
    constexpr std::uint64_t MiB = 1 << 20;
    lumova::fakes::HostileServer server;
    const llm::ChatEndpoint ep{server.url() + "/v1", "jeton", true};
    const std::string event = R"(data: {"choices":[{"delta":{"content":"a"}}]})"
                              "\n\n";
    const std::string stream = "text/event-stream";
    struct Case {
        const char* name;
        HostileAnswer answer;
        std::string want;
    } cases[] = {
        {"a line without end",
         {.content_type = stream, .head = "data: ", .endless = true},
         "Réponse illisible : le serveur a envoyé une ligne de plus de 1 Mio."},
        {"a line without end, 1 GiB in about 1 MB",
         {.content_type = stream, .head = "data: ", .fill_bytes = 1024 * MiB, .gzip = true},
         "Réponse illisible : le serveur a envoyé une ligne de plus de 1 Mio."},
        {"a huge refusal",
         {.status = 500, .fill_bytes = 1024 * MiB, .length = 1024 * MiB},
         "Le modèle a refusé la requête (500 Internal Server Error)."},
        {"an endless compressed refusal",
         {.status = 500, .endless = true, .gzip = true},
         "Le modèle a refusé la requête (500 Internal Server Error)."},
        {"pieces without end",
         {.content_type = stream, .fill = event, .endless = true, .gzip = true},
         "Réponse trop longue : le serveur a envoyé plus de 64 Mio."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.answer("/v1/chat/completions", c.answer);
        // Pieces are counted and not stored, so the memory measured is the client's and not the
        // test's.
        std::uint64_t pieces = 0;
        lumova::fakes::PeakMemory peak;
        peak.start();
        auto r = llm::stream_chat(ep, hello, {}, [&](std::string_view) { ++pieces; });
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, Kind::Failed);
        EXPECT_EQ(r.error().message, c.want);
        // The right error isn't enough: a client that buffered everything before refusing it would
        // give the same message but fail here.
        EXPECT_LT(peak.growth(), lumova::fakes::bounded_growth);
    }

    // After five aborted replies, a normal one from the same server must still work, so no failure
    // may leave a broken state behind.
    server.answer("/v1/chat/completions",
                  {.content_type = stream,
                   .head = R"(data: {"choices":[{"delta":{"content":"Bonjour"}}]})"
                           "\n\ndata: [DONE]\n\n"});
    Collected got;
    ASSERT_TRUE(llm::stream_chat(ep, hello, {}, got.fn()));
    EXPECT_EQ(got.joined(), "Bonjour");
}

TEST(ChatBounds, AWholeReplyHasASizeAndATimeBound) {
    lumova::fakes::HostileServer server;
    const llm::ChatEndpoint ep{server.url() + "/v1", "jeton", true};
    // Opens a JSON string that never ends, so the reply can't complete. The 60 s allowance is
    // wide, which leaves the 8 MiB limit to end the call.
    server.answer("/v1/chat/completions", {.head = "{\"a\":\"", .endless = true, .gzip = true});
    lumova::fakes::PeakMemory peak;
    peak.start();
    auto big = llm::post_chat_whole(ep, "{}", 60s);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, lumova::util::HttpError::Kind::TooLarge);
    EXPECT_EQ(big.error().message, "réponse trop volumineuse (plus de 8 Mio)");
    EXPECT_LT(peak.growth(), lumova::fakes::bounded_growth);

    // A drip keeps the connection alive; the call's own limit still ends it.
    server.answer("/v1/chat/completions",
                  {.head = "{", .endless = true, .piece_bytes = 1, .pace_ms = 20});
    // One byte every 20 ms is about 15 bytes in 300 ms, far from the size limit. Data keeps
    // arriving, so a limit on silence alone would never fire; the time must be counted over the
    // whole call.
    auto slow = llm::post_chat_whole(ep, "{}", 300ms);
    ASSERT_FALSE(slow);
    EXPECT_EQ(slow.error().kind, lumova::util::HttpError::Kind::Timeout);

    server.answer("/v1/chat/completions", {.head = R"({"ok":true})"});
    auto fine = llm::post_chat_whole(ep, "{}", 60s);
    ASSERT_TRUE(fine);
    EXPECT_EQ(fine->body, R"({"ok":true})");
}
