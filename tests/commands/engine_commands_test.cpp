// The engine, machine and placement commands' bodies against the stand-ins.
#include "commands/engine_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "fakes/hub/fake_hub.hpp"
#include "fakes/ready_engine/ready_engine.hpp"
#include "llm/download/model_files.hpp"
#include "llm/engine/speed_record.hpp"
#include "llm/engine/start.hpp"
#include "llm/engine/supervision.hpp"
#include "settings/settings.hpp"

namespace c = lumova::commands;
namespace llm = lumova::llm;
namespace fakes = lumova::fakes;
namespace settings = lumova::settings;
using namespace std::chrono_literals;
using Kind = llm::EngineStatus::Kind;

namespace {

// Builds a record stamped with the current speed model name and this machine's identifier. It
// holds n samples of the same write speed, and each takes 1 + i as its last field, so no two
// samples are equal. MachineInfo depends on n: four samples leave the speed unreported, a fifth
// makes it appear.
settings::LocalSpeed speed(double write, std::size_t n) {
    settings::LocalSpeed s;
    s.tokens_per_second = write;
    s.model = std::string(llm::speed_model_name);
    s.machine = llm::machine_identifier();
    for (std::size_t i = 0; i < n; ++i)
        s.samples.push_back({write, std::nullopt, std::nullopt, 1 + i});
    return s;
}

// Sets or lifts the immutable attribute through the shell, and returns true only when chattr exits
// with 0. The attribute needs privileges and a file system that supports it, so a caller has to
// handle false. On a folder it stops entries from being added or removed; on a file it stops
// changes and deletion.
bool immutable(const std::filesystem::path& p, bool on) {
    const std::string cmd =
        std::string("chattr ") + (on ? "+i '" : "-i '") + p.string() + "' 2>/dev/null";
    return std::system(cmd.c_str()) == 0;
}

}  // namespace

TEST(EngineCommands, StatusAndPrepare) {
    fakes::ReadyEngine f({.start = false});
    EXPECT_EQ(c::engine_status(*f.engine).dump(), R"({"state":"starting"})");
    EXPECT_TRUE(c::engine_prepare(*f.engine).is_null());
    // Preparing returns before the engine is up, so the status can be compared with "ready" only
    // once the background work has ended.
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(c::engine_status(*f.engine).dump(), R"({"state":"ready"})");
}

TEST(EngineCommands, RemoveThenPrepareThenRestore) {
    fakes::ReadyEngine f;
    // Raising the flag by hand imitates an installation in progress: removal must refuse with its
    // message and leave the server running.
    f.engine->starting.store(true);
    EXPECT_EQ(c::remove_local_ai(*f.engine).error(),
              "L'IA locale s'installe : attends la fin du téléchargement.");
    EXPECT_GT(f.server_pid(), 0) << "nothing stopped";
    // The flag has to come down first, or the next removal would be refused in the same way.
    f.engine->starting.store(false);

    auto removed = c::remove_local_ai(*f.engine);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(removed->is_null());
    EXPECT_EQ(f.server_pid(), 0);
    EXPECT_FALSE(std::filesystem::exists(f.home.models_dir()));
    EXPECT_EQ(c::engine_status(*f.engine).dump(), R"({"state":"missing","total":6})");
    // The removal is written to the settings, and it is this choice that restore_local_ai takes
    // back further down.
    EXPECT_TRUE(settings::load_settings().local_removed);
    EXPECT_FALSE(f.engine->starting.load()) << "released on the way out";
    EXPECT_EQ(c::local_ai_size(), 0);

    // Removed: preparing starts nothing.
    const auto requests = f.fake.requests().size();
    // The request count was taken just before, so an equal count afterwards shows that preparing
    // did not contact the server either.
    EXPECT_TRUE(c::engine_prepare(*f.engine).is_null());
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(c::engine_status(*f.engine)["state"], "missing");
    EXPECT_EQ(f.fake.requests().size(), requests);

    // No folder at all: still a success.
    EXPECT_TRUE(c::remove_local_ai(*f.engine));

    // Restoring downloads again.
    fakes::FakeHub hub;
    // Both bodies are 6 bytes long, which gives the 12 expected from local_ai_size after the
    // restore.
    hub.set_file("/org/main.gguf", "modele");
    hub.set_file("/org/module.gguf", "module");
    auto files = llm::active_model_files();
    files.main.url = hub.base() + "/org/main.gguf";
    files.module.url = hub.base() + "/org/module.gguf";
    // The addresses must point at the local hub before the restore, because restoring starts the
    // download.
    llm::set_active_model_files(files);
    EXPECT_TRUE(c::restore_local_ai(*f.engine));
    EXPECT_FALSE(settings::load_settings().local_removed);
    ASSERT_TRUE(f.wait_idle());
    EXPECT_EQ(c::engine_status(*f.engine)["state"], "ready");
    EXPECT_EQ(c::local_ai_size(), 12);
    // A ready status alone would not show where the files came from; the paths asked of the hub
    // prove that a download took place.
    EXPECT_FALSE(hub.paths().empty());
}

