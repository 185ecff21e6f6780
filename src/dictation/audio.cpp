/*
 * Lists microphones and records from one through libpulse, delivering mono float samples to a
 * channel. A connection comes first, then the list of sources on it, then a recording stream
 * opened on the chosen source. libpulse runs its callbacks on its own thread with the mainloop
 * lock held; they fill a state struct and call notify, which wakes the calling thread in wait_for.
 * That state must therefore outlive its callbacks, and each teardown path disarms them before
 * freeing it. When the stream or the connection dies, the sample channel is closed, which tells
 * the receiver that recording is over.
 */
#include "dictation/audio.hpp"

#include <pulse/pulseaudio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "i18n/translate.hpp"
#include "util/text.hpp"

namespace lumova::dictation {
namespace {

// Tells only that a socket file is there, not that a server answers on it.
bool socket_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Whether a server socket sits in one of the standard places.
bool standard_socket_present() {
    if (const char* server = std::getenv("PULSE_SERVER")) {
        std::string_view s = server;
        // An explicit unix path settles the question alone: with "unix:/run/x" only /run/x is
        // checked, and the standard places below are not tried.
        if (s.starts_with("unix:")) return socket_exists(std::string(s.substr(5)));
        if (!s.empty()) return true;  // a network address: assume something is meant to answer
    }
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH"))
        if (socket_exists(std::string(runtime) + "/native")) return true;
    if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"))
        if (socket_exists(std::string(xdg) + "/pulse/native")) return true;
    return false;
}

std::string describe_failure(int error) {
    switch (error) {
        case PA_ERR_CONNECTIONREFUSED:
        case PA_ERR_INVALIDSERVER:
            // A refusal with a socket in place is worded as an I/O error; without one, no server
            // seems to be running.
            return standard_socket_present() ? "I/O error" : "PulseAudio server unavailable";
        case PA_ERR_PROTOCOL:
            return "Protocol error";
        case PA_ERR_CONNECTIONTERMINATED:
            return "Client disconnected";
        default:
            return std::string("Server error: ") + pa_strerror(error);
    }
}

// Device texts may hold any byte, so they are decoded to valid UTF-8; a null pointer gives an
// empty string.
std::string text_of(const char* s) { return s ? util::decode_utf8_lossy(s) : std::string(); }

}  // namespace

// Owns the mainloop thread and the context, and turns libpulse's callbacks into waits with a time
// limit.
class SoundConnection {
public:
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    // Completion of the request in flight, signalled from the I/O thread.
    std::mutex mutex;
    std::condition_variable changed;
    // Rises with each notification, so a waiter can tell whether something happened since it last
    // looked.
    int generation = 0;

    ~SoundConnection() {
        // Stopping joins the I/O thread, so no callback runs afterwards and the context can be
        // handled without the lock. For the same reason the last owner must not let go on that
        // thread.
        if (loop) pa_threaded_mainloop_stop(loop);
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        // Freed last because the context was built on this loop's API. The null tests cover a
        // connection that failed halfway through its setup.
        if (loop) pa_threaded_mainloop_free(loop);
    }
    void notify() {
        {
            // Callbacks arrive here holding the mainloop lock, so the order is mainloop lock
            // first, then this mutex. Code holding this mutex must not take the mainloop lock, or
            // the two threads could block each other.
            std::lock_guard lock(mutex);
            ++generation;
        }
        changed.notify_all();
    }
    // Waits until `done` holds (checked under the mainloop lock) or the limit passes.
    template <class Pred>
    bool wait_for(Pred done, std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            int seen;
            {
                std::lock_guard lock(mutex);
                // Read before the predicate is tested. If seen is 4, the test fails and a callback
                // then raises the count to 5, the wait below returns at once and the event is not
                // missed.
                seen = generation;
            }
            pa_threaded_mainloop_lock(loop);
            bool ok = done();
            pa_threaded_mainloop_unlock(loop);
            if (ok) return true;
            std::unique_lock lock(mutex);
            // Gives up only when the deadline passes with no new notification; otherwise the
            // predicate is tested again. The caller must not hold the mainloop lock, or the
            // callbacks could not run.
            if (!changed.wait_until(lock, deadline, [&] { return generation != seen; }))
                return false;
        }
    }
};

