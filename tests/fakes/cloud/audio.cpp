/*
 * Serves one transcription handler on two paths. A request is recorded first, then refused with
 * 415 unless it looks like WAV, and only then does audio.mode pick the outcome: text, an error, a
 * body that is not JSON, or a stall. An unknown mode gives the text answer.
 */
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"

namespace lumova::fakes {

// Cloud transcription: a raw WAV body in, one JSON object out, or the scripted failure.
void install_audio_routes(FakeCloud& cloud) {
    auto handler = [&cloud](const httplib::Request& req, httplib::Response& res) {
        cloud.record(req);
        const std::string mode = cloud.get("audio.mode").value_or("text");
        const int stall = cloud.get_int("audio.stall_ms", 0);
        // The type must match exactly, so "audio/wav; x=1" is refused, and the size is tested
        // before the RIFF compare.
        bool wav = req.get_header_value("Content-Type") == "audio/wav" && req.body.size() >= 44 &&
                   req.body.compare(0, 4, "RIFF") == 0;
        if (!wav) {
            res.status = 415;
            res.set_content(R"({"error":{"message":"Audio attendu","code":"format"}})",
                            "application/json");
            return;
        }
        // Nothing is sent while the handler sleeps, so the client waits for the headers; the text
        // answer below follows.
        if (mode == "stall_headers") {
            std::this_thread::sleep_for(std::chrono::milliseconds(stall));
        } else if (mode == "error") {
            res.status = cloud.get_int("audio.status", 429);
            res.set_content(
                cloud.get("audio.body")
                    .value_or(R"({"error":{"message":"Quota atteint","code":"quota"}})"),
                "application/json");
            return;
        } else if (mode == "not_json") {
            res.set_content("pas du JSON", "text/plain");
            return;
        } else if (mode == "stall_body") {
            // The provider runs after the handler has returned, so it holds its own copy of stall.
            res.set_chunked_content_provider(
                "application/json", [stall](size_t, httplib::DataSink& sink) {
                    sink.write("{\"te", 4);
                    std::this_thread::sleep_for(std::chrono::milliseconds(stall));
                    sink.write("xt\":\"tard\"}", 10);
                    sink.done();
                    return true;
                });
            return;
        }
        nlohmann::json body = {{"text", cloud.get("audio.text").value_or("Bonjour")}};
        // Still JSON with status 200, but "text" has the wrong type.
        if (mode == "text_not_string") body = {{"text", 42}};
        res.set_content(body.dump(), "application/json");
    };
    cloud.server().Post("/audio/transcriptions", handler);
    cloud.server().Post("/v1/audio/transcriptions", handler);
}

}  // namespace lumova::fakes
