// The update task and the relaunch, over the real updater and the loopback feed.
#include "updates/task.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/update_feed/fake_update_feed.hpp"
#include "fakes/update_feed/signing.hpp"
#include "util/paths.hpp"

namespace lumova::updates {
namespace {

namespace fs = std::filesystem;
using shell::updater::PackageKind;

// mkdtemp replaces the X's in place, hence the writable std::string. Every call gives a new
// directory, which the caller must remove.
fs::path make_temp_dir() {
    std::string tmpl = (fs::temp_directory_path() / "lumova-update-task-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

// The unnamed stream is closed at the end of its statement, so the bytes are on file before
// anything signs, reads or runs it. A script still open for writing could not be executed.
void write(const fs::path& p, const std::string& bytes, bool executable = false) {
    std::ofstream(p, std::ios::binary) << bytes;
    if (executable) ::chmod(p.c_str(), 0755);
}

std::string read(const fs::path& p) { return util::read_file(p).value_or("<absent>"); }

// Keeps an unknown percent, "null", distinct from a real "0" in the recorded lists.
std::string show(const std::optional<std::uint8_t>& p) {
    return p ? std::to_string(*p) : std::string("null");
}

// Feeds the chunks of a simulated download to DownloadProgress and collects only the values it
// reports as changed. A percent that stays the same between chunks must give nothing, and neither
// must the initial 0.
TEST(DownloadProgress, PercentSequences) {
    struct Case {
        const char* name;
        std::uint64_t size;
        std::uint64_t chunk;
        bool announced;
        std::vector<std::string> expected;
    } cases[] = {
        {"1000 bytes in 3-byte chunks", 1000, 3, true, {}},
        {"unknown total", 1000, 100, false, {"null"}},
        {"one chunk", 500, 500, true, {"100"}},
        {"zero total counts as unknown", 0, 0, true, {}},
    };
    // 1000 bytes by 3 make 334 chunks but only 100 reports: 3, 6 and 9 bytes are still 0 percent,
    // 12 bytes give 1, 999 give 99 and the last single byte gives 100.
    for (int i = 1; i <= 100; ++i) cases[0].expected.push_back(std::to_string(i));
    for (const auto& c : cases) {
        DownloadProgress progress;
        std::vector<std::string> published;
        std::optional<std::uint64_t> total =
            c.announced && c.size ? std::optional<std::uint64_t>(c.size) : std::nullopt;
        // The last chunk is cut to what remains. With a size of 0 the body never runs, so that row
        // expects an empty list.
        for (std::uint64_t done = 0; done < c.size;) {
            const std::uint64_t n = std::min(c.chunk, c.size - done);
            done += n;
            if (auto changed = progress.on_chunk(n, total)) published.push_back(show(*changed));
        }
        EXPECT_EQ(published, c.expected) << c.name;
    }
    // A zero total gives no percent instead of a division by zero, more bytes than announced stay
    // at 100, and rounding goes down so that 100 means the download is complete.
    EXPECT_EQ(download_percent(5, 0), std::nullopt);
    EXPECT_EQ(download_percent(150, 100), 100);
    EXPECT_EQ(download_percent(999, 1000), 99);
}

// The first argument, the program's name, is dropped and the flag is appended unless an argument
// equals it exactly; "--au-demarrage=1" does not count. The search includes the name itself, so an
// argv holding only the flag gives an empty list, while an empty argv gives the flag alone.
TEST(Relaunch, ArgumentsGetTheSessionStartFlagOnce) {
    using V = std::vector<std::string>;
    struct Case {
        V argv, expected;
    } cases[] = {
        {{"lumova"}, {"--au-demarrage"}},
        {{"lumova", "--au-demarrage"}, {"--au-demarrage"}},
        {{"lumova", "a", "--au-demarrage", "b"}, {"a", "--au-demarrage", "b"}},
        {{"lumova", "--au-demarrage=1"}, {"--au-demarrage=1", "--au-demarrage"}},
        {{"--au-demarrage"}, {}},
        {{}, {"--au-demarrage"}},
    };
    for (const auto& c : cases) EXPECT_EQ(relaunch_arguments(c.argv), c.expected);
}

// What the task did, in order.
struct Journal {
    // Taken by every service callback that records something. The test bodies read the vectors
    // without it, which is sound only after run_update_task has returned.
    std::mutex m;
    std::vector<std::string> calls;
    // One entry per emitted status: the percent or "null", followed by "R" once the restart is
    // announced, as in "100R".
    std::vector<std::string> statuses;
    std::vector<std::chrono::milliseconds> waits;
    void add(std::string s) {
        std::lock_guard l(m);
        calls.push_back(std::move(s));
    }
    bool has(const std::string& s) {
        std::lock_guard l(m);
        return std::find(calls.begin(), calls.end(), s) != calls.end();
    }
    // For log lines that end in an error text the tests do not want to pin down.
    std::size_t count_prefix(const std::string& p) {
        std::lock_guard l(m);
        return std::count_if(calls.begin(), calls.end(),
                             [&](const std::string& c) { return c.starts_with(p); });
    }
};

// Runs the whole task against a signed package served locally, with every effect on the
// application replaced by an entry in the journal. Timings, published status and environment
// belong to the process, not to the fixture, so SetUp and TearDown have to reset them.
class UpdateTaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        key_ = fakes::make_signing_key(dir_, "cle");
        cache_ = dir_ / "cache";
        const fs::path bin = dir_ / "bin";
        fs::create_directories(bin);
        // The recorder takes the name pkexec in a directory put first in PATH, so the installation
        // command reaches it instead of asking for administrator rights.
        fs::copy_file(fs::path(LUMOVA_SOURCE_DIR) / "tests/fakes/bin/recorder", bin / "pkexec");
        ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
        ::unsetenv("LUMOVA_RECORDER_EXIT");
        ::setenv("LUMOVA_RECORDER_LOG", (dir_ / "recorder.log").c_str(), 1);
        UpdateTimings t;
        t.restarting_shown = std::chrono::milliseconds(1);
        // The services report a watcher that runs for good, so a successful update waits this
        // long; a larger value slows every such test.
        t.watcher_wait = std::chrono::milliseconds(60);
        t.precedent_wait = std::chrono::milliseconds(1500);
        set_update_timings(t);
        // Clears what an earlier test may have published, since several tests check that no status
        // is left.
        publish_update_status(std::nullopt);
    }
    void TearDown() override {
        set_update_timings({});
        ::unsetenv("LUMOVA_RECORDER_LOG");
        ::unsetenv("LUMOVA_RECORDER_EXIT");
        // With an error code, a failed clean-up is ignored instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Puts one version on the feed. The comment is signed along with the package and must agree
    // with the version: "lumova 1.3.0 deb" on a 1.4.0 feed is refused at installation.
    void publish(const std::string& version, const std::string& bytes, const std::string& comment) {
        const fs::path file = dir_ / "paquet.bin";
        // The signer reads a file while the feed serves the string; both must hold the same bytes
        // for the signature to match.
        write(file, bytes);
        const std::string sig = fakes::sign_package(key_, file, comment);
        feed_.set_package("lumova.deb", bytes);
        nlohmann::json feed = {
            {"version", version},
            {"packages",
             {{"deb", {{"url", feed_.package_url("lumova.deb")}, {"signature", sig}}}}}};
        feed_.set_feed(feed.dump());
    }

    // Nearly all the callbacks capture the fixture, so the result must not be used after the test
    // ends. An empty endpoint selects the local feed.
    UpdateServices services(std::string endpoint = "") {
        UpdateServices s;
        if (endpoint.empty()) endpoint = feed_.feed_url();
        // The endpoint is captured by value because the parameter is gone by the time the task
        // asks for an updater. The installed version is fixed at 1.3.0, so publishing 1.4.0 offers
        // an update and publishing 1.3.0 does not.
        s.build_updater = [this, endpoint](std::chrono::milliseconds timeout) {
            shell::updater::UpdaterOptions o;
            o.endpoint = endpoint;
            o.pubkey = key_.pubkey_base64;
            o.current_version = "1.3.0";
            o.kind = PackageKind::Deb;
            o.check_timeout = timeout;
            o.cache_dir = cache_;
            return shell::updater::Updater::build(o);
        };
        s.emit_status = [this](const UpdateStatus& st) {
            std::lock_guard l(j_.m);
            j_.statuses.push_back(show(st.percent) + (st.restarting ? "R" : ""));
        };
        s.show_toast = [this] { j_.add("show"); };
        s.hide_toast = [this] { j_.add("hide"); };
        s.stop_engine = [this] { j_.add("stop_engine"); };
        s.restart_engine_if_allowed = [this] { j_.add("restart_engine"); };
        s.record_error = [this](const std::string& e, const std::string& c) {
            j_.add("error " + e + "/" + c);
        };
        s.send_telemetry = [this](std::chrono::steady_clock::time_point) { j_.add("telemetry"); };
        s.set_exiting = [this] { j_.add("exiting"); };
        s.watcher_running = [] { return true; };  // never stops: the wait is bounded
        s.start_relaunch = [this] { j_.add("relaunch"); };
        s.log = [this](const std::string& line) { j_.add("log " + line); };
        // Records the pause and returns at once, so the retries, 150 seconds in all, cost the test
        // nothing.
        s.wait = [this](std::chrono::milliseconds d) {
            std::lock_guard l(j_.m);
            j_.waits.push_back(d);
        };
        s.suspend = [] {};
        return s;
    }

    fs::path dir_, cache_;
    fakes::SigningKey key_;
    fakes::FakeUpdateFeed feed_;
    Journal j_;
};

// The feed answers with the version already installed. That is a successful check, not a failure,
// so there must be no second request and not even a log line.
TEST_F(UpdateTaskTest, NoNewerVersionChecksOnceSilently) {
    publish("1.3.0", "x", "lumova 1.3.0 deb");
    run_update_task(services());
    EXPECT_EQ(feed_.feed_requests(), 1u);
    EXPECT_TRUE(j_.calls.empty());
    EXPECT_TRUE(j_.statuses.empty());
    EXPECT_FALSE(current_update_status());
}

// Nothing is expected to listen on port 1, so each check fails quickly. Four attempts have three
// pauses between them and none after the last.
TEST_F(UpdateTaskTest, UnreachableFeedIsTriedFourTimesWithGrowingPauses) {
    run_update_task(services("http://127.0.0.1:1/latest.json"));
    EXPECT_EQ(j_.count_prefix("log Mise à jour : "), 4u);
    using namespace std::chrono;
    EXPECT_EQ(j_.waits, (std::vector<milliseconds>{seconds(15), seconds(45), seconds(90)}));
    EXPECT_FALSE(current_update_status());
}

TEST_F(UpdateTaskTest, SignedUpdateInstallsThenHandsOverToTheRelaunch) {
    publish("1.4.0", std::string(1000, 'p'), "lumova 1.4.0 deb");
    // Tiny writes spread the 1000 bytes over many reads, so that intermediate percents appear.
    feed_.set("package.chunk", "3");
    run_update_task(services());
    // Network reads may join the server's 3-byte writes: the percents only ever rise, each once.
    ASSERT_GE(j_.statuses.size(), 3u);
    // This first 0 comes from the task itself, before any byte arrives: DownloadProgress does not
    // report 0.
    EXPECT_EQ(j_.statuses.front(), "0");
    EXPECT_EQ(j_.statuses[j_.statuses.size() - 2], "100");
    EXPECT_EQ(j_.statuses.back(), "100R");
    // Stops before the last entry: "100R" also parses as 100 and would fail the strict comparison
    // with the "100" before it.
    for (std::size_t i = 1; i + 1 < j_.statuses.size(); ++i)
        EXPECT_LT(std::stoi(j_.statuses[i - 1]), std::stoi(j_.statuses[i]));
    // The exact list also proves what did not happen: no error, no "hide" and no engine restart.
    // The relaunch must stay last, after the engine has stopped and the application is marked as
    // exiting.
    EXPECT_EQ(j_.calls, (std::vector<std::string>{
                            "log mise à jour : version 1.4.0 trouvée, téléchargement", "show",
                            "show", "stop_engine", "telemetry", "exiting", "relaunch"}));
    // On success the status is left in place, marked as restarting, instead of being cleared as
    // after a failure.
    EXPECT_EQ(current_update_status(), (UpdateStatus{"1.4.0", 100, true}));
    EXPECT_NE(read(dir_ / "recorder.log").find("arg dpkg\narg -i\n"), std::string::npos);
    // is_empty throws if the directory does not exist, so this shows both that the updater created
    // the cache and that it removed the package from it.
    EXPECT_TRUE(fs::is_empty(cache_));
}

// Without a length, all the reads of the 2000 bytes together give a single "null", for the change
// from 0 to unknown. The restart status still carries 100.
TEST_F(UpdateTaskTest, UnknownSizePublishesOneNull) {
    publish("1.4.0", std::string(2000, 'p'), "lumova 1.4.0 deb");
    feed_.set("package.no_length", "1");
    feed_.set("package.chunk", "100");
    run_update_task(services());
    EXPECT_EQ(j_.statuses, (std::vector<std::string>{"0", "null", "100R"}));
}

// The transfer is cut after 700 of 2000 bytes. The engine is stopped only once a download has
// succeeded, so here it must be left running, and the partial file must not stay in the cache.
TEST_F(UpdateTaskTest, FailedDownloadWithdrawsTheToast) {
    publish("1.4.0", std::string(2000, 'p'), "lumova 1.4.0 deb");
    feed_.set("package.truncate_at", "700");
    run_update_task(services());
    EXPECT_FALSE(current_update_status());
    EXPECT_TRUE(j_.has("hide"));
    EXPECT_TRUE(j_.has("error mise_a_jour/telechargement"));
    EXPECT_EQ(j_.count_prefix("log Mise à jour : téléchargement impossible : "), 1u);
    EXPECT_FALSE(j_.has("stop_engine"));
    EXPECT_TRUE(fs::is_empty(cache_));
}

// Both failures come after a complete download, when the engine may already be stopped. The task
// must then restart it, withdraw the toast and never reach the relaunch.
TEST_F(UpdateTaskTest, FailedInstallationBringsTheEngineBack) {
    struct Case {
        const char* name;
        // Run only when the row's turn comes: both rows publish to the same feed, and the second
        // would otherwise overwrite the first.
        std::function<void()> arrange;
    } cases[] = {
        {"refused signature", [&] { publish("1.4.0", "abc", "lumova 1.3.0 deb"); }},
        {"authentication refused",
         [&] {
             // Here the signature is good and the failure comes from the command: the fake pkexec
             // exits with 126, the status pkexec uses for a dismissed authentication dialog.
             // TearDown unsets the variable so that later installations succeed.
             publish("1.4.0", "abc", "lumova 1.4.0 deb");
             ::setenv("LUMOVA_RECORDER_EXIT", "126", 1);
         }},
    };
    for (const auto& c : cases) {
        // Without this, entries of the first row could satisfy the second, and the count of one
        // installation error would be two.
        j_.calls.clear();
        c.arrange();
        run_update_task(services());
        EXPECT_FALSE(current_update_status()) << c.name;
        EXPECT_TRUE(j_.has("hide")) << c.name;
        EXPECT_TRUE(j_.has("error mise_a_jour/installation")) << c.name;
        EXPECT_EQ(j_.count_prefix("log Mise à jour : installation impossible : "), 1u) << c.name;
        EXPECT_TRUE(j_.has("restart_engine")) << c.name;
        EXPECT_FALSE(j_.has("relaunch")) << c.name;
        EXPECT_TRUE(fs::is_empty(cache_)) << c.name;
    }
}

// ---- relaunch

class RelaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        appimage_ = dir_ / "Lumova.AppImage";
        log_ = dir_ / "journal";
        UpdateTimings t;
        // How long the new AppImage has to prove that it starts, which it does by deleting the
        // kept .precedent file. Past this limit the old version comes back, so it must stay far
        // below the 30 seconds of the hanging script.
        t.precedent_wait = std::chrono::milliseconds(1500);
        t.precedent_poll = std::chrono::milliseconds(10);
        set_update_timings(t);
    }
    void TearDown() override {
        set_update_timings({});
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // The old version in place as .precedent, the new one at the AppImage's path.
    void installed(const std::string& new_body) {
        // Each script writes its own word and its arguments to the log, which shows which version
        // ran and with what. The single quotes keep the log's path one word for the shell.
        write(shell::updater::precedent_path(appimage_),
              "#!/bin/sh\necho \"ancienne $*\" >> '" + log_.string() + "'\n", true);
        write(appimage_, "#!/bin/sh\n" + new_body, true);
    }
    RelaunchServices services() {
        RelaunchServices r;
        r.stop_global_shortcuts = [this] { calls_.push_back("shortcuts"); };
        r.release_single_instance = [this] { calls_.push_back("release"); };
        r.argv = {"lumova", "--x"};
        r.kind = PackageKind::AppImage;
        r.appimage = appimage_;
        r.log = [this](const std::string& l) { calls_.push_back("log " + l); };
        r.record_error = [this](const std::string& e, const std::string& c) {
            calls_.push_back("error " + e + "/" + c);
        };
        // Only noted, so that the test process survives and can look at the result.
        r.end_process = [this] { calls_.push_back("end"); };
        return r;
    }
    // Waits (bounded) until the journal holds `n` lines.
    std::string journal(std::size_t n) {
        // The started program writes from its own process, possibly after relaunch_after_update
        // has returned. 300 turns of 10 ms allow about 3 seconds, and counting line ends avoids
        // returning a half-written line.
        for (int i = 0; i < 300; ++i) {
            auto text = util::read_file(log_).value_or("");
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= n)
                return text;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return util::read_file(log_).value_or("");
    }
    fs::path dir_, appimage_, log_;
    // Unlike Journal this has no lock, so the relaunch must call its services on the test's own
    // thread.
    std::vector<std::string> calls_;
};

TEST_F(RelaunchTest, NewAppImageThatStartsDeletesThePrevious) {
    // The script logs before it deletes, so its line is already there when the deletion is
    // noticed. $0 is the AppImage's path, which makes "$0.precedent" the kept old version.
    installed("echo \"nouvelle $*\" >> '" + log_.string() + "'\nrm -f \"$0.precedent\"\n");
    relaunch_after_update(services());
    EXPECT_EQ(calls_, (std::vector<std::string>{"shortcuts", "release", "end"}));
    EXPECT_EQ(journal(1), "nouvelle --x --au-demarrage\n");
    EXPECT_FALSE(fs::exists(shell::updater::precedent_path(appimage_)));
}

// One script exits without deleting .precedent, the other outlives the 1500 ms limit. Both must
// end with the old file back at the AppImage's path and started with the same arguments.
TEST_F(RelaunchTest, NewAppImageThatExitsOrHangsIsRolledBack) {
    for (const char* body : {"exit 3\n", "sleep 30\n"}) {
        std::error_code ec;
        // The scripts append, so a line left by the first round would satisfy journal(1) before
        // the second round had written its own.
        fs::remove(log_, ec);
        calls_.clear();
        installed(body);
        relaunch_after_update(services());
        EXPECT_EQ(
            calls_,
            (std::vector<std::string>{
                "shortcuts", "release",
                "log Mise à jour : la nouvelle version ne démarre pas, retour à la précédente",
                "error mise_a_jour/installation", "end"}))
            << body;
        EXPECT_FALSE(fs::exists(shell::updater::precedent_path(appimage_))) << body;
        EXPECT_NE(read(appimage_).find("ancienne"), std::string::npos) << body;
        EXPECT_EQ(journal(1), "ancienne --x --au-demarrage\n") << body;
    }
}

TEST_F(RelaunchTest, PackageRelaunchStartsTheRecordedPath) {
    const fs::path program = dir_ / "lumova";
    write(program, "#!/bin/sh\necho \"relancé $*\" >> '" + log_.string() + "'\n", true);
    auto r = services();
    r.kind = PackageKind::Deb;
    // The first argument names no real program, so the test passes only if the recorded path is
    // used. The flag is already present and must not appear twice.
    r.argv = {"/proc/self/exe-is-never-used", "--au-demarrage"};
    r.recorded_executable = program;
    relaunch_after_update(r);
    EXPECT_EQ(calls_, (std::vector<std::string>{"shortcuts", "release", "end"}));
    EXPECT_EQ(journal(1), "relancé --au-demarrage\n");

    // A recorded path gone after the installation: logged, nothing started.
    calls_.clear();
    r.recorded_executable = dir_ / "disparu";
    relaunch_after_update(r);
    // Must be an ASSERT: the next line reads the third entry, which follows "shortcuts" and
    // "release".
    ASSERT_EQ(calls_.size(), 4u);
    EXPECT_TRUE(calls_[2].starts_with("log Mise à jour : redémarrage impossible"));
}

// The other half of the rollback check: a started AppImage finds itself through APPIMAGE and
// deletes the .precedent file beside it, but not itself.
TEST(ConfirmUpdateStarted, RemovesTheKeptPreviousAppImage) {
    const fs::path dir = make_temp_dir();
    const fs::path app = dir / "L.AppImage";
    write(app, "x");
    write(shell::updater::precedent_path(app), "y");
    ::setenv("APPIMAGE", app.c_str(), 1);
    confirm_update_started();
    ::unsetenv("APPIMAGE");
    EXPECT_FALSE(fs::exists(shell::updater::precedent_path(app)));
    EXPECT_TRUE(fs::exists(app));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace lumova::updates
