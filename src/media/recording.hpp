#pragma once
// Recordings: the audio track of a file decoded packet by packet, folded to mono and brought to
// 16 kHz with a box average; and the producer that cuts a recording into speech segments for
// the local transcription without ever holding the whole sound.
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "documents/captured_file.hpp"
#include "util/channel.hpp"

namespace lumova::media {

using documents::ReadFailure;

inline constexpr std::uint32_t recording_rate = 16000;

// An opened recording: its format reader, at the start of the file, and the chosen track.
class AudioTrack {
public:
    struct Impl;
    explicit AudioTrack(std::unique_ptr<Impl> impl);
    AudioTrack(AudioTrack&&) noexcept;
    AudioTrack& operator=(AudioTrack&&) noexcept;
    ~AudioTrack();

    std::uint32_t track_id() const;
    // The duration the container states for the track, or nothing when it states none (a bare
    // MP3 stream without a length header, whose length would only be a guess from its bit rate).
    std::optional<double> stated_seconds() const;

    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The first track whose type is audio and whose codec is known (cover pictures and data tracks
// are passed over). The file's extension is only a hint to the format probe; the content decides.
// Failures: ("illisible", "lumova n'a pas le droit de l'ouvrir") when the file can't be opened,
// ("format audio non lu", "convertis-le en .mp3 ou .m4a") when no format reader accepts it,
// ("sans son", "aucune piste audio dans ce fichier") when it has no such track, and
// ("lecture audio indisponible", "la bibliothèque « … » manque : réinstalle lumova") when the
// audio libraries, opened at the first read, cannot be.
std::expected<AudioTrack, ReadFailure> open_audio_track(const std::string& path);

// Called with each non-empty block of 16 kHz mono samples, in order; returning false stops the
// decoding at once (still a success).
using SampleSink = std::function<bool(std::span<const float>)>;

// Decodes the whole track. Undecodable packets are skipped and the first packet that can't be
// read ends the file, so damage never fails; only a track without a decoder does
// ("format audio non lu", "convertis-le en .mp3 ou .m4a").
std::optional<ReadFailure> decode_audio_16k(AudioTrack& track, const SampleSink& sink);

// Box-average resampling to 16 kHz, kept across the blocks of one file.
struct BoxResampler {
    explicit BoxResampler(double ratio_) : ratio(ratio_) {}
    std::vector<float> pending;  // input not yet consumed, from the first sample still needed
    double ratio;                // input samples per output sample
    double position = 0.0;       // start of the next box within `pending`, in [0, 1) between calls
};

// The output samples whose boxes are complete. A ratio of 1 passes the input through untouched.
std::vector<float> resample_box(BoxResampler& resampler, std::span<const float> input);

// The duration of a recording: as stated by its container, otherwise by decoding it (16 kHz
// samples / 16000). The decoding is bounded in processor time; a recording cut short there is
// measured by what was decoded, scaled by the share of its bytes that were read. A track that
// gives no sample is ("sans son", "aucune piste audio dans ce fichier").
std::expected<double, ReadFailure> recording_seconds(const std::string& path);

struct RecordingSegment {
    std::vector<float> samples;  // mono, 16 kHz
    double seconds = 0.0;        // how much of the recording was decoded when it was sent
};

inline constexpr std::size_t segment_channel_capacity = 4;

// Decodes the recording, cuts it with the dictation's segmenter and sends each segment as it is
// found (waiting while the channel is full). When the receiver is gone the decoding stops at once,
// with success. The sender is released before returning, which closes the channel.
std::optional<ReadFailure> decode_recording_segments(const std::string& path,
                                                     util::Sender<RecordingSegment> sender);

// `decode_recording_segments` as one task of the blocking pool; the consumer reads the channel
// until it is closed, then takes the result.
std::future<std::optional<ReadFailure>> spawn_recording_segments(
    std::string path, util::Sender<RecordingSegment> sender);

namespace testing {
// The format library the next read opens (the one the program was built against when empty).
void use_audio_format_library(std::string soname);
}  // namespace testing

}  // namespace lumova::media
