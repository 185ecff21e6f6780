#include "media/recording.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include "dictation/segmenter.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::media {
namespace {

constexpr int avio_buffer_size = 64 * 1024;

// Frames reporting a rate outside these bounds are treated as damage: a rate of a few hertz
// would turn each input sample into thousands of output samples.
constexpr int lowest_rate = 1000;
constexpr int highest_rate = 1'000'000;

ReadFailure unreadable() {
    return documents::read_failure("illisible", "lumova n'a pas le droit de l'ouvrir");
}
ReadFailure unknown_format() {
    return documents::read_failure("format audio non lu", "convertis-le en .mp3 ou .m4a");
}
ReadFailure no_sound() {
    return documents::read_failure("sans son", "aucune piste audio dans ce fichier");
}

int read_fd(void* opaque, std::uint8_t* buf, int size) {
    const int fd = *static_cast<int*>(opaque);
    for (;;) {
        const ssize_t n = ::read(fd, buf, std::size_t(size));
        if (n > 0) return int(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(fd, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : std::int64_t(at);
}

// Demuxers that would open further files or addresses (playlists, references) are given nothing:
// a recording is read from its own bytes only.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

// The hint for the probe: the lower-cased extension of the last path component, when its dot is
// not the first character and it is valid UTF-8.
std::string extension_hint(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string_view name =
        std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || !util::is_valid_utf8(ext)) return {};
    return util::to_lower(ext);
}

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Interleaved 32-bit float samples of a frame, in `out` (grown when too small).
bool frame_to_interleaved(const AVFrame* frame, int channels, std::vector<float>& out) {
    const std::size_t frames = std::size_t(std::max(frame->nb_samples, 0));
    const std::size_t total = frames * std::size_t(channels);
    if (out.size() < total) out.resize(total);
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    if (planar && channels > AV_NUM_DATA_POINTERS && !frame->extended_data) return false;
    auto convert = [&](auto to_float, auto type_tag) {
        using T = decltype(type_tag);
        if (planar) {
            for (int c = 0; c < channels; ++c) {
                const T* src = reinterpret_cast<const T*>(frame->extended_data[c]);
                for (std::size_t i = 0; i < frames; ++i)
                    out[i * std::size_t(channels) + std::size_t(c)] = to_float(src[i]);
            }
        } else {
            const T* src = reinterpret_cast<const T*>(frame->extended_data[0]);
            for (std::size_t i = 0; i < total; ++i) out[i] = to_float(src[i]);
        }
    };
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            convert([](std::uint8_t v) { return float(int(v) - 128) * (1.0f / 128.0f); },
                    std::uint8_t{});
            return true;
        case AV_SAMPLE_FMT_S16:
            convert([](std::int16_t v) { return float(v) * (1.0f / 32768.0f); }, std::int16_t{});
            return true;
        case AV_SAMPLE_FMT_S32:
            convert([](std::int32_t v) { return float(double(v) * (1.0 / 2147483648.0)); },
                    std::int32_t{});
            return true;
        case AV_SAMPLE_FMT_S64:
            convert([](std::int64_t v) { return float(double(v) * (1.0 / 9223372036854775808.0)); },
                    std::int64_t{});
            return true;
        case AV_SAMPLE_FMT_FLT:
            convert([](float v) { return v; }, float{});
            return true;
        case AV_SAMPLE_FMT_DBL:
            convert([](double v) { return float(v); }, double{});
            return true;
        default:
            return false;
    }
}

}  // namespace

struct AudioTrack::Impl {
    int fd = -1;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    std::uint32_t stream = 0;

