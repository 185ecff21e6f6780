// The request body, the stream's pieces and timings, the error texts; percent and status texts.
#include <gtest/gtest.h>

#include <cmath>

#include "llm_wire/chat.hpp"
#include "util/http.hpp"

namespace llm = lumova::llm;
using ojson = nlohmann::ordered_json;

// Without images the content is a plain string. With images it becomes a list of parts, the images
// first in their given order and the text last, so two images make three parts.
TEST(ChatBody, MessagesWithAndWithoutImages) {
    std::vector<llm::ChatMessage> m = {
        {"system", "Tu aides.", {}},
        {"user", "Décris", {"data:image/jpeg;base64,AAA", "data:image/jpeg;base64,BBB"}}};
    auto body = llm::build_chat_body(false, m, {}, true);
    EXPECT_EQ(body["messages"][0], (ojson{{"role", "system"}, {"content", "Tu aides."}}));
    const auto& parts = body["messages"][1]["content"];
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0], (ojson{{"type", "image_url"},
                               {"image_url", {{"url", "data:image/jpeg;base64,AAA"}}}}));
    EXPECT_EQ(parts[1]["image_url"]["url"], "data:image/jpeg;base64,BBB");
    EXPECT_EQ(parts[2], (ojson{{"type", "text"}, {"text", "Décris"}}));
}

// The same options give two different bodies. Locally, thinking adds 2048 tokens to the limit
// asked for, 512 + 2048 = 2560, so the reasoning does not eat into the answer. Remotely the limit
// stays 512 and reasoning is set to "none" even though `think` is true.
TEST(ChatBody, LocalAndRemoteKeys) {
    llm::ChatOptions o;
    o.think = true;
    o.max_tokens = 512;
    auto local = llm::build_chat_body(false, {}, o, true);
    EXPECT_EQ(local["max_tokens"], 2560);
    EXPECT_EQ(local["chat_template_kwargs"], (ojson{{"enable_thinking", true}}));
    EXPECT_FALSE(local.contains("reasoning_effort"));
    auto remote = llm::build_chat_body(true, {}, o, false);
    EXPECT_EQ(remote["max_tokens"], 512);
    EXPECT_EQ(remote["reasoning_effort"], "none");
    EXPECT_FALSE(remote.contains("chat_template_kwargs"));
    EXPECT_EQ(remote["stream"], false);
    // Key order as sent.
    std::vector<std::string> keys;
    // ordered_json iterates in insertion order, so the keys come out here as they will be
    // serialized.
    for (auto& [k, v] : local.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"messages", "temperature", "max_tokens", "stream",
                                              "chat_template_kwargs"}));
}

// Zero is a real temperature and must be sent as a number, not dropped as if unset. NaN cannot be
// written in JSON and goes out as null.
TEST(ChatBody, TemperatureAndSchema) {
    llm::ChatOptions o;
    o.temperature = 0.0f;
    auto zero = llm::build_chat_body(false, {}, o, true);
    EXPECT_TRUE(zero["temperature"].is_number());
    EXPECT_EQ(zero["temperature"].get<double>(), 0.0);
    // Thinking is switched off explicitly, rather than by leaving the key out.
    EXPECT_EQ(zero["chat_template_kwargs"]["enable_thinking"], false);
    o.temperature = std::nanf("");
    EXPECT_TRUE(llm::build_chat_body(false, {}, o, true)["temperature"].is_null());
    // 0.25 is exact in binary, so the float survives the conversion to double and can be compared
    // with equality.
    o.temperature = 0.25f;
    o.response_schema = ojson{{"type", "object"}};
    auto s = llm::build_chat_body(false, {}, o, true);
    EXPECT_EQ(s["temperature"].get<double>(), 0.25);
    EXPECT_EQ(s["response_format"],
              (ojson{{"type", "json_schema"},
                     {"json_schema",
                      {{"name", "sortie"}, {"strict", true}, {"schema", {{"type", "object"}}}}}}));
}

