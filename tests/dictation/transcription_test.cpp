/*
 * Pins the exact bytes, numbers and strings that the plain audio and text helpers of dictation
 * give for literal inputs. Audio goes first: float samples become a WAV, and the WAV becomes one
 * part of the JSON message sent for transcription. The later tests cover the text side: the
 * vocabulary line, the formatting request, and the clean-up and word check of its reply. No test
 * needs a server or state left by another, so they can run alone and in any order.
 */
#include "dictation/transcription.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "util/encoding.hpp"

namespace lumova::dictation {
namespace {

// Uses memcpy because an offset into a string need not be aligned for an integer. The read has no
// bounds check and takes the host's byte order, so the expected values hold on a little-endian
// machine.
std::uint32_t u32_at(const std::string& s, std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
std::int16_t i16_at(const std::string& s, std::size_t at) {
    std::int16_t v;
    std::memcpy(&v, s.data() + at, 2);
    return v;
}

TEST(Wav, EmptySegmentIsAHeaderOnly) {
    auto wav = encode_wav_16k({});
    // Stops the test on a wrong size, since the reads below go up to byte 43 unchecked.
    ASSERT_EQ(wav.size(), 44u);
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36.
    EXPECT_EQ(u32_at(wav, 4), 36u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(wav, 24), 16000u);
    // Bytes per second: 16000 samples of 2 bytes each.
    EXPECT_EQ(u32_at(wav, 28), 32000u);
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32_at(wav, 40), 0u);
    EXPECT_EQ(transcription_token_limit(0), 32u);
}

TEST(Wav, SamplesAreClampedAndTruncated) {
    struct Case {
        float in;
        std::int16_t out;
    };
    // Samples are clamped to [-1, 1], scaled by 32767 and cut towards zero: 0.5 gives 16383.5,
    // stored as 16383, where rounding would give 16384. The lowest value is therefore -32767, not
    // -32768. NaN needs a result of its own, because converting it to an integer is undefined.
    const Case cases[] = {{1.5f, 32767},
                          {-2.0f, -32767},
                          {0.5f, 16383},
                          {-0.5f, -16383},
                          {0.0f, 0},
                          {std::nanf(""), 0},
                          {std::numeric_limits<float>::infinity(), 32767}};
    std::vector<float> samples;
    for (const auto& c : cases) samples.push_back(c.in);
    auto wav = encode_wav_16k(samples);
    ASSERT_EQ(wav.size(), 44 + 2 * samples.size());
    EXPECT_EQ(u32_at(wav, 40), 2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(i16_at(wav, 44 + 2 * i), cases[i].out) << i;
}

TEST(Wav, TokenLimitIsTenPerSecondPlus32) {
    // 48000 samples are 3 seconds at 16 kHz: 10 x 3 + 32 = 62.
    EXPECT_EQ(transcription_token_limit(48000), 62u);
    EXPECT_EQ(transcription_token_limit(16000 * 25), 282u);
}

TEST(TranscriptionBody, AsksForAWordForWordTranscription) {
    auto wav = encode_wav_16k(std::vector<float>(10, 0.25f));
    auto body = nlohmann::json::parse(build_transcription_message(wav, 62, "de"));
    EXPECT_EQ(body["max_tokens"], 62);
    EXPECT_EQ(body["stream"], true);
    // An integer 0 in the JSON would fail here: the number must be written as a float.
    EXPECT_TRUE(body["temperature"].is_number_float());
    EXPECT_EQ(body["chat_template_kwargs"]["enable_thinking"], false);
    const auto& parts = body["messages"][0]["content"];
    EXPECT_EQ(body["messages"][0]["role"], "user");
    EXPECT_NE(parts[0]["text"].get<std::string>().find("usually speaks German."),
              std::string::npos);
    EXPECT_EQ(parts[1]["type"], "input_audio");
    EXPECT_EQ(parts[1]["input_audio"]["format"], "wav");
    EXPECT_EQ(parts[1]["input_audio"]["data"].get<std::string>().substr(0, 4), "UklG");  // "RIF"
    EXPECT_EQ(parts[1]["input_audio"]["data"], util::base64_encode(wav));
    EXPECT_EQ(parts.size(), 2u);
}

TEST(TranscriptionBody, UnknownLanguagesSpeakFrench) {
    // Codes match exactly, so "EN" in capitals falls back to French just as an empty code does.
    for (auto code : {"fr", "", "xx", "EN"})
        EXPECT_EQ(speaker_language_name(code), "French") << code;
    EXPECT_EQ(speaker_language_name("pl"), "Polish");
}

TEST(VocabularyHeader, Table) {
    struct Case {
        std::vector<std::string> words;
        std::string language;
        std::string header;
    };
    const std::string long_word(480, 'a');
    // "Vexa" after the long word would fit, yet it is not tried. When no word is kept, the lead-in
    // goes too and the header is empty.
    const std::vector<Case> cases = {
        {{}, "fr", ""},
        {{"Orvia", "Vexa"}, "en", "Vocabulary words : Orvia, Vexa."},
        {{"Orvia"}, "fr", "Mots de vocabulaire : Orvia."},
        {{long_word, "Orvia"}, "fr", ""},  // the first that does not fit ends the list
        {{"Orvia", long_word, "Vexa"}, "en", "Vocabulary words : Orvia."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vocabulary_header_text(c.words, c.language), c.header) << c.language;
}

TEST(Formatting, PromptIsTheFixedText) {
    EXPECT_EQ(formatting_prompt().size(), 1443u);
    EXPECT_FALSE(formatting_prompt().ends_with("\n"));
    EXPECT_EQ(formatting_user_message("un deux"), "<texte>\nun deux\n</texte>");
    // Five characters in ten UTF-8 bytes, an input where counting one or the other differs.
    EXPECT_EQ(formatting_token_limit("éèàùç"), 66u);
}

TEST(Formatting, ReplyCleanUp) {
    struct Case {
        std::string in, out;
    };
    // Repeated tags come off in one call, each line loses its outer spaces, and "\r\n" becomes
    // "\n".
    const Case cases[] = {
        {"  <texte><texte>Bonjour.</texte></texte> ", "Bonjour."},
        {"<texte>\n Un.  \r\n  Deux. \n</texte>", "Un.\nDeux."},
        {"Rien", "Rien"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_formatting_reply(c.in), c.out) << c.in;
}

TEST(Formatting, WordCheckThresholds) {
    struct Case {
        std::string piece, reply;
        bool keeps;
    };
    // Fillers do not count as words to keep: with "euh" and "ben" the first row would have 3 of 5
    // in common, and 4 x 3 < 3 x 5 would refuse it. Without them it is 3 of 3.
    const Case cases[] = {
        {"euh bonjour ben à tous", "Bonjour à tous.", true},
        {"", "", true},
        {"un mot", "", false},
        // 10 words kept, 9 in common: 4 x 9 >= 3 x 10 and 10 x 9 >= 9 x 9.
        {"a b c d e f g h i j", "a b c d e f g h i", true},
        // 4 kept, 3 common: 4 x 3 >= 3 x 4 holds; 5 in the reply: 10 x 3 < 9 x 5.
        {"a b c d", "a b c x y", false},
        // 4 kept, 2 common: 4 x 2 < 3 x 4.
        {"a b c d", "a b", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatting_keeps_words(c.piece, c.reply), c.keeps) << c.piece << " / " << c.reply;
}

}  // namespace
}  // namespace lumova::dictation
