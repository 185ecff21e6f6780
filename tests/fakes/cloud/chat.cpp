#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/cloud/fake_cloud.hpp"

namespace lumova::fakes {

// Streamed chat completions of the cloud service: data events, then [DONE]; or a refusal.
void install_chat_routes(FakeCloud& cloud) {
    cloud.server().Post("/v1/chat/completions", [&cloud](const httplib::Request& req,
                                                         httplib::Response& res) {
        cloud.record(req);
        int status = cloud.get_int("chat.status", 200);
        if (status < 200 || status > 299) {
            res.status = status;
            res.set_content(
                cloud.get("chat.body").value_or(R"({"error":{"message":"Refusé","code":"refus"}})"),
                cloud.get("chat.content_type").value_or("application/json"));
            return;
        }
        if (auto raw = cloud.get("chat.raw")) {
            // A ready stream text, written in two reads cut at chat.split_at.
            std::size_t split =
                static_cast<std::size_t>(std::max(0, cloud.get_int("chat.split_at", 0)));
            std::string text = *raw;
            res.set_chunked_content_provider(
                "text/event-stream", [text, split](size_t, httplib::DataSink& sink) {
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
        std::vector<std::string> deltas = {"Bonjour", " !"};
        if (auto d = cloud.get("chat.deltas")) {
            auto j = nlohmann::json::parse(*d, nullptr, false);
            if (j.is_array()) {
                deltas.clear();
                for (const auto& x : j)
                    if (x.is_string()) deltas.push_back(x.get<std::string>());
            }
        }
        const int break_after = cloud.get_int("chat.break_after", -1);
        res.set_chunked_content_provider(
            "text/event-stream", [deltas, break_after](size_t, httplib::DataSink& sink) {
                int sent = 0;
                for (const auto& d : deltas) {
                    if (break_after >= 0 && sent >= break_after) return false;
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
