#include "media/recording.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

#include "dictation/segmenter.hpp"
#include "util/runtime.hpp"
#include "util/text.hpp"

namespace lumova::media {
namespace {

// The audio libraries are opened at the first recording read instead of with the program: with
// what they bring they are about forty of its libraries, and linking them cost every start (and
// every child the program starts) tens of milliseconds before anything could be shown.
#define LUMOVA_AV_ENTRY_POINTS(X)             \
    X(avutil, av_malloc)                      \
    X(avutil, av_free)                        \
    X(avutil, av_freep)                       \
    X(avutil, av_log_set_level)               \
    X(avutil, av_sample_fmt_is_planar)        \
    X(avutil, av_get_packed_sample_fmt)       \
    X(avutil, av_frame_alloc)                 \
    X(avutil, av_frame_free)                  \
    X(avutil, av_frame_unref)                 \
    X(avcodec, avcodec_find_decoder)          \
    X(avcodec, avcodec_alloc_context3)        \
    X(avcodec, avcodec_free_context)          \
    X(avcodec, avcodec_parameters_to_context) \
    X(avcodec, avcodec_open2)                 \
    X(avcodec, avcodec_send_packet)           \
    X(avcodec, avcodec_receive_frame)         \
    X(avcodec, av_packet_alloc)               \
    X(avcodec, av_packet_free)                \
    X(avcodec, av_packet_unref)               \
    X(avformat, avio_alloc_context)           \
    X(avformat, avio_context_free)            \
    X(avformat, avformat_alloc_context)       \
    X(avformat, avformat_open_input)          \
    X(avformat, avformat_find_stream_info)    \
    X(avformat, avformat_close_input)         \
    X(avformat, av_read_frame)

struct Av {
#define LUMOVA_AV_POINTER(lib, name) decltype(&::name) name = nullptr;
    LUMOVA_AV_ENTRY_POINTS(LUMOVA_AV_POINTER)
#undef LUMOVA_AV_POINTER
};

// The libraries of the major versions the program was built against.
struct AvNames {
    std::string avutil = "libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR);
    std::string avcodec = "libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR);
    std::string avformat = "libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR);
};

struct AvLoader {
    std::mutex mutex;
    AvNames names;
    // Every table loaded stays: a track opened with one keeps using it.
    std::list<Av> loaded;
    bool current = false;
};

AvLoader& av_loader() {
    static auto* loader = new AvLoader;  // never destroyed: a read may end during the exit
    return *loader;
}

ReadFailure audio_libraries_missing(const std::string& name) {
    return documents::read_failure("lecture audio indisponible",
                                   "la bibliothèque « " + name + " » manque : réinstalle lumova");
}

// The entry points, opened once; a failure is tried again at the next read.
std::expected<const Av*, ReadFailure> load_av() {
    AvLoader& l = av_loader();
    std::lock_guard lock(l.mutex);
    if (l.current) return &l.loaded.back();
    Av av;
    void* handles[3] = {};
    const std::string* names[3] = {&l.names.avutil, &l.names.avcodec, &l.names.avformat};
    for (int i = 0; i < 3; ++i) {
        handles[i] = ::dlopen(names[i]->c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) return std::unexpected(audio_libraries_missing(*names[i]));
    }
    void* avutil = handles[0];
    void* avcodec = handles[1];
    void* avformat = handles[2];
#define LUMOVA_AV_RESOLVE(lib, symbol)                                        \
    av.symbol = reinterpret_cast<decltype(av.symbol)>(::dlsym(lib, #symbol)); \
    if (!av.symbol) return std::unexpected(audio_libraries_missing(l.names.lib));
    LUMOVA_AV_ENTRY_POINTS(LUMOVA_AV_RESOLVE)
#undef LUMOVA_AV_RESOLVE
    // The decoders' own messages (damaged frames, guessed lengths) say nothing to the user and
    // would only fill the standard error output.
    av.av_log_set_level(AV_LOG_QUIET);
    l.loaded.push_back(av);
    l.current = true;
    return &l.loaded.back();
}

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

// Counting a recording that states no length decodes it, which a small file can make cost hours
// (frames of silence repeated, each a few bytes): the count stops at this much processor time of
// its thread and estimates the rest from the share of the file read.
constexpr double counting_cpu_seconds = 1.0;

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace

struct AudioTrack::Impl {
    const Av* av = nullptr;
    int fd = -1;
    AVIOContext* avio = nullptr;
    AVFormatContext* format = nullptr;
    std::uint32_t stream = 0;
    // Past this processor time of the reading thread the file reads as ended (a demuxer can scan
    // a whole file of junk within one call).
    double cpu_deadline = HUGE_VAL;
    bool cut_short = false;

    ~Impl() {
        if (format) av->avformat_close_input(&format);
        if (avio) {
            av->av_freep(&avio->buffer);
            av->avio_context_free(&avio);
        }
        if (fd >= 0) ::close(fd);
    }

    bool past_deadline() {
        if (cpu_deadline == HUGE_VAL || thread_cpu_seconds() <= cpu_deadline) return false;
        cut_short = true;
        return true;
    }
};

namespace {

int read_fd(void* opaque, std::uint8_t* buf, int size) {
    auto* impl = static_cast<AudioTrack::Impl*>(opaque);
    if (impl->past_deadline()) return AVERROR_EOF;
    const int fd = impl->fd;
    for (;;) {
        const ssize_t n = ::read(fd, buf, std::size_t(size));
        if (n > 0) return int(n);
        if (n == 0) return AVERROR_EOF;
        if (errno != EINTR) return AVERROR(errno);
    }
}

std::int64_t seek_fd(void* opaque, std::int64_t offset, int whence) {
    const int fd = static_cast<AudioTrack::Impl*>(opaque)->fd;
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
    const Av* av;
    void operator()(AVCodecContext* c) const { av->avcodec_free_context(&c); }
};
struct PacketDeleter {
    const Av* av;
    void operator()(AVPacket* p) const { av->av_packet_free(&p); }
};
struct FrameDeleter {
    const Av* av;
    void operator()(AVFrame* f) const { av->av_frame_free(&f); }
};

// Interleaved 32-bit float samples of a frame, in `out` (grown when too small).
bool frame_to_interleaved(const Av& av, const AVFrame* frame, int channels,
                          std::vector<float>& out) {
    const std::size_t frames = std::size_t(std::max(frame->nb_samples, 0));
    const std::size_t total = frames * std::size_t(channels);
    if (out.size() < total) out.resize(total);
    const auto format = AVSampleFormat(frame->format);
    const bool planar = av.av_sample_fmt_is_planar(format);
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
    switch (av.av_get_packed_sample_fmt(format)) {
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

// Where the reader stands in the file: what it took from the descriptor, less what waits in its
// buffer.
std::int64_t avio_position(const AVIOContext* io) {
    return std::int64_t(io->pos) - std::int64_t(io->buf_end - io->buffer) +
           std::int64_t(io->buf_ptr - io->buffer);
}

// Called with each packet of the track before it is decoded; false stops the decoding.
using PacketCheck = std::function<bool(const AVPacket&)>;

}  // namespace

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

namespace {

std::expected<AudioTrack, ReadFailure> open_track(const std::string& path, double cpu_deadline) {
    auto av = load_av();
    if (!av) return std::unexpected(av.error());
    auto impl = std::make_unique<AudioTrack::Impl>();
    impl->av = *av;
    impl->cpu_deadline = cpu_deadline;
    impl->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (impl->fd < 0) return std::unexpected(unreadable());

    auto* buffer = static_cast<std::uint8_t*>(impl->av->av_malloc(avio_buffer_size));
    if (!buffer) return std::unexpected(unreadable());
    impl->avio = impl->av->avio_alloc_context(buffer, avio_buffer_size, 0, impl.get(), read_fd,
                                              nullptr, seek_fd);
    if (!impl->avio) {
        impl->av->av_free(buffer);
        return std::unexpected(unreadable());
    }
    impl->format = impl->av->avformat_alloc_context();
    if (!impl->format) return std::unexpected(unreadable());
    impl->format->pb = impl->avio;
    impl->format->io_open = refuse_nested_open;

    // The probe weighs a matching extension in a name; the name is never opened.
    const std::string ext = extension_hint(path);
    const std::string hint_name = ext.empty() ? std::string() : "recording." + ext;
    if (impl->av->avformat_open_input(&impl->format, hint_name.c_str(), nullptr, nullptr) < 0) {
        impl->format = nullptr;  // freed by the failed open
        return std::unexpected(unknown_format());
    }
    // Fills codec parameters that only the first packets reveal; its failure leaves what the
    // header gave, which is enough to try.
    impl->av->avformat_find_stream_info(impl->format, nullptr);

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

}  // namespace

std::expected<AudioTrack, ReadFailure> open_audio_track(const std::string& path) {
    return open_track(path, HUGE_VAL);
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

namespace {

std::optional<ReadFailure> decode_track(AudioTrack& track, const SampleSink& sink,
                                        const PacketCheck& before_packet) {
    AudioTrack::Impl& t = track.impl();
    const Av& av = *t.av;
    const AVStream* st = t.format->streams[t.stream];
    const AVCodec* codec = av.avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec) return unknown_format();
    std::unique_ptr<AVCodecContext, CodecContextDeleter> dec(av.avcodec_alloc_context3(codec),
                                                             {&av});
    if (!dec || av.avcodec_parameters_to_context(dec.get(), st->codecpar) < 0 ||
        av.avcodec_open2(dec.get(), codec, nullptr) < 0)
        return unknown_format();

    std::unique_ptr<AVPacket, PacketDeleter> packet(av.av_packet_alloc(), {&av});
    std::unique_ptr<AVFrame, FrameDeleter> frame(av.av_frame_alloc(), {&av});
    if (!packet || !frame) return unknown_format();

    std::optional<BoxResampler> resampler;
    std::vector<float> interleaved, mono;
    bool stopped = false;

    auto drain = [&] {
        while (!stopped) {
            const int rc = av.avcodec_receive_frame(dec.get(), frame.get());
            if (rc < 0) return;  // needs more input, finished, or a decode error: this packet only
            const int channels = std::max(frame->ch_layout.nb_channels, 1);
            const int rate = frame->sample_rate;
            if (!resampler && (rate < lowest_rate || rate > highest_rate)) {
                av.av_frame_unref(frame.get());
                continue;
            }
            if (!frame_to_interleaved(av, frame.get(), channels, interleaved)) {
                av.av_frame_unref(frame.get());
                continue;
            }
            const std::size_t total =
                std::size_t(std::max(frame->nb_samples, 0)) * std::size_t(channels);
            av.av_frame_unref(frame.get());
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
        if (av.av_read_frame(t.format, packet.get()) < 0) break;
        if (packet->stream_index == int(t.stream) && before_packet && !before_packet(*packet)) {
            av.av_packet_unref(packet.get());
            stopped = true;
            break;
        }
        if (packet->stream_index == int(t.stream) &&
            av.avcodec_send_packet(dec.get(), packet.get()) >= 0) {
            av.av_packet_unref(packet.get());
            drain();
        } else {
            av.av_packet_unref(packet.get());
        }
    }
    if (!stopped && av.avcodec_send_packet(dec.get(), nullptr) >= 0)
        drain();  // frames the decoder held back
    return std::nullopt;
}

}  // namespace

std::optional<ReadFailure> decode_audio_16k(AudioTrack& track, const SampleSink& sink) {
    return decode_track(track, sink, nullptr);
}

std::expected<double, ReadFailure> recording_seconds(const std::string& path) {
    auto track = open_track(path, thread_cpu_seconds() + counting_cpu_seconds);
    if (!track) return std::unexpected(track.error());
    AudioTrack::Impl& t = track->impl();
    // A stated length is taken as it is, once the track has given a first sample: a file that
    // decodes to nothing (noise under an .mp3 name, a rate of one hertz) holds no sound.
    const std::optional<double> stated = track->stated_seconds();
    std::uint64_t count = 0;
    std::int64_t first_byte = -1, last_byte = -1;
    auto failure = decode_track(
        *track,
        [&](std::span<const float> block) {
            count += block.size();
            return !stated;
        },
        [&](const AVPacket& packet) {
            if (t.past_deadline()) return false;
            const std::int64_t end =
                packet.pos >= 0 ? packet.pos + packet.size : avio_position(t.avio);
            if (first_byte < 0) first_byte = packet.pos >= 0 ? packet.pos : end - packet.size;
            last_byte = std::max(last_byte, end);
            return true;
        });
    if (failure) return std::unexpected(*failure);
    if (count == 0) return std::unexpected(no_sound());
    if (stated) return *stated;
    double seconds = double(count) / double(recording_rate);
    struct stat st {};
    if (t.cut_short && ::fstat(t.fd, &st) == 0 && first_byte >= 0 && last_byte > first_byte &&
        st.st_size > last_byte)
        seconds *= double(st.st_size - first_byte) / double(last_byte - first_byte);
    return seconds;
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

namespace testing {

void use_audio_format_library(std::string soname) {
    AvLoader& l = av_loader();
    std::lock_guard lock(l.mutex);
    l.names.avformat = soname.empty() ? AvNames{}.avformat : std::move(soname);
    l.current = false;
}

}  // namespace testing

std::future<std::optional<ReadFailure>> spawn_recording_segments(
    std::string path, util::Sender<RecordingSegment> sender) {
    return util::spawn_blocking([path = std::move(path), sender = std::move(sender)]() mutable {
        // The sender is moved into the call and released when it returns, so the channel is
        // closed before the result is ready.
        return decode_recording_segments(path, std::move(sender));
    });
}

}  // namespace lumova::media
