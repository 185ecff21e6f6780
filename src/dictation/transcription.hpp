#pragma once
// What a dictation sends to an engine and reads back, without any transport: the WAV file of a
// segment, the local transcription body, the vocabulary hint of the cloud request, the
// formatting prompt and the checks of a formatting reply. Pure, so it stays fuzzable.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumova::dictation {

// 16-bit PCM mono 16 kHz WAV: a 44-byte header then the samples (NaN as 0, clamped).
std::string encode_wav_16k(std::span<const float> samples);

// The token limit of a segment's transcription: 10 per second of audio plus 32 (wrapping).
std::uint32_t transcription_token_limit(std::size_t sample_count);

// English name of a UI language for the transcription prompt (French for anything unknown).
std::string_view speaker_language_name(std::string_view ui_language);

// The streamed local chat-completions body asking for a word-for-word transcription.
std::string build_transcription_message(std::string_view wav, std::uint32_t max_tokens,
                                        std::string_view ui_language);

// "{label} : {words}." with as many words as fit in 497 characters; empty without any word.
std::string vocabulary_header_text(std::span<const std::string> vocabulary,
                                   std::string_view ui_language);

// The system message of the formatting pass and the user message around one paragraph.
std::string_view formatting_prompt();
std::string formatting_user_message(std::string_view paragraph);
std::uint32_t formatting_token_limit(std::string_view paragraph);

// The model's rewrite without the markers, each line trimmed.
std::string clean_formatting_reply(std::string_view reply);

// Whether the rewrite kept the dictated words (filler words aside).
bool formatting_keeps_words(std::string_view paragraph, std::string_view reply);

}  // namespace lumova::dictation
