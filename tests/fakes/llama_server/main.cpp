// A stand-in for llama-server, speaking what the program uses of it: the launch options, the key
// from LLAMA_API_KEY, /health while loading and once ready, and chat completions (streamed or
// whole) with timings. Scripted and recorded through the folder $LUMOVA_FAKE_LLAMA_DIR
// (tests/fakes/README.md). Loopback only; every wait is bounded.
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs one HTTP server process whose behaviour is read from files in control_dir and whose
// activity is written back there. main records how it was started, checks the options, binds the
// port, then lets a detached thread sleep, check the model files and set loaded; /health answers
// 503 until that happens. handle_chat logs a request before judging it, consumes one scripted
// answer, turns it into a list of text pieces and sends them whole or as server-sent events.
// Handlers may run on several threads, so file_mutex guards the files, while control_dir, api_key
// and have_mmproj are set before listening starts and only read afterwards.
extern char** environ;

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Empty when LUMOVA_FAKE_LLAMA_DIR is unset; write_text and append_line then do nothing and
// next_answer returns {}.
fs::path control_dir;
// Not recursive: next_answer holds it while calling read_json, which takes no lock. Calling
// write_text or append_line from there would deadlock.
std::mutex file_mutex;
// While this is empty, each chat request is refused with 401.
std::string api_key;
bool have_mmproj = false;
// Set by the loader thread and read by the /health handler, hence atomic.
std::atomic<bool> loaded{false};

// Returns nothing when the file cannot be opened; an empty file gives an empty string instead.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's former content. The temporary stream is closed at the end of its statement,
// so the text is written out before the lock is released.
void write_text(const std::string& name, const std::string& text) {
    if (control_dir.empty()) return;
    std::lock_guard lock(file_mutex);
    std::ofstream(control_dir / name, std::ios::binary) << text;
}

// Adds one record per line: dump() without indentation escapes line breaks inside strings, so a
// request body with several lines still takes a single line of the file.
void append_line(const std::string& name, const json& j) {
    if (control_dir.empty()) return;
    std::lock_guard lock(file_mutex);
    std::ofstream(control_dir / name, std::ios::binary | std::ios::app) << j.dump() << "\n";
}

// Parses with exceptions off, so malformed JSON comes back as a discarded value and gives the
// fallback, just as a file that cannot be opened does.
json read_json(const fs::path& p, json fallback) {
    auto t = read_text(p);
    if (!t) return fallback;
    auto j = json::parse(*t, nullptr, false);
    return j.is_discarded() ? fallback : j;
}

// The next scripted answer (answers/*.json, lowest name first), consumed; {} when none.
json next_answer() {
    // Choosing, reading and renaming happen under one lock, so two requests at the same time
    // cannot take the same file. The order is that of the names as text: 10.json comes before
    // 9.json, so numbers need leading zeros.
    if (control_dir.empty()) return json::object();
    std::lock_guard lock(file_mutex);
    std::error_code ec;
    std::set<fs::path> files;
    // The error_code form yields an empty range when the folder is missing, which leads to the
    // default answer instead of an exception.
    for (const auto& e : fs::directory_iterator(control_dir / "answers", ec))
        if (e.path().extension() == ".json") files.insert(e.path());
    if (files.empty()) return json::object();
    auto first = *files.begin();
    json a = read_json(first, json::object());
    // The new extension hides the file from the next call but keeps it in the folder. A file with
    // invalid JSON is consumed too and counts as {}.
    fs::rename(first, fs::path(first).replace_extension(".used"), ec);
    return a.is_object() ? a : json::object();
}

void send_error(httplib::Response& res, int status, const std::string& message,
                const std::string& type) {
    res.status = status;
    res.set_content(
        json{{"error", {{"code", status}, {"message", message}, {"type", type}}}}.dump(),
        "application/json; charset=utf-8");
}

// Looks only into content given as an array; plain string content cannot carry media. A part
// without a type counts as media, because its type reads as "" and differs from "text".
bool has_media(const json& body) {
    if (!body.contains("messages") || !body["messages"].is_array()) return false;
    for (const auto& m : body["messages"]) {
        if (!m.is_object() || !m.contains("content") || !m["content"].is_array()) continue;
        for (const auto& part : m["content"])
            if (part.is_object() && part.value("type", "") != "text") return true;
    }
    return false;
}