    ~Impl() {
        if (format) avformat_close_input(&format);
        if (avio) {
            av_freep(&avio->buffer);
            avio_context_free(&avio);
        }
        if (fd >= 0) ::close(fd);
    }
};

AudioTrack::AudioTrack(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioTrack::AudioTrack(AudioTrack&&) noexcept = default;
AudioTrack& AudioTrack::operator=(AudioTrack&&) noexcept = default;
AudioTrack::~AudioTrack() = default;

std::uint32_t AudioTrack::track_id() const { return impl_->stream; }

std::optional<double> AudioTrack::stated_seconds() const {
    const AVFormatContext* fmt = impl_->format;
    const AVStream* st = fmt->streams[impl_->stream];
    if (st->duration == AV_NOPTS_VALUE || st->duration < 0 || st->time_base.num <= 0 ||
        st->time_base.den <= 0)
        return std::nullopt;
    if (fmt->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    return double(st->duration) * av_q2d(st->time_base);
}

std::expected<AudioTrack, ReadFailure> open_audio_track(const std::string& path) {
    // The decoders' own messages (damaged frames, guessed lengths) say nothing to the user and
    // would only fill the standard error output.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto impl = std::make_unique<AudioTrack::Impl>();
    impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl->fd < 0) return std::unexpected(unreadable());

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(avio_buffer_size));
    if (!buffer) return std::unexpected(unreadable());
    impl->avio =
        avio_alloc_context(buffer, avio_buffer_size, 0, &impl->fd, read_fd, nullptr, seek_fd);
    if (!impl->avio) {
        av_free(buffer);
        return std::unexpected(unreadable());
    }
    impl->format = avformat_alloc_context();
    if (!impl->format) return std::unexpected(unreadable());
    impl->format->pb = impl->avio;
    impl->format->io_open = refuse_nested_open;

    // The probe weighs a matching extension in a name; the name is never opened.
    const std::string ext = extension_hint(path);
    const std::string hint_name = ext.empty() ? std::string() : "recording." + ext;
    if (avformat_open_input(&impl->format, hint_name.c_str(), nullptr, nullptr) < 0) {
        impl->format = nullptr;  // freed by the failed open
        return std::unexpected(unknown_format());
    }
    // Fills codec parameters that only the first packets reveal; its failure leaves what the
    // header gave, which is enough to try.
    avformat_find_stream_info(impl->format, nullptr);

    for (unsigned i = 0; i < impl->format->nb_streams; ++i) {
        const AVStream* st = impl->format->streams[i];
        if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            st->codecpar->codec_id != AV_CODEC_ID_NONE &&
            !(st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            impl->stream = i;
            return AudioTrack(std::move(impl));
        }
    }
    return std::unexpected(no_sound());
}

std::vector<float> resample_box(BoxResampler& r, std::span<const float> input) {
    if (std::abs(r.ratio - 1.0) < DBL_EPSILON)
        return std::vector<float>(input.begin(), input.end());
    r.pending.insert(r.pending.end(), input.begin(), input.end());
    const std::size_t n = r.pending.size();
    std::vector<float> out;
    if (r.ratio > 0) out.reserve(std::size_t(double(n) / r.ratio) + 1);
    double start = r.position;
    double end = start + r.ratio;
    while (double(n) >= end && r.ratio > 0) {
        const std::size_t s = start > 0 ? std::size_t(std::floor(start)) : 0;
        std::size_t e = end > 0 ? std::size_t(std::floor(end)) : 0;
        e = std::max(e, s + 1);
        e = std::min(e, n);
        float sum = 0.0f;
        for (std::size_t i = s; i < e; ++i) sum += r.pending[i];
        out.push_back(sum / float(e - s));
        start = end;
        end = start + r.ratio;
    }
    const double k = std::floor(start);
    const std::size_t drop = std::min(n, k > 0 ? std::size_t(k) : std::size_t(0));
    r.pending.erase(r.pending.begin(), r.pending.begin() + std::ptrdiff_t(drop));
    r.position = start - double(drop);
    return out;
}

std::optional<ReadFailure> decode_audio_16k(AudioTrack& track, const SampleSink& sink) {
    AudioTrack::Impl& t = track.impl();
    const AVStream* st = t.format->streams[t.stream];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return unknown_format();
    std::unique_ptr<AVCodecContext, CodecContextDeleter> dec(avcodec_alloc_context3(codec));
    if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0 ||
        avcodec_open2(dec.get(), codec, nullptr) < 0)
        return unknown_format();

    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    if (!packet || !frame) return unknown_format();

