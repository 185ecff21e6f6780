/*
 * Gives portal tests an isolated world: their own data folder, log, language and sandbox files,
 * and a bus on which a scripted portal keeps a journal of what it receives. SetUp leaves the bus
 * empty; a test calls start() with its script, runs the code under test on app_, then reads the
 * journal, the settings file or the log. new_process() can be called in between to check what
 * survives a restart.
 */
#pragma once
// A fresh private bus with the fake portal, a settings folder and a log file for each test; the
// process-wide portal state is forgotten before and after, as in a new process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "fakes/portal/portal_bus.hpp"
#include "i18n/language.hpp"
#include "log/log.hpp"
#include "os/portal/client.hpp"
#include "os/portal/registry.hpp"
#include "os/portal/session.hpp"
#include "os/portal/shortcuts.hpp"
#include "os/state.hpp"
#include "settings/settings.hpp"
#include "shell/bare_app.hpp"

namespace lumova::test {

inline void forget_portal_state() {
    os::portal::reset_shortcuts();
    os::portal::reset_portal_session();
    os::portal::reset_registration();
    os::portal::reset_portal_client();
}

class PortalFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id separates test programs running at the same time, the counter separates
        // the tests inside one.
        static int n = 0;
        root_ = std::filesystem::temp_directory_path() /
                ("lumova-portal-test-" + std::to_string(getpid()) + "-" + std::to_string(++n));
        std::filesystem::create_directories(root_ / "data");
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        log::set_log_path(root_ / "lumova.log");
        i18n::set_ui_language("fr");
        os::exiting().store(false);
        forget_portal_state();
        // Neither file exists, so the sandbox check does not depend on where the tests themselves
        // run.
        os::portal::set_sandbox_files({root_ / "no-flatpak-info", root_ / "no-cgroup"});
    }
    // The portal state is dropped while the bus it talks to is still up; the bus goes after it.
    void TearDown() override {
        forget_portal_state();
        bus_.reset();
        // With an error code a folder that cannot be removed does not throw out of the teardown.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    void start(const nlohmann::json& script = nlohmann::json::object(), bool portal = true) {
        // Calling start() again replaces the bus, and the journal starts afresh with it.
        bus_.emplace(script, portal);
        ASSERT_TRUE(bus_->ok());
    }
    // Resets what a new process would not have; the bus and the files stay.
    void new_process() { forget_portal_state(); }

    std::filesystem::path settings_file() const { return settings::settings_path(); }
    void write_settings_file(const std::string& text) {
        std::filesystem::create_directories(settings_file().parent_path());
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // when the caller goes on.
        std::ofstream(settings_file(), std::ios::binary) << text;
    }
    std::string read(const std::filesystem::path& p) const {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string log_text() const { return read(root_ / "lumova.log"); }
    int log_count(const std::string& needle) const {
        auto text = log_text();
        int n = 0;
        // Moves on by one character, so overlapping matches count too: "aa" is found twice in
        // "aaa".
        for (auto pos = text.find(needle); pos != std::string::npos;
             pos = text.find(needle, pos + 1))
            ++n;
        return n;
    }
    static int count_calls(const nlohmann::json& journal, const std::string& member) {
        int n = 0;
        for (auto& c : journal["calls"]) n += c["member"] == member;
        return n;
    }
    // Polls every 10 ms and tries f at least once, whatever the limit.
    static bool eventually(const std::function<bool()>& f,
                           std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!f()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    std::filesystem::path root_;
    std::optional<PortalBus> bus_;
    shell::App app_ = bare_app();
};

}  // namespace lumova::test