// A dictation's formatting request: the formatting instructions as the system message and one
// paragraph between <texte> lines as the user message. The paragraph, or nothing.
std::optional<std::string> formatting_piece(const json& body) {
    constexpr std::string_view instructions = "Tu remets en forme un texte dicté";
    constexpr std::string_view open = "<texte>\n", close = "\n</texte>";
    if (!body.contains("messages") || !body["messages"].is_array()) return std::nullopt;
    const auto& m = body["messages"];
    if (m.size() != 2 || !m[0].is_object() || !m[1].is_object()) return std::nullopt;
    if (m[0].value("role", "") != "system" || m[1].value("role", "") != "user") return std::nullopt;
    if (!m[0]["content"].is_string() || !m[1]["content"].is_string()) return std::nullopt;
    if (!m[0]["content"].get<std::string>().starts_with(instructions)) return std::nullopt;
    const std::string user = m[1]["content"].get<std::string>();
    // The length test keeps the two markers from sharing a line break. "<texte>\n</texte>" has 16
    // bytes and passes both the start and end tests, but 8 + 9 = 17 are needed; without the test
    // the length given to substr would wrap below zero. Exactly 17 bytes give an empty paragraph.
    if (user.size() < open.size() + close.size() || !user.starts_with(open) ||
        !user.ends_with(close))
        return std::nullopt;
    return user.substr(open.size(), user.size() - open.size() - close.size());
}

// A text as streamed pieces, each word with the spaces before it.
std::vector<std::string> word_pieces(const std::string& text) {
    // Joined together, the pieces give back the text byte for byte. "a  b " becomes "a", "  b" and
    // " ": the spaces left at the end form a piece of their own. Only the space character splits,
    // so a line break stays inside its piece, and an empty text gives no pieces.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t word = text.find_first_not_of(' ', start);
        std::size_t end = word == std::string::npos ? text.size() : text.find(' ', word);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

// Counts bytes, not characters ("é" counts as 2), and leaves out content given as an array. The
// sum feeds prompt_n in the timings.
std::size_t prompt_chars(const json& body) {
    std::size_t n = 0;
    if (!body.contains("messages") || !body["messages"].is_array()) return 0;
    for (const auto& m : body["messages"]) {
        if (!m.is_object() || !m.contains("content")) continue;
        if (m["content"].is_string()) n += m["content"].get<std::string>().size();
    }
    return n;
}

// The stream's events are written in two pieces cut inside the first multi-byte character,
// so the client must join bytes before decoding.
bool write_cut(httplib::DataSink& sink, const std::string& event) {
    // A byte of 0xC0 or more starts a multi-byte UTF-8 character. For "é" (C3 A9) the first write
    // ends with C3 and the second begins with A9. Text without such a byte goes out in a single
    // write.
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < event.size(); ++i)
        if (static_cast<unsigned char>(event[i]) >= 0xC0) {
            cut = i + 1;
            break;
        }
    if (cut == std::string::npos || cut >= event.size())
        return sink.write(event.data(), event.size());
    if (!sink.write(event.data(), cut)) return false;
    return sink.write(event.data() + cut, event.size() - cut);
}