namespace {

void on_context_state(pa_context*, void* data) { static_cast<SoundConnection*>(data)->notify(); }

}  // namespace

Microphone microphone_of(const SourceDescription& source) {
    return {source.name, source.description ? *source.description : source.name};
}

std::vector<SourceDescription> order_sound_sources(std::vector<SourceDescription> sources,
                                                   const std::optional<std::string>& default_name) {
    // Monitor sources carry what an output plays rather than a microphone, so they are removed by
    // name or by their link to an output.
    std::erase_if(sources, [](const SourceDescription& s) {
        return s.name.ends_with(".monitor") || s.monitor_of.has_value();
    });
    std::stable_sort(sources.begin(), sources.end(),
                     [&](const SourceDescription& a, const SourceDescription& b) {
                         // false sorts before true, so the default source leads, then Bluetooth
                         // ones, then the rest. With default a, the list b, bluez_c, a becomes a,
                         // bluez_c, b; equals keep the server's order because the sort is stable.
                         auto key = [&](const SourceDescription& s) {
                             return std::pair(!(default_name && s.name == *default_name),
                                              !s.name.starts_with("bluez_"));
                         };
                         return key(a) < key(b);
                     });
    return sources;
}

namespace {
std::mutex limits_mutex;
SoundLimits limits_value;
}  // namespace

SoundLimits sound_limits() {
    std::lock_guard lock(limits_mutex);
    return limits_value;
}
void set_sound_limits(SoundLimits limits) {
    std::lock_guard lock(limits_mutex);
    limits_value = limits;
}

// Returns a connection that is ready for requests, or a translated message. On failure the shared
// pointer's destructor takes down whatever had been built.
std::expected<SoundConnectionPtr, std::string> connect_sound_server() {
    auto c = std::make_shared<SoundConnection>();
    c->loop = pa_threaded_mainloop_new();
    if (!c->loop)
        return std::unexpected(
            std::string(i18n::translate("Le serveur audio (PipeWire) ne répond pas.")));
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "lumova");
    pa_proplist_sets(props, PA_PROP_APPLICATION_PROCESS_ID, std::to_string(::getpid()).c_str());
    c->context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(c->loop), "lumova", props);
    pa_proplist_free(props);
    // Set before connecting, so no change of state goes unnoticed.
    pa_context_set_state_callback(c->context, on_context_state, c.get());
    int error = 0;
    // The flag stops libpulse from launching a server when none is running.
    if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        error = pa_context_errno(c->context);
    // The loop's thread starts only here, so the context calls above need no lock; those below do.
    if (error == 0 && pa_threaded_mainloop_start(c->loop) < 0) error = PA_ERR_INTERNAL;
    if (error != 0)
        return std::unexpected(i18n::translate_with_args("Serveur audio indisponible : {error}",
                                                         {{"error", describe_failure(error)}}));
    pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
    bool settled = c->wait_for(
        [&] {
            // Copied out under the lock, so the tests after the wait use the state that ended it.
            state = pa_context_get_state(c->context);
            return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
        },
        sound_limits().connect);
    if (!settled)
        return std::unexpected(
            std::string(i18n::translate("Le serveur audio (PipeWire) ne répond pas.")));
    if (state != PA_CONTEXT_READY) {
        pa_threaded_mainloop_lock(c->loop);
        error = pa_context_errno(c->context);
        pa_threaded_mainloop_unlock(c->loop);
        return std::unexpected(i18n::translate_with_args("Serveur audio indisponible : {error}",
                                                         {{"error", describe_failure(error)}}));
    }
    return c;
}

