/*
 * Checks what a dying process leaves behind: a marker file with the last crash, a log entry, and a
 * message on stderr. Most cases run in a forked child that installs the crash hook and then fails
 * in a chosen way. The parent checks which signal ended it, then reads the marker and the log from
 * the folder both share. The rest call the text helpers or the report function directly.
 */
#include "log/crash.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "log/log.hpp"
#include "util/paths.hpp"
#include "util/runtime.hpp"

namespace fs = std::filesystem;

namespace {

// The sanitizers own the fault signals (they report and exit instead); the signal path is
// covered by the ordinary build.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

// A file that cannot be read gives "", so a missing marker shows up as a failed comparison and not
// as an exception.
std::string slurp(const fs::path& p) { return lumova::util::read_file(p).value_or(""); }

// Recursion without end (the flag is never cleared), each frame keeping a little room: it ends
// only by overflowing the thread's stack.
volatile bool keep_going = true;
// noinline gives each call its own frame. The volatile buffer read after the inner call prevents
// the recursion from being turned into a loop, which would never fill the stack.
[[gnu::noinline]] int deeper(int n) {
    volatile char room[256];
    room[0] = static_cast<char>(n);
    const int below = keep_going ? deeper(n + 1) : 0;
    return below + room[0];
}

// Quoted parts may hold private values, so they are replaced by an ellipsis. An opening backquote
// without a partner hides everything up to the end, and the result is closed: "fin`" becomes
// "fin`…`".
TEST(CrashText, ElisionOfQuotedParts) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"rien de cité", "rien de cité"},
        {"clé `secret` absente", "clé `…` absente"},
        {"`a` et `b`", "`…` et `…`"},
        {"ouvert `b` puis `jamais fermé", "ouvert `…` puis `…`"},
        {"``", "`…`"},
        {"fin`", "fin`…`"},
    };
    for (const auto& c : cases) EXPECT_EQ(lumova::log::elide_quoted(c.in), c.out) << c.in;
}

TEST(CrashText, LocationIsFileColonLine) {
    const auto here = std::source_location::current();
    const std::string loc = lumova::log::crash_location(here);
    EXPECT_EQ(loc, std::string(here.file_name()) + ":" + std::to_string(here.line()));
}

// Holds the paths shared by parent and child. The folder is made before the fork, so what the
// child writes can be read once it is dead.
class CrashMarker : public ::testing::Test {
protected:
    void SetUp() override {
        // The "fast" style forks without running the program again. The "threadsafe" style would
        // go through SetUp a second time in the child and create another folder, and the parent
        // would then look for the marker in the wrong one.
        GTEST_FLAG_SET(death_test_style, "fast");
        char tmpl[] = "/tmp/lumova-crash-XXXXXX";
        dir_ = mkdtemp(tmpl);
        log_ = dir_ / "lumova.log";
        marker_ = dir_ / "plantage.txt";
    }
    // A child killed by its signal never gets here, so the folder is still there for the parent's
    // checks.
    void TearDown() override { fs::remove_all(dir_); }

    // Runs in the child: prepares the log and the hook as the set-up step does.
    void prepare() const {
        ::alarm(
            20);  // a hang ends the child with SIGALRM, which fails the test instead of hanging it
        lumova::log::set_log_path(log_);
        lumova::log::install_crash_hook(marker_);
    }

    fs::path dir_, log_, marker_;
};

// Runs in the test process itself, since report_crash returns. The second report replaces the
// marker, which is why only its empty message remains, while the log still has the first one.
TEST_F(CrashMarker, ReportWritesTheMarkerWithoutLineFeed) {
    lumova::log::set_log_path(log_);
    lumova::log::install_crash_hook(marker_);
    ::testing::internal::CaptureStderr();
    lumova::log::report_crash("x:12", "message", "trace");
    lumova::log::report_crash("x:12", "", "trace");
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(slurp(marker_), "x:12 : ");
    const std::string log = slurp(log_);
    EXPECT_NE(log.find(" PLANTAGE à x:12 : message\ntrace\n"), std::string::npos) << log;
    // The folder is about to be removed, so the log must stop pointing into it.
    lumova::log::set_log_path({});
}

// Pointer and target are both volatile, so the compiler cannot drop the write or reason from the
// null value. The process must still die of SIGSEGV after the report, so that its parent sees the
// true cause.
TEST_F(CrashMarker, NullPointerWriteIsReportedThenKillsWithSigsegv) {
    if (sanitized) GTEST_SKIP() << "the sanitizers handle fault signals themselves";
    EXPECT_EXIT(
        {
            prepare();
            volatile int* volatile p = nullptr;
            *p = 1;
        },
        ::testing::KilledBySignal(SIGSEGV), "PLANTAGE à signal SIGSEGV");
    EXPECT_EQ(slurp(marker_), "signal SIGSEGV : erreur de segmentation");
    const std::string log = slurp(log_);
    EXPECT_NE(log.find(" PLANTAGE à signal SIGSEGV : erreur de segmentation\n"), std::string::npos)
        << log;
}