// Uses the system clock, not the steady one, so that a client process on the same machine can
// compare the stamp with its own reading of the time.
long long now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Written before any check, so refused and malformed requests appear in requests.jsonl as well.
// The key, the JSON and the media are checked before next_answer runs, so a request refused here
// does not use up a scripted answer.
void handle_chat(const httplib::Request& req, httplib::Response& res) {
    append_line("requests.jsonl", json{{"method", req.method},
                                       {"path", req.path},
                                       {"authorization", req.get_header_value("Authorization")},
                                       {"content_type", req.get_header_value("Content-Type")},
                                       {"remote_port", req.remote_port},
                                       {"body", req.body}});
    // The test for an empty key is needed because a header of "Bearer " with nothing behind it
    // would otherwise equal the expected value.
    if (req.get_header_value("Authorization") != "Bearer " + api_key || api_key.empty()) {
        send_error(res, 401, "Invalid API Key", "authentication_error");
        return;
    }
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
        send_error(res, 400, "Failed to parse the request body as JSON", "invalid_request_error");
        return;
    }
    if (has_media(body) && !have_mmproj) {
        send_error(res, 500,
                   "image input is not supported - hint: if this is unexpected, you may need to "
                   "provide the mmproj",
                   "server_error");
        return;
    }
    json answer = next_answer();
    // A scripted error is sent as given, body and content type included, so it can imitate replies
    // that are not JSON. Without a status it is 500.
    if (answer.contains("error")) {
        const auto& e = answer["error"];
        res.status = e.value("status", 500);
        res.set_content(e.value("body", std::string()),
                        e.value("content_type", std::string("application/json")));
        return;
    }
    // The first source that fits wins: repeat, deltas, rewrite, the paragraph of a formatting
    // request, then the fixed greeting. For example, {"repeat": {"text": "ab", "count": 3}} gives
    // three pieces "ab" even if deltas is present too.
    std::vector<std::string> deltas;
    if (answer.contains("repeat")) {
        std::string text = answer["repeat"].value("text", std::string("x"));
        long count = answer["repeat"].value("count", 1L);
        for (long i = 0; i < count; ++i) deltas.push_back(text);
    } else if (answer.contains("deltas") && answer["deltas"].is_array()) {
        for (const auto& d : answer["deltas"]) deltas.push_back(d.get<std::string>());
    } else if (answer.contains("rewrite") && answer["rewrite"].is_string()) {
        deltas = word_pieces(answer["rewrite"].get<std::string>());
    } else if (auto piece = formatting_piece(body)) {
        deltas = word_pieces(*piece);  // formatting left unscripted: the paragraph as it came
    } else {
        deltas = {"Bonjour", " le monde", " !"};
    }
    // Each piece counts as one token. With max_tokens 2 the greeting is cut to "Bonjour le monde";
    // 0 or an absent value sets no limit.
    std::size_t max_tokens = body.value("max_tokens", static_cast<std::size_t>(0));
    if (max_tokens > 0 && deltas.size() > max_tokens) deltas.resize(max_tokens);
    const bool stamp = answer.value("stamp", false);
    const int pace_ms = answer.value("pace_ms", 0);
    const double rate = answer.value("rate_per_s", 0.0);  // pieces per second, evenly spread
    // Number of pieces to send before cutting a streamed connection. -1 never cuts, 0 cuts after
    // the opening role chunk, and a value not below the number of pieces has no effect, since the
    // loop ends first.
    const long break_after = answer.value("break_after", -1L);
    const std::string hold = answer.value("hold_until", std::string());
    const bool stream = body.value("stream", false);

    // prompt_n is the prompt's byte count divided by 4 and rounded down (10 bytes give 2), and
    // predicted_n is the number of pieces left after the max_tokens cut. The other figures are
    // fixed.
    json timings = {{"prompt_n", static_cast<double>(prompt_chars(body) / 4)},
                    {"prompt_ms", 120.0},
                    {"prompt_per_second", 95.5},
                    {"predicted_n", static_cast<double>(deltas.size())},
                    {"predicted_ms", 400.0},
                    {"predicted_per_second", 11.2}};
    bool send_timings = true;
    // null leaves timings out of the reply altogether; an object replaces only the keys it names
    // and keeps the defaults of the rest.
    if (answer.contains("timings")) {
        if (answer["timings"].is_null())
            send_timings = false;
        else
            for (auto& [k, v] : answer["timings"].items()) timings[k] = v;
    }

    // Copies hold because the content providers below call it after handle_chat has returned. It
    // gives false only when a probe fails, meaning that the client has gone.
    auto wait_for_release = [hold](const std::function<bool()>& still_there) {
        if (hold.empty()) return true;
        // Bounded: 30 s at most. A probe every 250 ms tells when the client has gone.
        for (int i = 0; i < 3000; ++i) {
            if (fs::exists(control_dir / hold)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (i % 25 == 24 && !still_there()) {
                append_line("events.jsonl", json{{"event", "closed"}});
                return false;
            }
        }
        // Running out of time counts as a release: the answer goes out instead of being dropped.
        return true;
    };

    if (!stream) {
        std::string all;
        for (const auto& d : deltas) all += d;
        json reply = {
            {"choices", json::array({{{"index", 0},
                                      {"message", {{"role", "assistant"}, {"content", all}}},
                                      {"finish_reason", "stop"}}})},
            {"object", "chat.completion"}};
        if (send_timings) reply["timings"] = timings;
        // Without a hold the body can be set at once. A held reply needs a chunked provider, since
        // the probes have to be written before the body.
        if (hold.empty()) {
            res.set_content(reply.dump(), "application/json; charset=utf-8");
            return;
        }
        // Held: white space (valid before JSON) probes whether the client is still there.
        std::string text = reply.dump();
        res.set_chunked_content_provider(
            "application/json; charset=utf-8", [=](size_t, httplib::DataSink& sink) {
                if (!wait_for_release([&] { return sink.write(" ", 1); })) return false;
                sink.write(text.data(), text.size());
                sink.done();
                return true;
            });
        return;
    }

    // The provider copies all it needs, as it runs after this handler returns. It writes the whole
    // stream in one call; sink.done() ends the body, and without it the library would call the
    // provider again and the stream would start over.
    res.set_chunked_content_provider("text/event-stream", [=](size_t, httplib::DataSink& sink) {
        // Plain events are gathered and written every 8 KiB or 200 µs, as a busy server's
        // socket would carry them; one holding a multi-byte character goes out cut in two.
        std::string pending;
        auto last_flush = std::chrono::steady_clock::now();
        // Restarts the 200 µs period even when nothing is pending, and reports false only when a
        // write fails.
        auto flush = [&] {
            last_flush = std::chrono::steady_clock::now();
            if (pending.empty()) return true;
            bool ok = sink.write(pending.data(), pending.size());
            pending.clear();
            return ok;
        };
        auto event = [&](const json& chunk) {
            std::string text = "data: " + chunk.dump() + "\n\n";
            bool multibyte = std::any_of(text.begin(), text.end(), [](char c) {
                return static_cast<unsigned char>(c) >= 0x80;
            });
            // Pending events go out first to keep the order. With pace_ms set nothing is gathered,
            // so each event reaches the socket right after its own pause.
            if (multibyte || pace_ms > 0) return flush() && write_cut(sink, text);
            pending += text;
            // The age is checked only when an event arrives; no timer empties pending. Code that
            // waits or ends the stream must therefore call flush itself.
            if (pending.size() >= 8192 ||
                std::chrono::steady_clock::now() - last_flush >= std::chrono::microseconds(200))
                return flush();
            return true;
        };
        // A line beginning with a colon is a comment in an event stream, so clients skip these
        // probes.
        if (!wait_for_release([&] { return sink.write(": attente\n", 10); })) return false;
        json first = {
            {"choices", json::array({{{"index", 0},
                                      {"delta", {{"role", "assistant"}, {"content", nullptr}}}}})},
            {"object", "chat.completion.chunk"}};
        if (!event(first)) return false;
        long sent = 0;
        const auto paced_from = std::chrono::steady_clock::now();
        for (const auto& d : deltas) {
            if (break_after >= 0 && sent >= break_after) {
                // Sends what was gathered, so that the client receives the pieces before the
                // break.
                flush();
                append_line("events.jsonl", json{{"event", "break"}, {"after", sent}});
                return false;  // the connection is cut without the stream's end
            }
            if (pace_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pace_ms));
            if (rate > 0) {
                // Piece i leaves at start + i / rate; what is ready goes out before waiting.
                auto due = paced_from +
                           std::chrono::nanoseconds(static_cast<long long>(sent * 1e9 / rate));
                // Due times count from the start of the stream, so a late piece does not push back
                // the later ones. At a rate of 200, piece 3 is due 3 * 1e9 / 200 ns = 15 ms after
                // the start.
                if (std::chrono::steady_clock::now() < due && !flush()) return false;
                // Spins instead of sleeping, because a sleep can overrun by more than the gap
                // between two pieces at high rates.
                while (std::chrono::steady_clock::now() < due) {
                }
            }
            // The stamp directly follows the piece's text. It is taken before the event may wait
            // in pending, so that wait is part of the delay a client measures.
            std::string text = stamp ? d + std::to_string(now_ns()) : d;
            json chunk = {
                {"choices", json::array({{{"index", 0}, {"delta", {{"content", text}}}}})},
                {"object", "chat.completion.chunk"}};
            if (!event(chunk)) {
                append_line("events.jsonl", json{{"event", "closed"}});
                return false;
            }
            ++sent;
        }
        json last = {
            {"choices",
             json::array({{{"index", 0}, {"delta", json::object()}, {"finish_reason", "stop"}}})},
            {"object", "chat.completion.chunk"}};
        if (send_timings) last["timings"] = timings;
        // The closing line below is written straight to the sink, so pending has to be emptied
        // before it or the last chunk would be overtaken.
        if (!event(last) || !flush()) return false;
        if (!sink.write("data: [DONE]\n\n", 14)) return false;
        sink.done();
        return true;
    });
}

