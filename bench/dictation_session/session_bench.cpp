// Speed of the dictation's sound side, against a private PulseAudio server: the capture's CPU
// beside parec on the same pipe source, listing against pactl, and a stop press to `stopped`.
// The capture span is LUMOVA_BENCH_CAPTURE_SECONDS (3 by default; 60 for a long run by hand).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <time.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "dictation/audio.hpp"
#include "dictation_session/session.hpp"
#include "fakes/pulse/private_pulse.hpp"
#include "llm/support.hpp"
#include "util/process.hpp"

namespace {

using namespace lumova;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Both objects are made on the first call and shared by the benchmarks below. The order matters:
// `home` exists before the server starts and, as statics are destroyed in reverse, is still there
// when the server goes.
fakes::PrivatePulse& pulse() {
    static test::DataHome home;
    static fakes::PrivatePulse server;
    return server;
}

// Covers all threads of this process but no child process, which is why parec is measured another
// way.
double process_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// User and system time of another process so far, from /proc.
double child_cpu_ms(pid_t pid) {
    // A process that is already gone leaves `text` empty, and the function then returns 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name stands in parentheses and may itself contain spaces or `)`, so fields are
    // counted from the last closing one.
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    unsigned long long utime = 0, stime = 0;
    // Counting starts at 3 because the text after the name begins with the third field of the stat
    // line. Fields 14 and 15 are user and system time in clock ticks.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stoull(f);
        if (i == 15) stime = std::stoull(f);
    }
    // With 100 ticks per second, 250 ticks give 2500 ms, and differences under 10 ms cannot be
    // seen.
    return double(utime + stime) * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

std::chrono::seconds capture_span() {
    const char* v = std::getenv("LUMOVA_BENCH_CAPTURE_SECONDS");
    // `atoi` gives 0 for text that is not a number, and the lower bound turns that into 1 s.
    return std::chrono::seconds(v ? std::max(1, std::atoi(v)) : 3);
}

double ms_between(SteadyClock::time_point a, SteadyClock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

void BM_CaptureBesideParec(benchmark::State& state) {
    if (!pulse().ready()) return state.SkipWithError("no private sound server");
    const auto span = capture_span();
    double ours = 0, theirs = 0, ours_first = 0, theirs_first = 0;
    for (auto _ : state) {
        // The fixture's own writer thread: its share, measured alone first.
        const double idle_start = process_cpu_ms();
        // The sleep lasts as long as the capture will, so that the writer's share can be
        // subtracted directly from the later figure.
        std::this_thread::sleep_for(span);
        const double idle = process_cpu_ms() - idle_start;

        util::Command parec;
        parec.argv = {"parec",
                      "--device=" + std::string(fakes::PrivatePulse::pipe_source),
                      "--format=float32le",
                      "--rate=16000",
                      "--channels=1",
                      "--raw"};
        parec.stdout_mode = util::Stdio::Pipe;
        const auto parec_start = SteadyClock::now();
        auto child = util::spawn_process(parec);
        if (!child) return state.SkipWithError("parec cannot start");
        std::atomic<bool> parec_got{false};
        SteadyClock::time_point parec_first;
        // The pipe has to be emptied all along, or parec would block once it is full and its CPU
        // time would look too low. The thread ends when parec's side closes and `read` returns 0.
        std::thread drain([&] {
            char buf[4096];
            while (true) {
                auto n = ::read(child->stdout_fd(), buf, sizeof buf);
                if (n <= 0) break;
                // `exchange` lets the first block alone set the time. The main thread reads
                // `parec_first` after the join, so it needs no lock.
                if (!parec_got.exchange(true)) parec_first = SteadyClock::now();
            }
        });

        const double cpu_start = process_cpu_ms();
        const auto ours_start = SteadyClock::now();
        auto [tx, rx] = util::channel<dictation::SampleBlock>();
        auto capture = dictation::open_capture(std::nullopt, std::move(tx));
        if (!capture) {
            // The kill must come before the join: it closes the pipe, without which the thread
            // could wait in `read` forever. The same order is kept on the normal path.
            child->kill(SIGKILL);
            drain.join();
            child->wait();
            return state.SkipWithError(capture.error().c_str());
        }
        auto first = rx.recv_for(5s);
        const auto ours_first_at = SteadyClock::now();
        // Counted from before the opening, so the time taken to open and to get the first block is
        // part of the span.
        const auto end = ours_start + span;
        while (SteadyClock::now() < end) (void)rx.recv_for(100ms);
        // The capture is released before the CPU time is read, so closing it counts as well.
        capture->reset();
        const double ours_cpu = process_cpu_ms() - cpu_start - idle;
        // Read while parec still runs, because its /proc entry disappears once it has been waited
        // for.
        const double parec_cpu = child_cpu_ms(child->pid());
        child->kill(SIGTERM);
        drain.join();
        child->wait();

        ours = ours_cpu;
        theirs = parec_cpu;
        // -1 stands for no block received, which sets it apart from a very short delay.
        ours_first = first ? ms_between(ours_start, ours_first_at) : -1;
        theirs_first = parec_got ? ms_between(parec_start, parec_first) : -1;
    }
    state.counters["ours_cpu_ms"] = ours;
    state.counters["parec_cpu_ms"] = theirs;
    // Below 1, the capture used less CPU than parec; 0 means that parec's time was not measurable.
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    state.counters["ours_first_block_ms"] = ours_first;
    state.counters["parec_first_block_ms"] = theirs_first;
}
BENCHMARK(BM_CaptureBesideParec)->Iterations(1)->Unit(benchmark::kSecond);

void BM_QueryMicrophones(benchmark::State& state) {
    if (!pulse().ready()) return state.SkipWithError("no private sound server");
    for (auto _ : state) benchmark::DoNotOptimize(dictation::query_microphones());
}
BENCHMARK(BM_QueryMicrophones)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ComputeStatistics("median",
                        [](const std::vector<double>& v) {
                            // A copy, because `nth_element` reorders its input. With the five
                            // repetitions, index 2 is the middle value.
                            auto c = v;
                            std::nth_element(c.begin(), c.begin() + c.size() / 2, c.end());
                            return c[c.size() / 2];
                        })
    ->ReportAggregatesOnly(true);

void BM_PactlListShortSources(benchmark::State& state) {
    if (!pulse().ready()) return state.SkipWithError("no private sound server");
    for (auto _ : state) benchmark::DoNotOptimize(pulse().pactl({"list", "short", "sources"}));
}
BENCHMARK(BM_PactlListShortSources)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// A sink that notes when `stopped` comes.
class StopWatchSink : public util::EventSink {
public:
    // Ignored, since the events waited for here arrive through `emit_to`.
    void emit(std::string, nlohmann::ordered_json) override {}
    void emit_to(std::string, std::string, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex);
        // `payload` is a private copy, so `[]` may add a missing "type" as null to an object; the
        // comparison is then false.
        if (payload["type"] == "microphone") open = true;
        if (payload["type"] == "stopped") {
            // Taken here and not by the waiting thread, so the delay in waking that thread is not
            // counted.
            stopped_at = SteadyClock::now();
            stopped = true;
        }
        cv.notify_all();
    }
    // Guards the flags and the time below, which are written by the event's thread and read by the
    // benchmark's.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false, stopped = false;
    SteadyClock::time_point stopped_at;
};

// From a stop press to `stopped`, through the real capture (grace period included).
void BM_StopPressToStopped(benchmark::State& state) {
    if (!pulse().ready()) return state.SkipWithError("no private sound server");
    for (auto _ : state) {
        // A new sink and session for each round, so both flags start false.
        auto sink = std::make_shared<StopWatchSink>();
        dictation::DictationHooks h;
        h.events = sink;
        auto session = std::make_shared<dictation::Dictation>(h);
        session->press(dictation::Clock::now());
        {
            std::unique_lock lock(sink->mutex);
            // The stop press waits for the microphone to open, so that it ends a running capture
            // and not one still starting.
            sink->cv.wait_for(lock, 5s, [&] { return sink->open; });
        }
        std::this_thread::sleep_for(200ms);
        const auto pressed = SteadyClock::now();
        // The time handed over is 10 s ahead, so to the session this press comes over 10 s after
        // the first although little more than 200 ms went by since opening. The measurement uses
        // `pressed`, the real moment.
        session->press(dictation::Clock::now() + 10s);
        {
            std::unique_lock lock(sink->mutex);
            sink->cv.wait_for(lock, 5s, [&] { return sink->stopped; });
            state.SetIterationTime(
                std::chrono::duration<double>(sink->stopped_at - pressed).count());
        }
        // Gives the session up to 5 s to finish before the next round opens the microphone again.
        // With manual timing, this wait is not counted.
        for (int i = 0; i < 500 && session->running(); ++i) std::this_thread::sleep_for(10ms);
    }
}
BENCHMARK(BM_StopPressToStopped)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
