#pragma once
// Calls through a dispatcher without a shell, a home of the test's own and the recorder.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"
#include "settings/token_vault.hpp"
#include "util/page_names.hpp"
#include "util/paths.hpp"

namespace lumova::test {

using commands::CommandResult;
using shell::Json;
namespace fs = std::filesystem;

// Without an app the bodies see a shell that is not there (events go nowhere, nothing managed
// can be read).
inline shell::Invoke invoke_of(std::string name, Json args = Json::object(),
                               std::string label = "main",
                               std::shared_ptr<shell::AppImpl> app = nullptr) {
    return shell::Invoke{std::move(app),   std::move(name), std::move(args),
                         std::move(label), "jeton",         shell::Reply(nullptr)};
}

// Answers in the order they came, each with the number the test gave its call.
class Answers {
public:
    commands::Responder responder(int id) {
        return [this, id](CommandResult r) {
            std::lock_guard lock(m_);
            got_.emplace_back(id, std::move(r));
            cv_.notify_all();
        };
    }
    // Bounded so a lost answer fails the test instead of hanging it.
    bool wait_for(std::size_t n) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return got_.size() >= n; });
    }
    std::vector<std::pair<int, CommandResult>> got() {
        std::lock_guard lock(m_);
        return got_;
    }
    std::size_t size() {
        std::lock_guard lock(m_);
        return got_.size();
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<int, CommandResult>> got_;
};

// A window whose pages may call the command: the main window unless the row is the bar's alone.
inline std::string caller_of(const commands::Dispatcher& d, std::string_view name) {
    const commands::Row* row = d.find(name);
    return row && row->callers == commands::Callers::Popup ? util::names::popup_window
                                                           : util::names::main_window;
}

// One call, waited for; nullopt when the dispatcher did not handle it. Without a label, from a
// window the row allows; with an app, the one whose managed state the body reads.
inline std::optional<CommandResult> call(commands::Dispatcher& d, std::string name,
                                         Json args = Json::object(),
                                         std::optional<std::string> label = std::nullopt,
                                         std::optional<shell::App> app = std::nullopt) {
    Answers answers;
    std::string from = label ? std::move(*label) : caller_of(d, name);
    auto inv =
        invoke_of(std::move(name), std::move(args), std::move(from), app ? app->impl() : nullptr);
    if (!d.dispatch(inv, answers.responder(0))) return std::nullopt;
    if (!answers.wait_for(1)) return CommandResult(std::unexpected("pas de réponse"));
    return answers.got().front().second;
}

// The dispatcher's hooks without a shell: no engine, answers at once; the bodies are lent
// `commands` (none: empty ones).
inline commands::DispatchHooks shell_less_hooks(
    std::shared_ptr<const commands::CommandHooks> commands = nullptr) {
    commands::DispatchHooks h;
    h.engine_ready = [](const shell::App&) { return false; };
    h.log = [](std::string_view) {};
    h.commands = std::move(commands);
    return h;
}

// The command table with the program's hooks but no shell.
inline commands::Dispatcher& table_dispatcher() {
    static commands::Dispatcher d(commands::command_table(), shell_less_hooks());
    return d;
}

// The same, its bodies lent the test's hooks.
inline std::unique_ptr<commands::Dispatcher> table_dispatcher_lending(
    commands::CommandHooks hooks) {
    return std::make_unique<commands::Dispatcher>(
        commands::command_table(),
        shell_less_hooks(std::make_shared<const commands::CommandHooks>(std::move(hooks))));
}

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// HOME, the XDG folders and the environment overrides of the test's own.
class TempHome {
public:
    TempHome() {
        char tmpl[] = "/tmp/lumova-commands-XXXXXX";
        root = mkdtemp(tmpl);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
        ::unsetenv("LUMOVA_API_URL");
        ::unsetenv("LUMOVA_API_TOKEN");
        settings::set_token_vault(nullptr);
    }
    ~TempHome() {
        std::error_code ec;
        fs::permissions(settings_file().parent_path(), fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    fs::path settings_file() const { return root / "data" / "io.lumova.desktop" / "settings.json"; }
    Json stored() const { return Json::parse(slurp(settings_file())).at("settings"); }
    fs::path root;
};

// The recorder installed under the given names in a folder put first on PATH.
class Recorder {
public:
    Recorder(const fs::path& root, std::initializer_list<const char*> names)
        : bin(root / "bin"), log(root / "recorder.log") {
        fs::create_directories(bin);
        for (const char* n : names)
            fs::copy_file(fs::path(LUMOVA_SOURCE_DIR) / "tests/fakes/bin/recorder", bin / n,
                          fs::copy_options::overwrite_existing);
        const char* path = std::getenv("PATH");
        old_path = path ? path : "/usr/bin:/bin";
        ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
        ::setenv("LUMOVA_RECORDER_LOG", log.c_str(), 1);
    }
    ~Recorder() {
        ::setenv("PATH", old_path.c_str(), 1);
        ::unsetenv("LUMOVA_RECORDER_LOG");
    }
    // The records written so far (each ends with "end"), waited for up to a bound.
    std::vector<std::vector<std::string>> records(std::size_t at_least = 1) const {
        for (int i = 0; i < 3000; ++i) {
            auto r = parse();
            if (r.size() >= at_least) return r;
            ::usleep(10000);
        }
        return parse();
    }
    fs::path bin, log;
    std::string old_path;

private:
    std::vector<std::vector<std::string>> parse() const {
        std::vector<std::vector<std::string>> out;
        std::vector<std::string> cur;
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            if (line == "end") {
                out.push_back(std::move(cur));
                cur.clear();
            } else {
                cur.push_back(line);
            }
        }
        return out;
    }
};

inline bool has_line(const std::vector<std::string>& record, const std::string& line) {
    for (const auto& l : record)
        if (l == line) return true;
    return false;
}

inline bool has_prefix(const std::vector<std::string>& record, const std::string& prefix) {
    for (const auto& l : record)
        if (l.starts_with(prefix)) return true;
    return false;
}

}  // namespace lumova::test
