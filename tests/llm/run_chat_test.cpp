// Chats on the chosen engine: the messages the page gets, the waits with their notices, the
// stream, and what a local run leaves behind (warm set, last use, speed record, server check).
#include "llm/engine/run_chat.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "fakes/cloud/fake_cloud.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "settings/settings.hpp"
#include "skills/prompt.hpp"
#include "skills/writer_context.hpp"

namespace llm = lumova::llm;
namespace fakes = lumova::fakes;
namespace settings = lumova::settings;
using namespace std::chrono_literals;

namespace {

// Collects what a run sends to the page. The sink keeps a pointer to this object, so the object
// must outlive the run that uses it. `also` is an optional hook that lets a test react to an
// update while the run is still going.
struct Recorded {
    std::mutex mutex;
    std::vector<std::string> lines;  // the updates as JSON
    std::function<void(const llm::RunUpdate&)> also;
    llm::RunSink sink() {
        return [this](llm::RunUpdate u) {
            {
                std::lock_guard lock(mutex);
                lines.push_back(llm::encode_run_update(u).dump());
            }
            // Called after the lock is released, so the hook can call `get()` without a deadlock,
            // and after the update is stored, so it finds that update in the list.
            if (also) also(u);
        };
    }
    // Returns a copy made under the lock, so the caller can go through it while updates still
    // arrive.
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return lines;
    }
};

const std::vector<llm::ChatMessage> hello{{"system", "Tu es lumova.", {}}, {"user", "Bonjour", {}}};

llm::ChatOptions options() {
    llm::ChatOptions o;
    o.max_tokens = 64;
    return o;
}

// Waits until the child has exited without reaping it: WNOWAIT leaves the exit status for the
// engine to collect. It tries 2000 times, 5 ms apart, so about 10 s, and then returns without
// reporting a failure.
void wait_dead(int pid) {
    for (int i = 0; i < 2000; ++i) {
        // With WNOHANG, `waitid` also returns 0 when the child is still running. The zeroed
        // structure and the pid comparison tell that case from a real exit.
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid)
            return;
        std::this_thread::sleep_for(5ms);
    }
}

const std::string local_engine = R"({"type":"engine","kind":"local"})";
// The empty message takes down the notice on show. A run that was allowed to wait sends it before
// the first piece of the answer.
const std::string cleared = R"({"type":"notice","message":""})";

}  // namespace

// Runs one remote chat that succeeds and one that fails. The account is refreshed after both, so
// the count goes from 1 to 2, and neither leaves local timings behind.
TEST(RunChat, RemoteStreamsAndRefreshesTheAccountEitherWay) {
    fakes::ReadyEngine f({.start = false});
    lumova::fakes::FakeCloud cloud;
    auto s = settings::load_settings();
    // Changed in this copy only and handed to the run, so the saved settings stay as they were.
    s.remote_url = cloud.url() + "/v1";
    s.remote_token = "jeton";
    Recorded r;
    // The first flag chooses the remote engine. The second allows waiting for the local one and is
    // of no use here.
    auto ok = llm::run_chat_on_engine(*f.engine, s, hello, options(), true, false, r.sink());
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "Bonjour !");
    EXPECT_EQ(r.get(), (std::vector<std::string>{R"({"type":"engine","kind":"remote"})",
                                                 R"({"type":"delta","text":"Bonjour"})",
                                                 R"({"type":"delta","text":" !"})"}));
    EXPECT_EQ(f.recorder.count("account_refresh"), 1u);
    cloud.set("chat.status", "500");
    // The temporary lives until the end of this full expression, so it outlasts the call that
    // writes to it.
    auto failed =
        llm::run_chat_on_engine(*f.engine, s, hello, options(), true, false, Recorded().sink());
    ASSERT_FALSE(failed);
    // The status 500 came before any text, so the caller knows that nothing was shown to the user.
    EXPECT_FALSE(failed.error().streamed);
    EXPECT_EQ(f.recorder.count("account_refresh"), 2u);
    EXPECT_FALSE(llm::take_last_timings());
}