// Only a non-empty string in the first choice's delta counts as text. Null, empty or numeric
// content, a missing delta, `choices` of the wrong type and input that is not JSON all give no
// value instead of throwing, since such chunks can turn up in the middle of a stream.
TEST(StreamDelta, Cases) {
    struct Case {
        const char* chunk;
        std::optional<std::string> want;
    } cases[] = {
        {R"({"choices":[{"delta":{"content":"Bon"}}]})", "Bon"},
        {R"({"choices":[{"delta":{"role":"assistant","content":null}}]})", std::nullopt},
        {R"({"choices":[{"delta":{"content":""}}]})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":{}})", std::nullopt},
        {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", std::nullopt},
        {R"({"choices":[{"finish_reason":"stop"}]})", std::nullopt},
        {R"({"choices":[{"delta":{"content":5}}]})", std::nullopt},
        {"pas du JSON", std::nullopt},
        {"[DONE]", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(llm::parse_stream_delta(c.chunk), c.want) << c.chunk;
}

// The space after the colon is optional, and blanks around the line or the payload are trimmed,
// including the carriage return left by CRLF line ends. Comments, other fields and blank lines
// give no value. [DONE] is returned like any other payload, so the caller has to recognise it.
TEST(StreamPayload, Lines) {
    struct Case {
        const char* line;
        std::optional<std::string_view> want;
    } cases[] = {
        {"data: {\"a\":1}", "{\"a\":1}"},
        {"data:[DONE]", "[DONE]"},
        {"data:   [DONE]  \r", "[DONE]"},
        {"  data: x", "x"},
        {"", std::nullopt},
        {": commentaire", std::nullopt},
        {"event: message", std::nullopt},
        {"id: 4", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(llm::stream_payload(c.line), c.want) << c.line;
}

TEST(Timings, Parsing) {
    auto t = llm::parse_timings(
        R"({"choices":[],"timings":{"prompt_n":300,"prompt_ms":2490.0,"prompt_per_second":120.5,"predicted_n":48,"predicted_per_second":11.25}})");
    ASSERT_TRUE(t);
    // The fields are prompt count, prompt speed, predicted count and predicted speed. The
    // prompt_ms in the input is not kept.
    EXPECT_EQ(*t, (llm::Timings{300, 120.5, 48, 11.25}));
    EXPECT_EQ(llm::parse_timings(R"({"choices":[{"delta":{"content":"x"}}]})"), std::nullopt);
    // This chunk contains the word "timings" in quotes but is not JSON, so finding the word is not
    // enough: the parse has to succeed too.
    EXPECT_EQ(llm::parse_timings(R"("timings" mais pas du JSON)"), std::nullopt);
    // Missing or non-numeric figures count as 0.
    EXPECT_EQ(llm::parse_timings(R"({"timings":{"prompt_n":"12","predicted_n":7}})"),
              (llm::Timings{0, 0, 7, 0}));
}

// The fallback text is used unless `error` is an object with a string message. The code is put in
// front only when it is a string: "quota" gives the prefix "[quota] ", while the number 401 is
// left out.
TEST(ErrorReply, Texts) {
    using J = nlohmann::json;
    struct Case {
        std::optional<J> reply;
        std::string want;
    } cases[] = {
        {std::nullopt, "repli"},
        {J::parse(R"({"error":{"message":"Quota dépassé","code":"quota"}})"),
         "[quota] Quota dépassé"},
        {J::parse(R"({"error":{"message":"Invalid API Key","code":401}})"), "Invalid API Key"},
        {J::parse(R"({"error":{"message":5}})"), "repli"},
        {J::parse(R"({"error":"texte"})"), "repli"},
        {J::parse(R"([1,2])"), "repli"},
    };
    for (const auto& c : cases) EXPECT_EQ(llm::describe_error_reply(c.reply, "repli"), c.want);
}

TEST(HttpTexts, PercentAndStatus) {
    // A space becomes %20 and not a plus sign, the tilde is kept, and é is encoded byte by byte
    // from its UTF-8 form, C3 A9.
    EXPECT_EQ(lumova::util::percent_encode("a b~é"), "a%20b~%C3%A9");
    // The slash and the question mark are encoded too, so this suits one component of an address
    // and not a whole one.
    EXPECT_EQ(lumova::util::percent_encode("A-z.0_9/?"), "A-z.0_9%2F%3F");
    // A code without a registered name still gives a readable text, with the number first.
    EXPECT_EQ(lumova::util::status_text(599), "599 <unknown status code>");
    EXPECT_EQ(lumova::util::status_text(502), "502 Bad Gateway");
}
