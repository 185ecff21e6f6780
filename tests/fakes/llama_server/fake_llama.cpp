/*
 * Gives a test a temporary directory tree and talks to the llama-server program linked into it
 * purely through files. The constructor makes the tree and points two environment variables at it,
 * so an object must exist before the code that reads them runs. Settings, queued answers and
 * release marks are written into the control directory; arguments, requests and events are read
 * back from there afresh on each call, with no cache. The destructor puts the environment back and
 * deletes the tree.
 */
#include "fakes/llama_server/fake_llama.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lumova::fakes {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
std::optional<std::string> getenv_opt(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}
// An unset variable and an empty one differ here: nullopt removes the name, while "" sets it to an
// empty value.
void restore(const char* name, const std::optional<std::string>& v) {
    if (v)
        ::setenv(name, v->c_str(), 1);
    else
        ::unsetenv(name);
}
std::vector<json> read_lines(const fs::path& p) {
    std::vector<json> out;
    auto t = read_text(p);
    if (!t) return out;
    std::istringstream in(*t);
    std::string line;
    while (std::getline(in, line)) {
        // Parsing without exceptions turns a bad line, such as one only half written so far, into
        // a discarded value that is skipped; a later call reads the file again.
        auto j = json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(j);
    }
    return out;
}
}  // namespace

fs::path FakeLlama::binary() { return LUMOVA_FAKE_LLAMA_SERVER_BIN; }

FakeLlama::FakeLlama(bool install) {
    std::string tmpl = (fs::temp_directory_path() / "lumova-fake-llama-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    root_ = tmpl;
    fs::create_directories(llama_dir());
    fs::create_directories(control_dir() / "answers");
    if (install) fs::create_symlink(binary(), llama_dir() / "llama-server");
    // The environment belongs to the whole process, so objects that overlap must be destroyed in
    // reverse order, or an older value comes back too early.
    old_resource_ = getenv_opt("LUMOVA_RESOURCE_DIR");
    old_control_ = getenv_opt("LUMOVA_FAKE_LLAMA_DIR");
    ::setenv("LUMOVA_RESOURCE_DIR", resource_dir().c_str(), 1);
    ::setenv("LUMOVA_FAKE_LLAMA_DIR", control_dir().c_str(), 1);
}

FakeLlama::~FakeLlama() {
    restore("LUMOVA_RESOURCE_DIR", old_resource_);
    restore("LUMOVA_FAKE_LLAMA_DIR", old_control_);
    std::error_code ec;
    fs::remove_all(root_, ec);
}

void FakeLlama::set_process(const json& keys) {
    std::ofstream(control_dir() / "process.json") << keys.dump();
}

void FakeLlama::push_answer(const json& answer) {
    char name[32];
    // Zero padding makes name order match push order: 7 gives 000007.json, which sorts before
    // 000010.json.
    std::snprintf(name, sizeof name, "%06d.json", answers_++);
    fs::path tmp = control_dir() / (std::string(name) + ".tmp");
    // The temporary stream closes at the end of this statement, so the rename puts only a fully
    // written file into answers.
    std::ofstream(tmp) << answer.dump();
    fs::rename(tmp, control_dir() / "answers" / name);
}

void FakeLlama::release(const std::string& name) { std::ofstream(control_dir() / name) << "1"; }

std::optional<json> FakeLlama::argv() const {
    auto t = read_text(control_dir() / "argv.json");
    if (!t) return std::nullopt;
    // Malformed text yields a discarded json value inside the optional; nullopt means only that
    // the file could not be opened.
    return json::parse(*t, nullptr, false);
}
std::optional<json> FakeLlama::env() const {
    auto t = read_text(control_dir() / "env.json");
    if (!t) return std::nullopt;
    return json::parse(*t, nullptr, false);
}
std::optional<std::string> FakeLlama::cwd() const { return read_text(control_dir() / "cwd.txt"); }
std::optional<int> FakeLlama::pid() const {
    auto t = read_text(control_dir() / "pid.txt");
    if (!t || t->empty()) return std::nullopt;
    return std::atoi(t->c_str());
}
std::vector<json> FakeLlama::requests() const {
    return read_lines(control_dir() / "requests.jsonl");
}
std::vector<json> FakeLlama::events() const { return read_lines(control_dir() / "events.jsonl"); }

bool FakeLlama::wait_for(const std::string& name, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(control_dir() / name)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last look catches a file that appeared during the final sleep, and makes a zero limit a
    // plain check.
    return fs::exists(control_dir() / name);
}

bool FakeLlama::wait_for_event(const std::string& name, std::chrono::milliseconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        for (const auto& e : events())
            if (e.value("event", "") == name) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

}  // namespace lumova::fakes
