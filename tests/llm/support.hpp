/*
 * Gives each engine test a disposable home folder and a record of the events it sends. DataHome
 * points the process environment and the app log at a temporary folder, and removes it at the end.
 * Environment and log path are process-wide, so two DataHome objects must not be in use at once.
 * RecordingSink stores events under a mutex, because engine threads may emit while the test reads.
 */
#pragma once
// Shared pieces of the engine tests: a private data folder, an event recorder, small model files.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "llm/download/model_files.hpp"
#include "log/log.hpp"
#include "util/event_sink.hpp"

namespace lumova::test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, so a log not yet written compares as "".
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // the caller goes on.
    std::ofstream(p, std::ios::binary) << bytes;
}

// A fresh HOME and XDG data folder for one test, and the app log in it.
class DataHome {
public:
    DataHome() {
        std::string tmpl = (fs::temp_directory_path() / "lumova-llm-XXXXXX").string();
        // mkdtemp writes the final name over the X's, hence the modifiable string.
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("HOME", root_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
        fs::create_directories(app_dir() / "logs");
        log::set_log_path(app_dir() / "logs" / "lumova.log");
    }
    ~DataHome() {
        llm::set_active_model_files(std::nullopt);
        std::error_code ec;
        // The error_code form does not throw on a failed removal, which would end the program from
        // a destructor.
        fs::remove_all(root_, ec);
    }
    const fs::path& root() const { return root_; }
    fs::path app_dir() const { return root_ / "data" / "io.lumova.desktop"; }
    fs::path models_dir() const { return app_dir() / "models"; }
    std::string log_text() const { return slurp(app_dir() / "logs" / "lumova.log"); }

private:
    fs::path root_;
};

struct RecordedEvent {
    std::string label;  // "" for every window
    std::string event;
    nlohmann::ordered_json payload;
    // Filled in when the record is built, inside the sink's lock, so the times follow the order of
    // the list.
    std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now();
};

class RecordingSink : public util::EventSink {
public:
    void emit(std::string event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({"", std::move(event), std::move(payload)});
    }
    void emit_to(std::string label, std::string event, nlohmann::ordered_json payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(label), std::move(event), std::move(payload)});
    }
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        // Returns a copy, so the caller can go through it while other threads keep emitting.
        return events_;
    }
    std::size_t count(const std::string& name) const {
        std::lock_guard lock(mutex_);
        std::size_t n = 0;
        for (const auto& e : events_) n += e.event == name;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<RecordedEvent> events_;
};

}  // namespace lumova::test