// The engine is announced before the token is looked at, so the page still gets that one update.
// The run then stops before the network.
TEST(RunChat, AnUnreadableAccountTokenFailsUnsent) {
    fakes::ReadyEngine f({.start = false});
    lumova::fakes::FakeCloud cloud;
    auto s = settings::load_settings();
    s.remote_url = cloud.url() + "/v1";
    s.account = settings::Account{"a@b.fr", "", true};
    Recorded r;
    auto out = llm::run_chat_on_engine(*f.engine, s, hello, options(), true, false, r.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().failure.kind, llm::ChatFailure::Kind::NoReply);
    EXPECT_EQ(out.error().failure.message,
              "Le trousseau de clés ne répond pas encore : réessaie dans un instant.");
    EXPECT_FALSE(out.error().streamed);
    EXPECT_EQ(r.get(), std::vector<std::string>{R"({"type":"engine","kind":"remote"})"});
    // Shows that no request left, not even one without a token.
    EXPECT_EQ(cloud.count("/v1/chat/completions"), 0u);
}

// The engine is already up, so there is nothing to wait for and no loading notice. The clearing
// notice is sent all the same, before the first delta. The run then adds its system prompt to the
// warm set and lowers the request count.
TEST(RunChat, LocalReadyWithWaitingSendsOnlyTheClearingNotice) {
    fakes::ReadyEngine f;
    const auto used_before = llm::last_local_use_ms.load();
    Recorded r;
    // Lets the millisecond clock move on, or the last use could equal the earlier value and fail
    // the strict comparison below.
    std::this_thread::sleep_for(5ms);
    auto ok = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(), false,
                                      true, r.sink());
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "Bonjour le monde !");
    EXPECT_EQ(r.get(),
              (std::vector<std::string>{
                  local_engine, cleared, R"({"type":"delta","text":"Bonjour"})",
                  R"({"type":"delta","text":" le monde"})", R"({"type":"delta","text":" !"})"}));
    // The warm set is keyed by a hash of the system message alone. The user's text plays no part
    // in it.
    EXPECT_TRUE(llm::lock_warm_prompts()->contains(llm::warm_prompt_hash("Tu es lumova.")));
    EXPECT_GT(llm::last_local_use_ms.load(), used_before);
    EXPECT_EQ(llm::local_requests_running.load(), 0u);
}

// The test drives the download from inside the run's own sink: the notice for 10 % sets 11, the
// one for 11 % sets 12, and the one for 12 % sets Starting. No step can be skipped, because each
// waits for the notice before it.
TEST(RunChat, WaitingThroughADownloadNoticesEachPercentThenTheLoading) {
    fakes::ReadyEngine f({.start = false});
    llm::set_engine_status(*f.engine, llm::EngineStatus::downloading(10, 100));
    Recorded r;
    // Each notice moves the download on, so every percent is seen.
    r.also = [&](const llm::RunUpdate& u) {
        // Engine and delta updates also pass through the hook. Only notices may move the status.
        auto* n = std::get_if<llm::run_update::Notice>(&u);
        if (!n) return;
        if (n->message.find("(10 %)") != std::string::npos)
            llm::set_engine_status(*f.engine, llm::EngineStatus::downloading(11, 100));
        else if (n->message.find("(11 %)") != std::string::npos)
            llm::set_engine_status(*f.engine, llm::EngineStatus::downloading(12, 100));
        else if (n->message.find("(12 %)") != std::string::npos)
            llm::set_engine_status(*f.engine, llm::EngineStatus::starting());
    };
    auto ok = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(), false,
                                      true, r.sink());
    ASSERT_TRUE(ok) << ok.error().failure.message;
    auto lines = r.get();
    // Stops here if updates are missing, since the range built below would run past the end of a
    // shorter list.
    ASSERT_GE(lines.size(), 6u);
    auto notice = [](int p) {
        return R"({"type":"notice","message":"L'IA locale se télécharge ()" + std::to_string(p) +
               R"( %) : lumova attend qu'elle soit prête pour traiter ce texte sur cet ordinateur."})";
    };
    // Only the start is compared: the engine, three percentages, the loading notice and the
    // clearing one. The pieces of the answer come after.
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6),
              (std::vector<std::string>{local_engine, notice(10), notice(11), notice(12),
                                        R"({"type":"notice","message":"L'IA locale se charge…"})",
                                        cleared}));
    f.wait_idle();
}