    std::optional<BoxResampler> resampler;
    std::vector<float> interleaved, mono;
    bool stopped = false;

    auto drain = [&] {
        while (!stopped) {
            const int rc = avcodec_receive_frame(dec.get(), frame.get());
            if (rc < 0) return;  // needs more input, finished, or a decode error: this packet only
            const int channels = std::max(frame->ch_layout.nb_channels, 1);
            const int rate = frame->sample_rate;
            if (!resampler && (rate < lowest_rate || rate > highest_rate)) {
                av_frame_unref(frame.get());
                continue;
            }
            if (!frame_to_interleaved(frame.get(), channels, interleaved)) {
                av_frame_unref(frame.get());
                continue;
            }
            const std::size_t total =
                std::size_t(std::max(frame->nb_samples, 0)) * std::size_t(channels);
            av_frame_unref(frame.get());
            if (!resampler) resampler.emplace(double(rate) / double(recording_rate));
            mono.clear();
            for (std::size_t i = 0; i < total; i += std::size_t(channels)) {
                const std::size_t group = std::min(std::size_t(channels), total - i);
                float sum = 0.0f;
                for (std::size_t c = 0; c < group; ++c) sum += interleaved[i + c];
                mono.push_back(sum / float(channels));
            }
            std::vector<float> out = resample_box(*resampler, mono);
            if (!out.empty() && !sink(out)) stopped = true;
        }
    };

    while (!stopped) {
        if (av_read_frame(t.format, packet.get()) < 0) break;
        if (packet->stream_index == int(t.stream) &&
            avcodec_send_packet(dec.get(), packet.get()) >= 0) {
            av_packet_unref(packet.get());
            drain();
        } else {
            av_packet_unref(packet.get());
        }
    }
    if (!stopped && avcodec_send_packet(dec.get(), nullptr) >= 0)
        drain();  // frames the decoder held back
    return std::nullopt;
}

std::expected<double, ReadFailure> recording_seconds(const std::string& path) {
    auto track = open_audio_track(path);
    if (!track) return std::unexpected(track.error());
    if (auto stated = track->stated_seconds()) return *stated;
    std::uint64_t count = 0;
    if (auto failure = decode_audio_16k(*track, [&](std::span<const float> block) {
            count += block.size();
            return true;
        }))
        return std::unexpected(*failure);
    return double(count) / double(recording_rate);
}

std::optional<ReadFailure> decode_recording_segments(const std::string& path,
                                                     util::Sender<RecordingSegment> sender) {
    dictation::Segmenter segmenter;
    auto track = open_audio_track(path);
    if (!track) return track.error();
    std::uint64_t count = 0;
    bool receiver_gone = false;
    auto failure = decode_audio_16k(*track, [&](std::span<const float> block) {
        count += block.size();
        const double seconds = double(count) / double(recording_rate);
        for (dictation::Segment& segment : dictation::segmenter_push(segmenter, block)) {
            if (!sender.send(RecordingSegment{std::move(segment), seconds})) {
                receiver_gone = true;
                return false;
            }
        }
        return true;
    });
    if (failure) return failure;
    if (receiver_gone) return std::nullopt;
    if (auto last = dictation::segmenter_finish(std::move(segmenter)))
        sender.send(RecordingSegment{std::move(*last), double(count) / double(recording_rate)});
    return std::nullopt;
}

std::future<std::optional<ReadFailure>> spawn_recording_segments(
    std::string path, util::Sender<RecordingSegment> sender) {
    return util::spawn_blocking([path = std::move(path), sender = std::move(sender)]() mutable {
        // The sender is moved into the call and released when it returns, so the channel is
        // closed before the result is ready.
        return decode_recording_segments(path, std::move(sender));
    });
}

}  // namespace lumova::media