TEST(EngineCommands, AFailedDeletionSaysWhatIsLeft) {
    // The outcome of a failed deletion depends on whether the main model survived. Without it the
    // engine counts as missing and stays down; with it the status is an error, and the next ensure
    // brings the engine back to ready.
    for (bool main_gone : {true, false}) {
        SCOPED_TRACE(main_gone ? "main model gone" : "main model left");
        fakes::ReadyEngine f;
        // A file that cannot be deleted: in the module's folder, or beside the main model.
        const auto stuck =
            main_gone ? f.home.models_dir() / "audio" / "fige" : f.home.models_dir() / "fige";
        // The file is written before the folder is marked, since an immutable folder accepts no
        // new entry.
        lumova::test::spit(stuck, "x");
        const auto holder = stuck.parent_path();
        // Deleting a file removes an entry from its folder, so marking the folder is enough to
        // keep the file in place.
        if (!immutable(holder, true)) GTEST_SKIP() << "chattr is not available here";
        if (main_gone)
            std::filesystem::remove(f.main_model_path());
        else
            immutable(f.main_model_path(), true);
        auto out = c::remove_local_ai(*f.engine);
        // The marks are lifted before the first ASSERT, which leaves the test at once on failure
        // and would otherwise leave behind a folder that cannot be deleted.
        immutable(holder, false);
        if (!main_gone) immutable(f.main_model_path(), false);
        ASSERT_FALSE(out);
        // A deletion that failed halfway is not recorded as a removal, although the server has
        // been stopped.
        EXPECT_FALSE(settings::load_settings().local_removed);
        EXPECT_EQ(f.server_pid(), 0);
        auto st = llm::current_engine_status(*f.engine);
        if (main_gone) {
            EXPECT_EQ(st.kind, Kind::Missing);
            llm::ensure_local_engine(*f.engine);  // a summon restarts nothing
            ASSERT_TRUE(f.wait_idle());
            EXPECT_EQ(f.server_pid(), 0);
            EXPECT_EQ(
                c::engine_placement({}, "corriger", "Bonjour", false, false)["reason"],
                "L'IA locale n'est pas installée : télécharge-la depuis les réglages de lumova.");
        } else {
            EXPECT_EQ(st.kind, Kind::Error);
            // The status carries the same text as the command's reply, so both tell the user the
            // same thing.
            EXPECT_EQ(st.message, out.error());
            llm::ensure_local_engine(*f.engine);
            ASSERT_TRUE(f.wait_idle());
            EXPECT_EQ(llm::current_engine_status(*f.engine).kind, Kind::Ready);
        }
    }
}