TEST(RunChat, AnEngineInErrorIsNeverAnnouncedAsLoading) {
    // The start this wait asks for fails (no executable): no loading notice before, none after.
    fakes::ReadyEngine f({.install = false, .start = false});
    // The old error must not be what the user gets: the wait asks for a new start, and it is that
    // start's failure which is reported.
    llm::set_engine_status(*f.engine, llm::EngineStatus::error("ancienne erreur"));
    Recorded r;
    auto out = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(),
                                       false, true, r.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().failure.kind, llm::ChatFailure::Kind::NoReply);
    // Only the opening is compared, because the reason in brackets comes from the failed launch.
    EXPECT_TRUE(out.error().failure.message.starts_with("L'IA locale n'a pas pu démarrer ("))
        << out.error().failure.message;
    EXPECT_EQ(r.get(), std::vector<std::string>{local_engine});
    f.wait_idle();
}

// The same download as in the waiting case, but the run may not wait. It fails at once with the
// progress in its message, 10 of 100 giving 10 %, and sends no notice.
TEST(RunChat, WithoutWaitingADownloadFailsAtOnce) {
    fakes::ReadyEngine f({.start = false});
    llm::set_engine_status(*f.engine, llm::EngineStatus::downloading(10, 100));
    Recorded r;
    auto out = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(),
                                       false, false, r.sink());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().failure.kind, llm::ChatFailure::Kind::NoReply);
    EXPECT_EQ(out.error().failure.message, "L'IA locale se télécharge encore (10 %).");
    EXPECT_EQ(r.get(), std::vector<std::string>{local_engine});
}

// Each speed is kept only when it rests on enough tokens. Writing is dropped at 31 tokens and kept
// at 32. Reading is dropped at 199 and kept at 250. With neither, there is no sample. The fields
// are read count, read speed, written count and written speed.
TEST(RunChat, SpeedSampleThresholds) {
    struct Case {
        llm::Timings t;
        std::optional<double> write, read;
        bool recorded;
    } cases[] = {
        {{150, 90, 40, 12.5}, 12.5, std::nullopt, true},
        {{250, 80, 20, 9}, std::nullopt, 80, true},
        {{250, 80, 32, 9}, 9, 80, true},
        {{199, 80, 31, 9}, std::nullopt, std::nullopt, false},
        {{250, 0, 40, 0}, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        auto s = llm::sample_of_timings(c.t, 7);
        // Asserted rather than expected, because the value is dereferenced below. The fifth case
        // has enough tokens of both kinds but speeds of zero, and must give no sample.
        ASSERT_EQ(s.has_value(), c.recorded);
        if (!s) continue;
        EXPECT_EQ(s->write, c.write);
        EXPECT_EQ(s->read, c.read);
        // A chat says nothing about how long the model took to load.
        EXPECT_FALSE(s->load);
        EXPECT_EQ(s->at_ms, 7u);
    }
}

// Follows one reply's timings into the saved settings. The record is emptied first, so the only
// sample found is this one. Its 40 written tokens count, but its 150 read tokens are too few, so
// no reading speed is stored.
TEST(RunChat, ALocalReplyFeedsTheSpeedRecord) {
    fakes::ReadyEngine f;
    (void)settings::update_settings([](auto& s) { s.local_speed.reset(); });
    f.fake.push_answer(
        {{"timings", {{"prompt_n", 150}, {"predicted_n", 40}, {"predicted_per_second", 12.5}}}});
    ASSERT_TRUE(llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(),
                                        false, false, {}));
    auto s = settings::load_settings();
    ASSERT_TRUE(s.local_speed);
    ASSERT_EQ(s.local_speed->samples.size(), 1u);
    EXPECT_EQ(s.local_speed->samples[0].write, 12.5);
    EXPECT_FALSE(s.local_speed->samples[0].read);
}

