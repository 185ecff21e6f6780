/*
 * Plays the chat completion route from a script. A request is recorded, checked against chat.auth,
 * given a ChatScript by script_for, and then answered with a refusal, the raw text of chat.raw, or
 * one event per delta and a closing [DONE]. The streaming providers run after the handler has
 * returned, so they capture their script or text by value.
 */
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"

namespace lumova::fakes {

namespace {

// One request's script: the keys of `chat.script`'s first entry, else the plain `chat.*` keys.
struct ChatScript {
    int status = 200;
    std::string body;
    std::string content_type;
    std::vector<std::string> deltas{"Bonjour", " !"};
    // Number of pieces sent before the stream is cut; -1 never cuts and 0 cuts before the first
    // piece.
    int break_after = -1;
    int pace_ms = 0;
    // Before piece `hold_after`, wait until the key `hold_key` is set (bounded).
    int hold_after = -1;
    std::string hold_key;
};

// Ends a hold whose key is never set; the stream then goes on as if released.
constexpr auto hold_limit = std::chrono::seconds(120);

// Makes reading, shortening and storing chat.script one step. FakeCloud locks get and set
// separately, so without this two requests could take the same entry.
std::mutex script_mutex;

ChatScript script_for(FakeCloud& cloud) {
    ChatScript s;
    s.status = cloud.get_int("chat.status", 200);
    s.body = cloud.get("chat.body").value_or(R"({"error":{"message":"Refusé","code":"refus"}})");
    s.content_type = cloud.get("chat.content_type").value_or("application/json");
    s.break_after = cloud.get_int("chat.break_after", -1);
    s.pace_ms = cloud.get_int("chat.pace_ms", 0);
    // A value that is no array leaves the deltas as they were, while [] empties them and the
    // stream is just [DONE].
    auto read_deltas = [&](const nlohmann::json& j) {
        if (!j.is_array()) return;
        s.deltas.clear();
        for (const auto& x : j)
            if (x.is_string()) s.deltas.push_back(x.get<std::string>());
    };
    if (auto d = cloud.get("chat.deltas")) read_deltas(nlohmann::json::parse(*d, nullptr, false));
    // Per-request entries are taken in order, one per request.
    std::lock_guard lock(script_mutex);
    auto queue = nlohmann::json::parse(cloud.get("chat.script").value_or("[]"), nullptr, false);
    if (!queue.is_array() || queue.empty()) return s;
    // Copied, since the erase below destroys the front element.
    const nlohmann::json entry = queue.front();
    queue.erase(queue.begin());
    cloud.set("chat.script", queue.dump());
    // An entry such as null is used up but changes nothing, so that request gets the plain chat.*
    // settings.
    if (!entry.is_object()) return s;
    s.status = entry.value("status", s.status);
    // Any JSON value serves as a body and is sent in serialised form, so a string keeps its
    // quotes.
    if (entry.contains("body")) s.body = entry["body"].dump();
    if (entry.contains("deltas")) read_deltas(entry["deltas"]);
    s.break_after = entry.value("break_after", s.break_after);
    s.pace_ms = entry.value("pace_ms", s.pace_ms);
    s.hold_after = entry.value("hold_after", s.hold_after);
    s.hold_key = entry.value("hold_key", s.hold_key);
    return s;
}

// `chat.auth` names the one credential accepted: "Bearer"'s token, or "install:<id>" for the
// installation header.
bool authorised(FakeCloud& cloud, const httplib::Request& req) {
    auto expected = cloud.get("chat.auth");
    if (!expected) return true;
    // The prefix is 8 characters long: "install:abc" accepts the header value abc. A request
    // carrying both headers is refused in either form.
    if (expected->starts_with("install:"))
        return req.get_header_value("x-lumova-install") == expected->substr(8) &&
               !req.has_header("Authorization");
    return req.get_header_value("Authorization") == "Bearer " + *expected &&
           !req.has_header("x-lumova-install");
}

}  // namespace

// Streamed chat completions of the cloud service: data events, then [DONE]; or a refusal.
void install_chat_routes(FakeCloud& cloud) {
    cloud.server().Post("/v1/chat/completions", [&cloud](const httplib::Request& req,
                                                         httplib::Response& res) {
        cloud.record(req);
        // Checked before script_for, so a refused request leaves chat.script untouched.
        if (!authorised(cloud, req)) {
            res.status = 401;
            res.set_content(R"({"error":{"message":"Jeton refusé","code":"unauthorized"}})",
                            "application/json");
            return;
        }
        const ChatScript script = script_for(cloud);
        if (script.status < 200 || script.status > 299) {
            res.status = script.status;
            res.set_content(script.body, script.content_type);
            return;
        }
        // script_for has already run, so a raw answer uses up a script entry too.
        if (auto raw = cloud.get("chat.raw")) {
            // A ready stream text, written in two reads cut at chat.split_at.
            std::size_t split =
                static_cast<std::size_t>(std::max(0, cloud.get_int("chat.split_at", 0)));
            std::string text = *raw;
            res.set_chunked_content_provider(
                "text/event-stream", [text, split](size_t, httplib::DataSink& sink) {
                    // Clamped to the text: for 10 bytes, a split of 4 writes 4 then 6, while 0 or
                    // 50 writes all 10 at once.
                    std::size_t cut = std::min(split, text.size());
                    if (cut > 0 && !sink.write(text.data(), cut)) return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    if (cut < text.size() && !sink.write(text.data() + cut, text.size() - cut))
                        return false;
                    sink.done();
                    return true;
                });
            return;
        }
        res.set_chunked_content_provider("text/event-stream", [script, &cloud](
                                                                  size_t, httplib::DataSink& sink) {
            int sent = 0;
            for (const auto& d : script.deltas) {
                // Returning false drops the connection without [DONE]. With the two default
                // deltas, 1 sends "Bonjour" and stops; 2 is never reached inside the loop, so the
                // stream ends normally.
                if (script.break_after >= 0 && sent >= script.break_after) return false;
                if (sent == script.hold_after) {
                    const auto end = std::chrono::steady_clock::now() + hold_limit;
                    while (!cloud.get(script.hold_key) && std::chrono::steady_clock::now() < end)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (script.pace_ms > 0 && sent > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(script.pace_ms));
                nlohmann::json chunk = {
                    {"choices",
                     nlohmann::json::array({{{"index", 0}, {"delta", {{"content", d}}}}})}};
                std::string line = "data: " + chunk.dump() + "\n\n";
                if (!sink.write(line.data(), line.size())) return false;
                ++sent;
            }
            // A cloud reply carries no timings.
            std::string end = "data: [DONE]\n\n";
            sink.write(end.data(), end.size());
            sink.done();
            return true;
        });
    });
}

}  // namespace lumova::fakes
