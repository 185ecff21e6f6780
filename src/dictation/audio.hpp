#pragma once
// The microphone through the desktop's sound server (libpulse, also PipeWire's server): the
// connection, the listing of input sources and one 16 kHz mono float record stream per capture.
// Every request waits at most `sound_limits().request`; nothing here writes to the log.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/channel.hpp"

namespace lumova::dictation {

using SampleBlock = std::vector<float>;

// How long the connection and each later request may take; tests shorten them.
struct SoundLimits {
    std::chrono::milliseconds connect{3000};
    std::chrono::milliseconds request{3000};
};
SoundLimits sound_limits();
void set_sound_limits(SoundLimits limits);
inline constexpr std::uint32_t capture_fragment_bytes = 1920;  // 480 samples, 30 ms

struct SourceDescription {
    std::uint32_t index = 0;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::uint32_t> monitor_of;  // the sink it mirrors
};

struct Microphone {
    std::string id;    // the source name
    std::string name;  // its description, else the id
    bool operator==(const Microphone&) const = default;
};

Microphone microphone_of(const SourceDescription& source);

// Drops monitors, then puts the default source first and the Bluetooth ones next, stably.
std::vector<SourceDescription> order_sound_sources(std::vector<SourceDescription> sources,
                                                   const std::optional<std::string>& default_name);

// One connection to the sound server with its own I/O thread; closed when released.
class SoundConnection;
using SoundConnectionPtr = std::shared_ptr<SoundConnection>;

std::expected<SoundConnectionPtr, std::string> connect_sound_server();
std::expected<std::vector<SourceDescription>, std::string> list_sound_sources(
    SoundConnection& connection);
// Never fails: an unreachable server gives an empty list.
std::vector<Microphone> query_microphones();

// Holds the stream and its connection; releasing it releases the stream, then the connection,
// and the sample channel closes.
class MicCapture {
public:
    MicCapture(SoundConnectionPtr connection, void* stream, std::shared_ptr<void> callback_state,
               Microphone microphone);
    ~MicCapture();
    MicCapture(const MicCapture&) = delete;
    MicCapture& operator=(const MicCapture&) = delete;
    const Microphone& microphone() const { return microphone_; }

private:
    SoundConnectionPtr connection_;
    void* stream_;
    std::shared_ptr<void> callback_state_;
    Microphone microphone_;
};

std::expected<std::unique_ptr<MicCapture>, std::string> open_capture(
    const std::optional<std::string>& microphone, util::Sender<SampleBlock> samples);

// Turns recorded bytes into whole samples, keeping up to 3 bytes for the next chunk.
struct SampleAssembler {
    std::string leftover;
    std::optional<SampleBlock> push(const void* data, std::size_t size);
};

// What the capture reports once: the opened microphone or the French failure text.
using CaptureResult = std::expected<Microphone, std::string>;

// Opens the capture, reports it, records until `stop` is set (tested every 10 ms), releases.
void capture_thread(util::Sender<SampleBlock> samples, util::Sender<CaptureResult> results,
                    std::optional<std::string> microphone, std::shared_ptr<std::atomic<bool>> stop);

}  // namespace lumova::dictation