// A caller needs to know whether part of an answer is already on screen. Breaking after three of
// four pieces gives true, and an error status before the first piece gives false.
TEST(RunChat, StreamedTellsWhetherTheAnswerHadStarted) {
    fakes::ReadyEngine f;
    f.fake.push_answer({{"deltas", {"un", "deux", "trois", "quatre"}}, {"break_after", 3}});
    auto broken = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(),
                                          false, false, {});
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().streamed);
    f.fake.push_answer({{"error", {{"status", 500}, {"body", R"({"error":{"message":"non"}})"}}}});
    auto refused = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(),
                                           false, false, {});
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().streamed);
    // The server did reply, so this is Failed. NoReply is for a server that can't be reached or
    // isn't ready.
    EXPECT_EQ(refused.error().failure.kind, llm::ChatFailure::Kind::Failed);
}

// Cancels while the answer is held, then checks each trace that a finished local run would leave:
// last use, warm set and speed record must be as before, and the request count back to zero.
TEST(RunChat, ACancelledRunLeavesNothingBehind) {
    fakes::ReadyEngine f;
    (void)settings::update_settings([](auto& s) { s.local_speed.reset(); });
    const auto used = llm::last_local_use_ms.load();
    const auto warm = llm::lock_warm_prompts()->size();
    // This name is never released, so only the cancellation can end the request.
    f.fake.push_answer({{"hold_until", "jamais"}});
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        while (f.chat_bodies().size() < 14) std::this_thread::sleep_for(5ms);
        EXPECT_EQ(llm::local_requests_running.load(), 1u);
        cancel = true;
    });
    // The last argument is polled during the run, which is how a change made in the other thread
    // stops it.
    auto out = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(),
                                       false, false, {}, [&] { return cancel.load(); });
    canceller.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(llm::local_requests_running.load(), 0u);
    EXPECT_EQ(llm::last_local_use_ms.load(), used);
    EXPECT_EQ(llm::lock_warm_prompts()->size(), warm);
    EXPECT_FALSE(settings::load_settings().local_speed);
    // Cancelling has to close the connection as well, or the server would go on generating for
    // nobody.
    EXPECT_TRUE(f.fake.wait_for_event("closed", 5s)) << "the stand-in saw the connection close";
}

TEST(RunChat, ARefusedConnectionIsNoReplyAndRestartsTheServer) {
    fakes::ReadyEngine f;
    // Kept to show at the end that another process took over.
    const int pid = f.server_pid();
    ::kill(pid, SIGKILL);
    // Makes sure the process is gone before the chat, so that its connection is refused rather
    // than cut halfway.
    wait_dead(pid);
    {
        // The exit is only noticed after the failed request.
        std::lock_guard lock(f.engine->process_mutex);
    }
    auto out = llm::run_chat_on_engine(*f.engine, settings::load_settings(), hello, options(),
                                       false, false, {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().failure.kind, llm::ChatFailure::Kind::NoReply);
    EXPECT_TRUE(out.error().failure.message.starts_with("L'IA locale ne répond pas : "))
        << out.error().failure.message;
    // The failed request sets off a restart in the background. The status and the new pid mean
    // something only once that is over.
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(llm::current_engine_status(*f.engine).kind, llm::EngineStatus::Kind::Ready);
    EXPECT_NE(f.server_pid(), pid);
}

// The engine starts only after the signature is saved, so the start sees the same profile as the
// prompt built below. That prompt must be absent from the warm set at first and enter it through
// the answered chat.
TEST(RunChat, AChatFormPromptJoinsTheWarmSetOnceAnswered) {
    fakes::ReadyEngine f({.start = false});
    (void)settings::update_settings([](auto& s) { s.profile.signature = "Camille\nlumova"; });
    ASSERT_TRUE(f.start_and_wait());
    lumova::skills::Request req;
    req.skill = "rediger";
    req.text = "Salut, tu peux m'envoyer le devis ?";
    req.consigne = "Dis-lui merci";
    req.app = "Slack";
    req.writer = lumova::skills::load_writer_context();
    auto messages = lumova::skills::build_skill_prompt(req, true);
    ASSERT_TRUE(messages) << messages.error();
    // The first message is the system prompt, the part that the warm set remembers.
    const auto hash = llm::warm_prompt_hash((*messages)[0].content);
    EXPECT_FALSE(llm::lock_warm_prompts()->contains(hash));
    ASSERT_TRUE(llm::run_chat_on_engine(*f.engine, settings::load_settings(), *messages, options(),
                                        false, false, {}));
    EXPECT_TRUE(llm::lock_warm_prompts()->contains(hash));
}