namespace {

// Filled by the callbacks on the I/O thread. The done flags are read under the mainloop lock,
// through wait_for.
struct ListState {
    SoundConnection* connection;
    bool server_done = false;
    std::optional<std::string> default_name;
    bool list_done = false;
    bool list_failed = false;
    int list_error = 0;
    std::vector<SourceDescription> sources;
};

void on_server_info(pa_context*, const pa_server_info* info, void* data) {
    auto* st = static_cast<ListState*>(data);
    // info is null when the request failed: there is then no default source, but the request still
    // counts as done.
    if (info && info->default_source_name) st->default_name = text_of(info->default_source_name);
    st->server_done = true;
    st->connection->notify();
}

void on_source_info(pa_context* ctx, const pa_source_info* info, int eol, void* data) {
    auto* st = static_cast<ListState*>(data);
    // eol is negative on failure, 0 for each source and positive after the last one. The error is
    // read here, while it still belongs to this request.
    if (eol < 0) {
        st->list_failed = true;
        st->list_error = pa_context_errno(ctx);
    } else if (eol == 0 && info) {
        SourceDescription s;
        s.index = info->index;
        s.name = text_of(info->name);
        if (info->description) s.description = text_of(info->description);
        if (info->monitor_of_sink != PA_INVALID_INDEX) s.monitor_of = info->monitor_of_sink;
        st->sources.push_back(std::move(s));
        // Returns without waking the waiter; only the end of the list or a failure completes the
        // request.
        return;
    }
    st->list_done = true;
    st->connection->notify();
}

// Runs one request to completion or drops it at the limit (its callback is then disarmed).
template <class Start>
bool run_request(SoundConnection& c, Start start, bool& done) {
    pa_threaded_mainloop_lock(c.loop);
    pa_operation* op = start();
    pa_threaded_mainloop_unlock(c.loop);
    // No operation means the request could not be sent, so there is nothing to wait for.
    if (!op) return false;
    bool finished = c.wait_for([&] { return done; }, sound_limits().request);
    pa_threaded_mainloop_lock(c.loop);
    // Without the cancel, a late answer would write into state that the caller may already have
    // freed.
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    pa_threaded_mainloop_unlock(c.loop);
    return finished;
}

}  // namespace

std::expected<std::vector<SourceDescription>, std::string> list_sound_sources(
    SoundConnection& connection) {
    auto st = std::make_unique<ListState>();
    st->connection = &connection;
    // A failed or slow server-information request only loses the default source.
    if (!run_request(
            connection,
            [&] {
                return pa_context_get_server_info(connection.context, on_server_info, st.get());
            },
            st->server_done))
        st->default_name.reset();
    bool answered = run_request(
        connection,
        [&] {
            return pa_context_get_source_info_list(connection.context, on_source_info, st.get());
        },
        st->list_done);
    if (!answered) {
        // A list that never came back, or a request that could not be sent.
        pa_threaded_mainloop_lock(connection.loop);
        // Tells a slow server from a broken link: a ready context without an error means the time
        // simply ran out, and the message says so.
        bool alive = pa_context_get_state(connection.context) == PA_CONTEXT_READY;
        int error = pa_context_errno(connection.context);
        pa_threaded_mainloop_unlock(connection.loop);
        if (alive && error == 0)
            return std::unexpected(
                std::string(i18n::translate("Le serveur audio (PipeWire) ne répond pas.")));
        return std::unexpected(i18n::translate_with_args("Micros introuvables : {error}",
                                                         {{"error", describe_failure(error)}}));
    }
    // The server did answer, but with a failure recorded by on_source_info.
    if (st->list_failed)
        return std::unexpected(i18n::translate_with_args(
            "Micros introuvables : {error}", {{"error", describe_failure(st->list_error)}}));
    return order_sound_sources(std::move(st->sources), st->default_name);
}

// Opens its own short-lived connection. A failure of the connection or the listing gives an empty
// list, so the caller cannot tell it from having no microphone.
std::vector<Microphone> query_microphones() {
    auto connection = connect_sound_server();
    if (!connection) return {};
    auto sources = list_sound_sources(**connection);
    // The descriptions own their strings, so the connection can close before they are used.
    connection->reset();
    if (!sources) return {};
    std::vector<Microphone> out;
    for (const auto& s : *sources) out.push_back(microphone_of(s));
    return out;
}

