// Speed of the dictation pipeline: the segmenter over an hour of audio, the clean-up of one long
// transcript with a full vocabulary, the request body of a 25 s segment and the formatting check.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "dictation/cleanup.hpp"
#include "dictation/segmenter.hpp"
#include "dictation/transcription.hpp"
#include "dictation/vocabulary.hpp"
#include "util/regex.hpp"

namespace {

using namespace lumova;

// One minute of speech-like audio: noisy syllables of 150 ms with short gaps, sentences of 4 s,
// 6 s and 25 s (the last one forces a cut), each followed by 1 s of quiet background.
std::vector<float> synthetic_minute() {
    // One pass of the three sentences and their pauses lasts about 38 s, so a second pass is
    // needed and the surplus is cut off. The minute ends about 10 s into the second long sentence,
    // and when it is played again the 4 s sentence follows with no pause, making a stretch of
    // about 14 s.
    std::vector<float> out;
    out.reserve(60 * dictation::kSampleRate);
    // A fixed seed gives the same samples on each run, which keeps segment counts and times
    // comparable.
    std::uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned wrap-around at 32 bits. The low 8
    // bits, the least random in such a generator, are dropped; the other 24 fit a float exactly
    // and are mapped to [-1, 1): 0 gives -1 and 2^23 gives 0.
    auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * 2.0f - 1.0f;
    };
    auto add = [&](double seconds, float amplitude) {
        const auto n = static_cast<std::size_t>(seconds * dictation::kSampleRate);
        for (std::size_t i = 0; i < n; ++i) out.push_back(amplitude * noise());
    };
    // Each step of 0.2 s is a loud syllable and a much softer gap, so 4 s hold about 20 syllables.
    // The gaps are still louder than the pause that closes the sentence.
    auto sentence = [&](double seconds) {
        for (double t = 0; t < seconds; t += 0.2) {
            add(0.15, 0.15f);
            add(0.05, 0.004f);
        }
        add(1.0, 0.001f);
    };
    while (out.size() < 60 * dictation::kSampleRate) {
        sentence(4.0);
        sentence(6.0);
        sentence(25.0);
    }
    out.resize(60 * dictation::kSampleRate);
    return out;
}

void BM_SegmenterOneHour(benchmark::State& state) {
    const std::vector<float> minute = synthetic_minute();
    std::size_t segments = 0;
    for (auto _ : state) {
        // A new segmenter is needed for each round because `segmenter_finish` takes it over by
        // move.
        dictation::Segmenter segmenter;
        // Reset so that the counter shows the segments of one hour and not the sum over all
        // rounds.
        segments = 0;
        // `subspan` must not reach past the end, so the minute has to be a whole number of blocks:
        // at 16 kHz, 960,000 samples make 2000 blocks of 480. Another frame length must still
        // divide it evenly.
        const std::span<const float> audio(minute);
        // The same minute is played sixty times through one segmenter, so speech running over the
        // end of a minute continues into the next.
        for (int m = 0; m < 60; ++m) {
            // Blocks of 480 samples, as they come from the microphone.
            for (std::size_t at = 0; at < audio.size(); at += dictation::kFrameLength)
                segments +=
                    dictation::segmenter_push(segmenter, audio.subspan(at, dictation::kFrameLength))
                        .size();
        }
        // The end of the audio may release one last segment, which adds 1, or none, which adds 0.
        segments += dictation::segmenter_finish(std::move(segmenter)).has_value();
        benchmark::DoNotOptimize(segments);
    }
    // For the rate below, an hour handled in 2 s gives 3600 / 2 = 1800.
    state.counters["segments"] = static_cast<double>(segments);
    // Seconds of audio per second of processing: the real-time factor.
    state.counters["realtime_x"] = benchmark::Counter(
        3600.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmenterOneHour)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A static list, so the timed calls receive the same object and do not pay for building it. It
// mixes accents, capitals, a hyphen and entries of several words.
const std::vector<std::string>& vocabulary40() {
    static const std::vector<std::string> words = {
        "Kubernetes",
        "Jean-Pierre Dupont",
        "Zéphyr",
        "Acme",
        "Martine Lefèvre",
        "Dassault",
        "Orléans",
        "Bordeaux",
        "Nantes",
        "Grenoble",
        "Montpellier",
        "Strasbourg",
        "Valérie",
        "Hélène",
        "Guillaume",
        "Sébastien",
        "Clémence",
        "Mathilde",
        "Benoît",
        "Thibault",
        "PostgreSQL",
        "OpenShift",
        "Terraform",
        "Ansible",
        "Grafana",
        "Prometheus",
        "Jenkins",
        "Confluence",
        "SharePoint",
        "Salesforce",
        "SIRET",
        "URSSAF",
        "TVA",
        "RGPD",
        "CNIL",
        "Boulangerie Marchand",
        "Atelier Lumière",
        "Cabinet Roussel",
        "Vertical Sud",
        "Hexagone Conseil",
    };
    return words;
}

// The sentences hold near misses of the vocabulary, such as `Orleans` for `Orléans`, as well as
// stutters, repeated phrases and a leading label, so that the clean-up has real work to do.
std::string transcript2000() {
    const std::vector<std::string> sentences = {
        "Transcription: Bonjour à tous, je voulais faire le point sur le projet kubernetes avec "
        "Jean Pierre Dupond. ",
        "Nous avons migré la base postgresql vers le cluster OpenShif la semaine dernière. ",
        "Euh euh euh euh il reste quelques soucis avec Grafanna et les alertes de prometheus. ",
        "Martine Lefebvre du cabinet Roussel demande un devis pour la boulangerie marchand à "
        "Orleans. ",
        "Il faudrait aussi vérifier le numéro siret et la déclaration urssaf avant vendredi. ",
        "On y va on y va on y va maintenant avec Sebastien et Clemence pour la revue. ",
        "Le rapport sera déposé sur Sharepoint et dans Confluance avant la réunion de Grenoble. ",
        "Hmmmm je pense que la conformité RGPD et la CNIL doivent être vues par Hexagone Conseil. ",
    };
    std::string text;
    for (std::size_t i = 0; text.size() < 2000; ++i) text += sentences[i % sentences.size()];
    text.resize(2000);
    // The cut at 2000 bytes may fall inside a UTF-8 character. Trailing continuation bytes go
    // first, then the lead byte they belonged to. A complete `é` at the end is dropped as well, so
    // the text stays valid but can be a few bytes short of 2000.
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80)
        text.pop_back();
    if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
    return text;
}