TEST(EngineCommands, MachineInfo) {
    fakes::ReadyEngine f({.start = false});
    // The cases walk the limits: 6.99 GB is shown as 7.0 and refused, 8.0 is allowed but chosen
    // automatically only once five samples exist, and 12.0 is chosen without any. Rounding shows
    // too: a speed of 23.5 gives 24, and 15.55 GB gives 15.6.
    struct Case {
        double ram;
        std::optional<settings::LocalSpeed> speed;
        const char* json;
    } cases[] = {
        {6.99, std::nullopt,
         R"({"ramGb":7.0,"localAllowed":false,"localInstalled":true,"autoLocal":false,"localSpeed":null,"localModel":"Gemma 4 E2B"})"},
        {12.0, std::nullopt,
         R"({"ramGb":12.0,"localAllowed":true,"localInstalled":true,"autoLocal":true,"localSpeed":null,"localModel":"Gemma 4 E2B"})"},
        {8.0, speed(23.5, 4),
         R"({"ramGb":8.0,"localAllowed":true,"localInstalled":true,"autoLocal":false,"localSpeed":null,"localModel":"Gemma 4 E2B"})"},
        {8.0, speed(23.5, 5),
         R"({"ramGb":8.0,"localAllowed":true,"localInstalled":true,"autoLocal":true,"localSpeed":24,"localModel":"Gemma 4 E2B"})"},
        {15.55, std::nullopt,
         R"({"ramGb":15.6,"localAllowed":true,"localInstalled":true,"autoLocal":true,"localSpeed":null,"localModel":"Gemma 4 E2B"})"},
    };
    // Each pass overwrites the stored speed, so a case with nullopt also clears what the case
    // before it left.
    for (const auto& x : cases) {
        SCOPED_TRACE(x.ram);
        (void)settings::update_settings([&](auto& s) { s.local_speed = x.speed; });
        EXPECT_EQ(c::machine_info(x.ram).dump(), x.json);
    }
    // This is the same five that separates the two 8.0 GB cases above.
    EXPECT_EQ(c::machine_report(false)["minSamples"], 5);
}

TEST(EngineCommands, SetEngineMode) {
    fakes::ReadyEngine f({.start = false});
    EXPECT_TRUE(c::set_engine_mode(settings::EngineMode::Remote)->is_null());
    EXPECT_EQ(settings::load_settings().engine_mode, settings::EngineMode::Remote);
    EXPECT_FALSE(f.fake.argv()) << "the engine is neither started nor stopped";
}

TEST(EngineCommands, PlacementOnBothPaths) {
    fakes::ReadyEngine f({.start = false});
    (void)settings::update_settings(
        [](auto& s) { s.onboarded = false; });  // the cloud counts as configured
    // The fourth argument asks for a placement on files; none are held, so the reply is about the
    // files and not about the text.
    EXPECT_EQ(
        c::engine_placement({}, "corriger", "Bonjour", true, false).dump(),
        R"({"kind":"unavailable","reason":"Les fichiers ne sont plus là : rappelle lumova dessus.","localSeconds":null,"parts":null,"waiting":null})");
    auto too_long = c::engine_placement({}, "corriger", std::string(250000, 'a'), false,
                                        llm::EnginePhase::Ready, 16.0, false);
    EXPECT_EQ(
        too_long.dump(),
        R"({"kind":"unavailable","reason":"Ce texte est trop long pour être traité d'un coup : sélectionnes-en une partie.","localSeconds":null,"parts":null,"waiting":null})");
    // An unknown skill is sized as nothing and still placed.
    auto unknown = c::engine_placement({}, "inconnue", "Bonjour", std::nullopt,
                                       llm::EnginePhase::Ready, 16.0, false);
    EXPECT_EQ(unknown["kind"], "remote") << unknown.dump();
    // The estimator is replaceable.
    lumova::routing::RequestSize seen{};
    c::PlacementHooks hooks;
    // The hook notes how many messages it was given, borrowing context_tokens as the place to keep
    // the count, and answers with a size of 70000 whatever the text.
    hooks.estimate_prompt = [&](const auto& messages, const auto&) {
        seen.context_tokens = static_cast<std::uint32_t>(messages.size());
        return lumova::routing::RequestSize{70000, 0, 0, 0, 0};
    };
    auto replaced = c::engine_placement(hooks, "corriger", "Bonjour", false,
                                        llm::EnginePhase::Ready, 16.0, false);
    EXPECT_EQ(seen.context_tokens, 2u);
    // "Bonjour" is short, so only the size returned by the hook can have made the placement
    // unavailable.
    EXPECT_EQ(replaced["kind"], "unavailable");
}
