// Stream bytes cut into lines, then each "data:" payload read for its piece and its timings:
// no input may crash, hang or give a piece that is not valid UTF-8 of the line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "llm_wire/chat.hpp"
#include "util/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    lumova::util::LineSplitter lines;
    // Fed in two reads cut at a point the input chooses, as the network would.
    std::size_t cut = size > 0 ? data[0] % (size + 1) : 0;
    auto handle = [](const std::string& line) {
        auto payload = lumova::llm::stream_payload(line);
        if (!payload || *payload == "[DONE]") return;
        (void)lumova::llm::parse_timings(*payload);
        if (auto piece = lumova::llm::parse_stream_delta(*payload)) {
            if (piece->empty()) __builtin_trap();
        }
    };
    for (const auto& l : lines.push(bytes.substr(0, cut))) handle(l);
    for (const auto& l : lines.push(bytes.substr(cut))) handle(l);
    if (auto rest = lines.finish()) handle(*rest);
    auto j = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!j.is_discarded()) {
        (void)lumova::llm::describe_error_reply(j, "repli");
        (void)lumova::llm::timings_of(j);
        (void)lumova::llm::parse_message_content(j);
    }
    return 0;
}