// Tries a real open, so a missing file, a lack of permission and an empty path all give false.
// Starting without --model thus ends in the loader's error.
bool readable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Must come first: the recording calls below silently do nothing as long as control_dir is
    // empty.
    if (const char* d = std::getenv("LUMOVA_FAKE_LLAMA_DIR")) control_dir = d;
    std::error_code ec;
    if (!control_dir.empty()) fs::create_directories(control_dir / "answers", ec);

    json args = json::array();
    for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
    // Recorded before the options are checked, so a launch refused for a bad option still leaves
    // its arguments behind.
    write_text("argv.json", args.dump());
    write_text("cwd.txt", fs::current_path(ec).string());
    write_text("pid.txt", std::to_string(::getpid()));
    json env = json::object();
    // Splits at the first equals sign only: "A=b=c" is stored as A with the value "b=c".
    for (char** e = environ; e && *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    write_text("env.json", env.dump());

    static const std::set<std::string> with_value = {
        "--model",   "--host",      "--port",   "--api-key",    "--ctx-size",   "--parallel",
        "--threads", "--cache-ram", "--mmproj", "--batch-size", "--ubatch-size"};
    static const std::set<std::string> flags = {"--jinja", "--no-webui", "--swa-full"};
    std::map<std::string, std::string> opts;
    // An unknown option, or one that needs a value but comes last, ends the process with code 1.
    // When an option is repeated, the last value wins.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (flags.contains(a)) {
            opts[a] = "";
        } else if (with_value.contains(a) && i + 1 < argc) {
            opts[a] = argv[++i];
        } else {
            std::fprintf(stderr, "error: invalid argument: %s\n", a.c_str());
            return 1;
        }
    }
    if (const char* k = std::getenv("LLAMA_API_KEY")) api_key = k;
    // The command line takes precedence over the environment variable.
    if (opts.contains("--api-key")) api_key = opts["--api-key"];
    have_mmproj = opts.contains("--mmproj");

    json process = read_json(control_dir / "process.json", json::object());
    const int load_ms = process.value("load_ms", 0);
    // operator[] adds an empty entry for an absent option, so from here on contains("--threads"),
    // and after the next message contains("--model"), says nothing about what was passed.
    std::printf("build: lumova stand-in\nsystem_info: n_threads = %s\n", opts["--threads"].c_str());
    // Output to a pipe is buffered, and the std::_Exit calls below do not flush it.
    std::fflush(stdout);
    std::fprintf(stderr, "main: loading model %s\n", opts["--model"].c_str());

    httplib::Server server;
    // Without this the system may hold back small writes and join them, which would blur the cut
    // characters and the paced pieces.
    server.set_tcp_nodelay(true);
    server.Get("/health", [](const httplib::Request& req, httplib::Response& res) {
        append_line("health.jsonl", json{{"path", req.path}});
        if (!loaded.load()) {
            send_error(res, 503, "Loading model", "unavailable_error");
            return;
        }
        res.set_content(R"({"status":"ok"})", "application/json; charset=utf-8");
    });
    server.Post("/v1/chat/completions", handle_chat);
    server.Post("/chat/completions", handle_chat);

    std::string host = opts.contains("--host") ? opts["--host"] : "127.0.0.1";
    // Compares the text, so "localhost" is refused as well.
    if (host != "127.0.0.1") {
        std::fprintf(stderr, "error: the stand-in listens on 127.0.0.1 only\n");
        return 1;
    }
    int port = opts.contains("--port") ? std::atoi(opts["--port"].c_str()) : 8080;
    // Binding comes before the loader starts, so a port in use is reported without a load being
    // attempted.
    if (!server.bind_to_port(host, port)) {
        std::fprintf(stderr, "couldn't bind HTTP server socket, hostname: %s, port: %d\n",
                     host.c_str(), port);
        return 1;
    }
    std::fprintf(stderr, "main: HTTP server is listening, hostname: %s, port: %d\n", host.c_str(),
                 port);

    const std::string model = opts["--model"];
    const std::string mmproj = have_mmproj ? opts["--mmproj"] : "";
    // Sleeps first and checks the files afterwards, so a missing model shows up only after
    // load_ms, with /health reporting loading until then. The thread is detached and keeps its own
    // copies of the paths.
    std::thread loader([load_ms, model, mmproj] {
        std::this_thread::sleep_for(std::chrono::milliseconds(load_ms));
        if (!readable(model)) {
            std::fprintf(stderr, "llama_model_load: error loading model: failed to open %s\n",
                         model.c_str());
            // Ends the whole process from this thread without running destructors or waiting for
            // the server's threads.
            std::_Exit(1);
        }
        if (!mmproj.empty() && !readable(mmproj)) {
            std::fprintf(stderr, "mtmd_init_from_file: error: failed to open %s\n", mmproj.c_str());
            std::_Exit(1);
        }
        loaded.store(true);
        std::fprintf(stderr, "main: model loaded\n");
    });
    loader.detach();
    // Counts from this point and independently of the loader, so the exit can come during loading
    // or in the middle of an answer. Without an exit_code it is 1.
    if (process.contains("exit_after_ms")) {
        int after = process.value("exit_after_ms", 0);
        int code = process.value("exit_code", 1);
        std::thread([after, code] {
            std::this_thread::sleep_for(std::chrono::milliseconds(after));
            std::fprintf(stderr, "main: exiting with code %d\n", code);
            std::_Exit(code);
        }).detach();
    }
    server.listen_after_bind();
    return 0;
}