std::optional<SampleBlock> SampleAssembler::push(const void* data, std::size_t size) {
    leftover.append(static_cast<const char*>(data), size);
    // Only whole 4-byte samples go out. With 3 bytes left over and 6 new ones there are 9: n is 8,
    // two samples are returned and one byte waits for the next call.
    std::size_t n = leftover.size() / 4 * 4;
    if (n == 0) return std::nullopt;
    SampleBlock block(n / 4);
    std::memcpy(block.data(), leftover.data(), n);  // the machine is little-endian, as FLOAT32LE
    leftover.erase(0, n);
    return block;
}

namespace {

// Shared by the callbacks of one recording. The ended flag makes sure that the channel is closed
// once, whether the stream or the connection fails first.
struct StreamState {
    SoundConnection* connection;
    util::Sender<SampleBlock> samples;
    SampleAssembler assembler;
    pa_stream* stream = nullptr;
    bool ended = false;
};

void on_read(pa_stream* s, std::size_t, void* data) {
    auto* st = static_cast<StreamState*>(data);
    const void* bytes = nullptr;
    std::size_t size = 0;
    // One callback may stand for several fragments, so the loop goes on until nothing is readable.
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &bytes, &size) < 0) return;
        // No data and no hole: the buffer is empty, and libpulse forbids a drop in that case.
        if (size == 0) break;
        if (bytes) {  // a hole (no data) is dropped
            if (auto block = st->assembler.push(bytes, size)) st->samples.send(std::move(*block));
        }
        // Needed for holes too; without it the next peek would return the same fragment.
        pa_stream_drop(s);
    }
}

void on_stream_state(pa_stream* s, void* data) {
    auto* st = static_cast<StreamState*>(data);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s)) && !st->ended) {
        st->ended = true;
        st->samples.close();  // a killed stream: the session stops as after a stop press
    }
    st->connection->notify();
}

// Takes the place of on_context_state once recording runs, so that losing the server also ends the
// channel.
void on_capture_context_state(pa_context* c, void* data) {
    auto* st = static_cast<StreamState*>(data);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c)) && !st->ended) {
        st->ended = true;
        st->samples.close();
    }
    st->connection->notify();
}

}  // namespace

MicCapture::MicCapture(SoundConnectionPtr connection, void* stream,
                       std::shared_ptr<void> callback_state, Microphone microphone)
    : connection_(std::move(connection)),
      stream_(stream),
      callback_state_(std::move(callback_state)),
      microphone_(std::move(microphone)) {}

MicCapture::~MicCapture() {
    auto* s = static_cast<pa_stream*>(stream_);
    // With the lock held no callback is running, and once they are cleared none can start on this
    // state again.
    pa_threaded_mainloop_lock(connection_->loop);
    pa_stream_set_read_callback(s, nullptr, nullptr);
    pa_stream_set_state_callback(s, nullptr, nullptr);
    pa_context_set_state_callback(connection_->context, nullptr, nullptr);
    pa_stream_disconnect(s);
    pa_stream_unref(s);
    pa_threaded_mainloop_unlock(connection_->loop);
    // Released before the callback state: if this is the last owner, the loop's thread is joined
    // while that state still exists.
    connection_.reset();
    callback_state_.reset();  // the sample sender goes: the channel closes
}