void BM_CleanTranscript(benchmark::State& state) {
    const std::string text = transcript2000();
    for (auto _ : state)
        benchmark::DoNotOptimize(dictation::clean_transcript(text, vocabulary40()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Nine repetitions are run and their aggregates alone are printed, which shows the spread without
// a line for each run.
BENCHMARK(BM_CleanTranscript)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The same with a vocabulary that changes on every call, so that no compiled pattern is reused:
// the cost without the pattern cache (the extra entry matches nothing in the text).
void BM_CleanTranscriptChangingVocabulary(benchmark::State& state) {
    const std::string text = transcript2000();
    std::vector<std::string> vocabulary = vocabulary40();
    // An empty slot that the loop overwrites before each call, so the list stays at 41 entries.
    vocabulary.emplace_back();
    std::uint64_t round = 0;
    for (auto _ : state) {
        // The rising number makes each list differ from the one before: `Qzqzqz0`, then `Qzqzqz1`.
        // Making the word is part of the measured time.
        vocabulary.back() = "Qzqzqz" + std::to_string(round++);
        benchmark::DoNotOptimize(dictation::clean_transcript(text, vocabulary));
    }
}
BENCHMARK(BM_CleanTranscriptChangingVocabulary)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_CorrectVocabulary(benchmark::State& state) {
    const std::string text = transcript2000();
    for (auto _ : state)
        benchmark::DoNotOptimize(dictation::correct_vocabulary(text, vocabulary40()));
}
BENCHMARK(BM_CorrectVocabulary)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// What compiling the two vocabulary patterns on every call would add (the cache saves this).
void BM_CompileVocabularyPatterns(benchmark::State& state) {
    // Dereferenced without a test, which needs a vocabulary that yields a pattern; the list here
    // is fixed and not empty.
    const std::string alternation = *dictation::vocabulary_regex(vocabulary40());
    const std::string correction = "(?i)\\b(?:" + alternation + ")\\b";
    // Matches three or more entries in a row along with the separators around them: "Nantes,
    // Bordeaux, Grenoble." is one match, final stop included, while two entries alone do not
    // match.
    const std::string recited = "(?i)(?:[\\s,:;]*\\b(?:" + alternation + ")\\b){3,}[\\s,.;:]*";
    // Both patterns are compiled in each round, so the time shown is their sum, with JIT turned
    // off for both.
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            util::Regex::compile(correction, util::RegexOptions{.jit = false}));
        benchmark::DoNotOptimize(util::Regex::compile(recited, util::RegexOptions{.jit = false}));
    }
}
BENCHMARK(BM_CompileVocabularyPatterns)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A 25 s segment (the longest the segmenter cuts) to its WAV and local request body.
void BM_TranscriptionBody25s(benchmark::State& state) {
    const std::vector<float> minute = synthetic_minute();
    // A view of the first 25 s, without a copy, so `minute` must outlive it.
    const std::span<const float> segment(minute.data(), 25 * dictation::kSampleRate);
    for (auto _ : state) {
        // The WAV is encoded again in each round, so the time covers both encoding and body. The
        // token limit is worked out from the number of samples, not from the WAV's bytes.
        std::string wav = dictation::encode_wav_16k(segment);
        benchmark::DoNotOptimize(dictation::build_transcription_message(
            wav, dictation::transcription_token_limit(segment.size()), "fr"));
    }
}
BENCHMARK(BM_TranscriptionBody25s)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// A paragraph of 300 words against a rewrite of 300 words (a few changed).
void BM_FormattingKeepsWords300(benchmark::State& state) {
    const std::vector<std::string> words = {"bonjour",   "à",        "tous",   "je",  "voulais",
                                            "vous",      "dire",     "que",    "la",  "réunion",
                                            "est",       "reportée", "parce",  "que", "le",
                                            "directeur", "est",      "absent", "euh", "demain"};
    std::string piece, reply;
    // The 20 words come round 15 times. In the reply, six words become "Autre" (positions 7, 57
    // and so on up to 257) and a comma follows each twelfth word, 25 in all, so the comparison
    // meets both changed words and changed punctuation.
    for (std::size_t i = 0; i < 300; ++i) {
        const std::string& w = words[i % words.size()];
        piece += (i ? " " : "") + w;
        reply +=
            (i ? " " : "") + (i % 50 == 7 ? std::string("Autre") : w) + (i % 12 == 11 ? "," : "");
    }
    for (auto _ : state) benchmark::DoNotOptimize(dictation::formatting_keeps_words(piece, reply));
}
BENCHMARK(BM_FormattingKeepsWords300)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
