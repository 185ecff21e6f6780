// The audio and image module fetched for a local dictation: its notices, the restart with
// --mmproj, and the failures sent as the dictation's error.
#include "llm/engine/audio_module.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "fakes/hub/fake_hub.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/start.hpp"

namespace llm = lumova::llm;
namespace fakes = lumova::fakes;
using namespace std::chrono_literals;

namespace {

// Records what the module code reports, so a test can compare the exact texts and their order. The
// sink's callbacks capture this object, so it must outlive each use of the sink.
struct Told {
    std::mutex mutex;
    std::vector<std::string> notices, errors;
    std::function<void(const std::string&)> on_notice;
    llm::ModuleSink sink() {
        return {[this](std::string n) {
                    {
                        std::lock_guard lock(mutex);
                        notices.push_back(n);
                    }
                    // Runs after the lock is released, so a hook may lock the mutex itself without
                    // a deadlock. It also runs inside the callback: whatever the hook changes is
                    // in place before the caller goes on.
                    if (on_notice) on_notice(n);
                },
                [this](std::string e) {
                    std::lock_guard lock(mutex);
                    errors.push_back(std::move(e));
                }};
    }
};

// Puts a file of the given size on the fake hub and points the active model files at it. The
// declared size equals the served size; the other fields of the module entry keep their current
// values.
void serve_module(fakes::FakeHub& hub, std::size_t size) {
    hub.set_file("/org/module.gguf", std::string(size, 'a'));
    auto files = llm::active_model_files();
    files.module.url = hub.base() + "/org/module.gguf";
    files.module.size = size;
    llm::set_active_model_files(files);
}

}  // namespace

TEST(AudioModule, FetchedThenTheServerRestartsWithIt) {
    fakes::ReadyEngine f;
    ASSERT_FALSE(f.engine->audio_module_loaded.load());
    EXPECT_EQ(f.fake.argv()->dump().find("--mmproj"), std::string::npos);
    fakes::FakeHub hub;
    // 3,400,000 bytes in pieces of 65,536 make 52 pieces. At 20 ms each the download lasts about a
    // second, long enough for the 250 ms throttle to let some progress through.
    serve_module(hub, 3'400'000);
    hub.set("chunk_ms", "20");
    hub.set("chunk_bytes", "65536");
    Told told;
    ASSERT_TRUE(llm::ensure_audio_module(*f.engine, told.sink()));
    ASSERT_GE(told.notices.size(), 3u);
    EXPECT_EQ(told.notices.front(),
              "Téléchargement du module audio et image (3 Mo, une seule fois)…");
    const std::regex progress(
        "Téléchargement du module audio et image : [0-9]+ % \\(3 Mo, une seule fois\\)…");
    std::size_t progress_count = 0;
    // Skips the first notice and the last two, which are checked by themselves. With five notices
    // it visits 1 and 2. Writing i + 2 on the left avoids a subtraction that could wrap on an
    // unsigned size.
    for (std::size_t i = 1; i + 2 < told.notices.size(); ++i) {
        EXPECT_TRUE(std::regex_match(told.notices[i], progress)) << told.notices[i];
        ++progress_count;
    }
    EXPECT_GE(progress_count, 1u);
    // 52 is also the number of pieces served, so one notice for each piece would fail here.
    EXPECT_LT(progress_count, 52u) << "at most one every 250 ms over about a second";
    EXPECT_EQ(told.notices[told.notices.size() - 2],
              "L'IA locale redémarre avec son module audio et image…");
    // An empty notice clears the previous one, so the restart message doesn't stay on screen.
    EXPECT_EQ(told.notices.back(), "");
    EXPECT_TRUE(told.errors.empty());
    EXPECT_TRUE(f.engine->audio_module_loaded.load());
    EXPECT_NE(f.fake.argv()->dump().find("--mmproj"), std::string::npos);
    EXPECT_EQ(llm::current_engine_status(*f.engine).kind, llm::EngineStatus::Kind::Ready);
}

TEST(AudioModule, AlreadyLoadedSaysNothingButTheClearing) {
    fakes::ReadyEngine f({.module = true});
    Told told;
    ASSERT_TRUE(llm::ensure_audio_module(*f.engine, told.sink()));
    EXPECT_EQ(told.notices, std::vector<std::string>{""});
}

TEST(AudioModule, RefusedWhileTheMainModelDownloads) {
    fakes::ReadyEngine f({.start = false});
    // The status is set by hand, with no engine started. The refusal must come before the first
    // notice, because the user would otherwise see a module download announced that can't begin.
    llm::set_engine_status(*f.engine, llm::EngineStatus::downloading(1, 6));
    Told told;
    EXPECT_FALSE(llm::ensure_audio_module(*f.engine, told.sink()));
    EXPECT_TRUE(told.notices.empty());
    EXPECT_EQ(told.errors,
              std::vector<std::string>{"La dictée, les images et les enregistrements passent par "
                                       "l'IA locale : installe-la depuis les réglages de lumova."});
}

TEST(AudioModule, AnEngineInErrorIsNotAnnouncedAsLoading) {
    // The start the wait asks for fails: no executable.
    fakes::ReadyEngine f({.module = true, .install = false, .start = false});
    llm::set_engine_status(*f.engine, llm::EngineStatus::error("ancienne erreur"));
    Told told;
    EXPECT_FALSE(llm::ensure_audio_module(*f.engine, told.sink()));
    // The streamed front() is evaluated only when the expectation fails, and then the list isn't
    // empty.
    EXPECT_TRUE(told.notices.empty()) << told.notices.front();
    ASSERT_EQ(told.errors.size(), 1u);
    EXPECT_TRUE(told.errors[0].starts_with("L'IA locale n'a pas pu démarrer (")) << told.errors[0];
    f.wait_idle();
}

TEST(AudioModule, AServerBackWithoutTheModuleIsAnError) {
    fakes::ReadyEngine f({.module = true, .start = true});
    // The module is gone by the time the server is launched again.
    f.engine->audio_module_loaded.store(false);
    Told told;
    // Deletes the file exactly when the restart is announced: the module is still on disk when the
    // call begins and gone when the server comes back.
    told.on_notice = [&](const std::string& n) {
        if (n.starts_with("L'IA locale redémarre")) std::filesystem::remove(f.module_path());
    };
    EXPECT_FALSE(llm::ensure_audio_module(*f.engine, told.sink()));
    EXPECT_EQ(told.errors,
              std::vector<std::string>{"L'IA locale a démarré sans son module audio et image."});
    f.wait_idle();
}

TEST(AudioModule, ProgressIsThrottledAndTheBuiltInFigureIs557) {
    EXPECT_EQ(llm::module_size_figure(llm::builtin_model_files().module.size), "557");
    EXPECT_EQ(llm::module_size_figure(557368064), "557");
    std::vector<std::string> notices;
    llm::ModuleSink sink{[&](std::string n) { notices.push_back(std::move(n)); }, {}};
    // The last notice is dated one second ago, so the first call passes the throttle: 278,684,032
    // is exactly half of 557,368,064, hence 50 %. The second call follows at once and is dropped,
    // although its percentage is higher.
    llm::ModuleProgressThrottle t{std::chrono::steady_clock::now() - 1s, "557"};
    llm::notify_module_download_progress(t, 278684032, 557368064, sink);
    llm::notify_module_download_progress(t, 300000000, 557368064, sink);
    EXPECT_EQ(notices,
              std::vector<std::string>{
                  "Téléchargement du module audio et image : 50 % (557 Mo, une seule fois)…"});
}