// Opens the named microphone, or the first in order_sound_sources' order, and returns once the
// stream is running. A failure gives a translated message, and the sender is given up in either
// case.
std::expected<std::unique_ptr<MicCapture>, std::string> open_capture(
    const std::optional<std::string>& microphone, util::Sender<SampleBlock> samples) {
    auto connection = connect_sound_server();
    if (!connection) return std::unexpected(connection.error());
    SoundConnection& c = **connection;
    auto sources = list_sound_sources(c);
    if (!sources) return std::unexpected(sources.error());
    if (sources->empty())
        return std::unexpected(std::string(i18n::translate("Aucun micro trouvé.")));
    // Also the fallback when the requested name is no longer in the list, as with an unplugged
    // device.
    const SourceDescription* chosen = &sources->front();
    if (microphone)
        for (const auto& s : *sources)
            if (s.name == *microphone) {
                chosen = &s;
                break;
            }

    auto state = std::make_shared<StreamState>();
    state->connection = &c;
    state->samples = std::move(samples);

    // 16000 samples a second of 4 bytes each on one channel make 64000 bytes a second.
    pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 16000, 1};
    pa_channel_map map;
    pa_channel_map_init_mono(&map);
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_MEDIA_NAME, "Dictée lumova");
    if (chosen->name.size() >= 6 && chosen->name.starts_with("bluez_"))
        pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "phone");
    pa_buffer_attr attr;
    // The value -1 leaves a setting to the server. Playback fields have no effect on a recording
    // stream; fragsize is what sets how much data arrives at a time.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = capture_fragment_bytes;
    // libpulse has no call by index alone: the index goes as decimal device text.
    std::string device = std::to_string(chosen->index);

    // Held from creation to the connect call, so no callback can fire before the state is
    // complete.
    pa_threaded_mainloop_lock(c.loop);
    pa_stream* s = pa_stream_new_with_proplist(c.context, "Dictée lumova", &format, &map, props);
    pa_proplist_free(props);
    int error = 0;
    if (!s) {
        error = pa_context_errno(c.context);
    } else {
        state->stream = s;
        pa_stream_set_state_callback(s, on_stream_state, state.get());
        pa_stream_set_read_callback(s, on_read, state.get());
        if (pa_stream_connect_record(s, device.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
            error = pa_context_errno(c.context);
    }
    pa_threaded_mainloop_unlock(c.loop);

    // Used on the failure paths, where no MicCapture owns the stream yet. The callbacks are
    // cleared first because state is destroyed before connection when this function returns, while
    // the loop's thread may still be running.
    auto release_stream = [&] {
        if (!s) return;
        pa_threaded_mainloop_lock(c.loop);
        pa_stream_set_state_callback(s, nullptr, nullptr);
        pa_stream_set_read_callback(s, nullptr, nullptr);
        pa_stream_disconnect(s);
        pa_stream_unref(s);
        pa_threaded_mainloop_unlock(c.loop);
    };
    auto fail = [&](const std::string& what) {
        release_stream();
        return std::unexpected(
            i18n::translate_with_args("Micro indisponible : {error}", {{"error", what}}));
    };
    if (error != 0) return fail(describe_failure(error));

    pa_stream_state_t st = PA_STREAM_UNCONNECTED;
    bool settled = c.wait_for(
        [&] {
            // Ends the wait on success and on failure alike; the two tests below tell these apart
            // from a timeout.
            st = pa_stream_get_state(s);
            return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
        },
        sound_limits().request);
    if (!settled) {
        release_stream();
        return std::unexpected(
            std::string(i18n::translate("Le serveur audio (PipeWire) ne répond pas.")));
    }
    if (st != PA_STREAM_READY) {
        pa_threaded_mainloop_lock(c.loop);
        error = pa_context_errno(c.context);
        pa_threaded_mainloop_unlock(c.loop);
        return fail(describe_failure(error));
    }
    // From here a lost connection closes the sample channel too.
    pa_threaded_mainloop_lock(c.loop);
    pa_context_set_state_callback(c.context, on_capture_context_state, state.get());
    pa_threaded_mainloop_unlock(c.loop);
    // c stays valid through the move, since only the shared pointer changes hands. The raw state
    // pointer held by the callbacks is now kept alive by the MicCapture.
    return std::make_unique<MicCapture>(std::move(*connection), s, state, microphone_of(*chosen));
}

// Sends exactly one result, the error or the microphone in use, then keeps the capture alive until
// stop is set. A lost stream closes the sample channel but does not end this thread, so the owner
// must still set stop.
void capture_thread(util::Sender<SampleBlock> samples, util::Sender<CaptureResult> results,
                    std::optional<std::string> microphone,
                    std::shared_ptr<std::atomic<bool>> stop) {
    auto capture = open_capture(microphone, std::move(samples));
    if (!capture) {
        results.send(std::unexpected(capture.error()));
        return;
    }
    results.send((*capture)->microphone());
    while (!stop->load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Destroys the capture on this thread, not on libpulse's own, which could not join itself.
    capture->reset();
}

}  // namespace lumova::dictation