// GLib ends the process with SIGTRAP when it cannot allocate: that too leaves its crash line.
TEST_F(CrashMarker, LibraryTrapIsReportedThenKillsWithSigtrap) {
    if (sanitized) GTEST_SKIP() << "the sanitizers handle fault signals themselves";
    EXPECT_EXIT(
        {
            prepare();
            ::raise(SIGTRAP);
        },
        ::testing::KilledBySignal(SIGTRAP), "PLANTAGE à signal SIGTRAP");
    EXPECT_EQ(slurp(marker_), "signal SIGTRAP : erreur fatale d'une bibliothèque");
    EXPECT_NE(slurp(log_).find(" PLANTAGE à signal SIGTRAP"), std::string::npos);
}

// Raises the signal directly because an integer division by zero does not trap on every processor.
// The empty pattern accepts any stderr text; the marker is what gets checked.
TEST_F(CrashMarker, ArithmeticSignalKillsWithSigfpe) {
    if (sanitized) GTEST_SKIP() << "the sanitizers handle fault signals themselves";
    EXPECT_EXIT(
        {
            prepare();
            ::raise(SIGFPE);
        },
        ::testing::KilledBySignal(SIGFPE), "");
    EXPECT_EQ(slurp(marker_), "signal SIGFPE : erreur arithmétique");
}

// An exception that leaves a thread's function calls std::terminate, which then aborts. That makes
// two possible reports for one crash, and the first must win because only it has the message.
// Quoted parts of that message are elided as in any other.
TEST_F(CrashMarker, UncaughtExceptionInAThreadGivesItsMessage) {
    EXPECT_EXIT(
        {
            prepare();
            std::thread([] { throw std::runtime_error("lecture de `config` impossible"); }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "PLANTAGE à std::terminate");
    // The abort that follows does not overwrite the first report.
    EXPECT_EQ(slurp(marker_), "std::terminate : lecture de `…` impossible");
    const std::string log = slurp(log_);
    EXPECT_NE(log.find("PLANTAGE à std::terminate : lecture de `…` impossible\n"),
              std::string::npos);
    // The abort must not add a second entry of its own to the log.
    EXPECT_EQ(log.find("SIGABRT"), std::string::npos);
}

// An int is not a std::exception and has no message to read, so the text after the colon stays
// empty.
TEST_F(CrashMarker, NonTextPayloadGivesAnEmptyMessage) {
    EXPECT_EXIT(
        {
            prepare();
            std::thread([] { throw 42; }).join();
        },
        ::testing::KilledBySignal(SIGABRT), "");
    EXPECT_EQ(slurp(marker_), "std::terminate : ");
}

// The marker must begin with this source file, the place that called fatal, and not with a line
// inside the log library.
TEST_F(CrashMarker, FatalHelperGivesTheCallersPlace) {
    EXPECT_EXIT(
        {
            prepare();
            lumova::log::fatal("état `inattendu`");
        },
        ::testing::KilledBySignal(SIGABRT), "");
    const std::string marker = slurp(marker_);
    EXPECT_TRUE(marker.starts_with(std::string(__FILE__) + ":")) << marker;
    EXPECT_TRUE(marker.ends_with(" : état `…`")) << marker;
}

// Opening a pipe for writing blocks until a reader appears, so the detached thread stays inside
// log_line. The 200 ms pause gives it time to get there before fatal runs. If the crash path
// waited for the same lock, the alarm would end the child with SIGALRM and the expected SIGABRT
// would not come.
TEST_F(CrashMarker, ABlockedLogLockNeverDeadlocksTheCrashPath) {
    // A thread stuck inside log_line (its file is a pipe nobody reads) keeps the log lock.
    const fs::path fifo = dir_ / "fifo.log";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(
        {
            ::alarm(20);
            lumova::log::install_crash_hook(marker_);
            lumova::log::set_log_path(fifo);
            std::thread([] { lumova::log::log_line("bloquée"); }).detach();
            ::usleep(200'000);
            lumova::log::fatal("pendant le blocage");
        },
        ::testing::KilledBySignal(SIGABRT), "PLANTAGE");
    // The marker has to be written even though the log could not be.
    EXPECT_NE(slurp(marker_).find(" : pendant le blocage"), std::string::npos);
}

// After an overflow the thread's own stack has no room for a signal handler, so it needs an
// alternate one. That setting belongs to each thread, which is why both pools are tried.
TEST_F(CrashMarker, AStackOverflowOnAnyPoolThreadIsReported) {
    if (sanitized) GTEST_SKIP() << "the sanitizers handle fault signals themselves";
    const struct {
        const char* pool;
        void (*start)(std::function<void()>);
    } pools[] = {
        {"blocking", [](std::function<void()> fn) { lumova::util::spawn_blocking_detached(fn); }},
        {"workers", [](std::function<void()> fn) { lumova::util::spawn(fn); }},
    };
    for (const auto& p : pools) {
        SCOPED_TRACE(p.pool);
        // Without this, the second pool could pass on the marker left by the first.
        fs::remove(marker_);
        EXPECT_EXIT(
            {
                prepare();
                p.start([] { (void)deeper(0); });
                for (;;) ::pause();
            },
            ::testing::KilledBySignal(SIGSEGV), "PLANTAGE à signal SIGSEGV");
        EXPECT_EQ(slurp(marker_), "signal SIGSEGV : erreur de segmentation");
    }
}

}  // namespace
