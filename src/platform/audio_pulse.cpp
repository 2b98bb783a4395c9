#include "platform/audio_pulse.hpp"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace vh::platform {

struct PulseStream {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    bool recording = false;
    // The default playback device the recording was opened on, and whether the
    // server has since named another one (written on the event thread, under its lock).
    std::string default_sink;
    bool default_changed = false;
    size_t buffer_frames = 0;
};

namespace {

// Holds the event thread's lock for a scope; every call into a stream needs it.
class LoopLock {
  public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa_threaded_mainloop_lock(loop_);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

pa_sample_spec stream_spec() {
    return pa_sample_spec{PA_SAMPLE_S16LE, kPulseSampleRate, 2};
}

constexpr uint32_t kTenMsBytes = kPulseSampleRate / 100 * kPulseBytesPerFrame;

std::string context_error(pa_context* context) {
    return pa_strerror(context ? pa_context_errno(context) : PA_ERR_CONNECTIONREFUSED);
}

// Waits, with the loop locked, until `done` holds; gives up at the deadline or when
// `cancel` is set. Polling rather than signalling keeps the deadline simple, and
// only opening waits like this.
template <class Done>
bool wait_locked(PulseStream& s, Done done, const std::atomic<bool>* cancel) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kPulseOpenTimeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (cancel && cancel->load()) return false;
        pa_threaded_mainloop_unlock(s.loop);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        pa_threaded_mainloop_lock(s.loop);
    }
    return true;
}

bool context_settled(pa_context* context) {
    const pa_context_state_t state = pa_context_get_state(context);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
}

bool stream_settled(pa_stream* stream) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
}

// Runs `operation` and waits for it; false when it did not finish in time.
bool finish_operation(PulseStream& s, pa_operation* operation, const std::atomic<bool>* cancel) {
    if (!operation) return false;
    const bool done = wait_locked(
        s, [&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, cancel);
    if (!done) pa_operation_cancel(operation);
    pa_operation_unref(operation);
    return done;
}

void note_server_info(pa_context*, const pa_server_info* info, void* userdata) {
    auto* s = static_cast<PulseStream*>(userdata);
    const std::string current = info && info->default_sink_name ? info->default_sink_name : "";
    if (current != s->default_sink) s->default_changed = true;
}

void on_server_event(pa_context* context, pa_subscription_event_type_t type, uint32_t,
                     void* userdata) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SERVER) return;
    if (pa_operation* op = pa_context_get_server_info(context, note_server_info, userdata)) {
        pa_operation_unref(op);
    }
}

// Starts the event thread and connects to the server named by the environment
// (PULSE_SERVER) or the client configuration, without starting a server.
Result<PulseStreamPtr> connect_server(const char* stream_role, const std::atomic<bool>* cancel) {
    PulseStreamPtr s(new PulseStream);
    s->loop = pa_threaded_mainloop_new();
    if (!s->loop) return fail("IMMDeviceEnumerator failed: out of memory");
    pa_threaded_mainloop_set_name(s->loop, "vh-pulse-events");

    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "VellHarbor");
    pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, stream_role);
    s->context =
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s->loop), "VellHarbor", props);
    pa_proplist_free(props);
    if (!s->context) return fail("IMMDeviceEnumerator failed: out of memory");

    if (pa_context_connect(s->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail("IMMDeviceEnumerator failed: " + context_error(s->context));
    }
    if (pa_threaded_mainloop_start(s->loop) < 0) {
        return fail("IMMDeviceEnumerator failed: could not start the sound event thread");
    }
    LoopLock lock(s->loop);
    const bool settled = wait_locked(
        *s, [&] { return context_settled(s->context); }, cancel);
    if (pa_context_get_state(s->context) != PA_CONTEXT_READY) {
        return fail("IMMDeviceEnumerator failed: " +
                    (settled ? context_error(s->context) : std::string("Timeout")));
    }
    return s;
}

// Connects `s->stream` and waits until the server has accepted it.
Status await_stream(PulseStream& s, const char* step, const std::atomic<bool>* cancel) {
    const bool settled = wait_locked(
        s, [&] { return stream_settled(s.stream); }, cancel);
    if (pa_stream_get_state(s.stream) != PA_STREAM_READY) {
        return fail(std::string(step) +
                    " failed: " + (settled ? context_error(s.context) : std::string("Timeout")));
    }
    return ok();
}

Status stream_usable(PulseStream& s) {
    if (pa_context_get_state(s.context) != PA_CONTEXT_READY) {
        return fail("sound server connection lost: " + context_error(s.context));
    }
    if (pa_stream_get_state(s.stream) != PA_STREAM_READY) {
        return fail("sound stream ended: " + context_error(s.context));
    }
    return ok();
}

}  // namespace

void PulseStreamDeleter::operator()(PulseStream* s) const {
    if (!s) return;
    if (s->loop) {
        pa_threaded_mainloop_lock(s->loop);
        if (s->stream) {
            pa_stream_disconnect(s->stream);
            pa_stream_unref(s->stream);
        }
        if (s->context) {
            pa_context_set_subscribe_callback(s->context, nullptr, nullptr);
            pa_context_disconnect(s->context);
            pa_context_unref(s->context);
        }
        pa_threaded_mainloop_unlock(s->loop);
        pa_threaded_mainloop_stop(s->loop);
        pa_threaded_mainloop_free(s->loop);
    }
    delete s;
}

Result<PulseStreamPtr> open_pulse_loopback(const std::atomic<bool>* cancel) {
    auto connected = connect_server("production", cancel);
    if (!connected) return std::move(connected).take_error();
    PulseStreamPtr s = std::move(connected).value();
    s->recording = true;
    LoopLock lock(s->loop);

    // The monitor of whatever device is the default right now.
    struct Lookup {
        std::string sink;
        std::string monitor;
    } found;
    pa_operation* info_op = pa_context_get_server_info(
        s->context,
        [](pa_context*, const pa_server_info* info, void* userdata) {
            if (info && info->default_sink_name) {
                static_cast<Lookup*>(userdata)->sink = info->default_sink_name;
            }
        },
        &found);
    if (!finish_operation(*s, info_op, cancel)) {
        return fail("GetDefaultAudioEndpoint failed: " + context_error(s->context));
    }
    if (found.sink.empty()) return fail("GetDefaultAudioEndpoint failed: no playback device");
    pa_operation* sink_op = pa_context_get_sink_info_by_name(
        s->context, found.sink.c_str(),
        [](pa_context*, const pa_sink_info* info, int eol, void* userdata) {
            if (eol == 0 && info && info->monitor_source_name) {
                static_cast<Lookup*>(userdata)->monitor = info->monitor_source_name;
            }
        },
        &found);
    if (!finish_operation(*s, sink_op, cancel) || found.monitor.empty()) {
        return fail("GetDefaultAudioEndpoint failed: the playback device " + found.sink +
                    " has no monitor");
    }
    s->default_sink = found.sink;

    const pa_sample_spec spec = stream_spec();
    s->stream = pa_stream_new(s->context, "VellHarbor system sound", &spec, nullptr);
    if (!s->stream) return fail("IAudioClient activate failed: " + context_error(s->context));

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);  // every field "server's choice"...
    attr.fragsize = kTenMsBytes;            // ...except the delivery size
    // and the backlog: by default the server keeps seconds of recording for a reader
    // that stalls and then hands all of it over, fragment by fragment, each of which
    // would go out as a packet of stale sound.
    attr.maxlength = kRecordBacklogMs * kTenMsBytes / 10;
    const auto flags =
        static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                       PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_record(s->stream, found.monitor.c_str(), &attr, flags) < 0) {
        return fail("IAudioClient loopback Initialize failed: " + context_error(s->context));
    }
    if (auto ready = await_stream(*s, "IAudioClient loopback Initialize", cancel); !ready) {
        return std::move(ready).take_error();
    }

    // Another default device means the recording is of the wrong one now.
    pa_context_set_subscribe_callback(s->context, on_server_event, s.get());
    if (pa_operation* op =
            pa_context_subscribe(s->context, PA_SUBSCRIPTION_MASK_SERVER, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    // A change between the lookup above and the subscription sends no event: ask once
    // more, now that later changes cannot slip through.
    if (pa_operation* op = pa_context_get_server_info(s->context, note_server_info, s.get())) {
        pa_operation_unref(op);
    }
    return s;
}

Result<size_t> read_pulse_loopback(PulseStream& s, std::vector<int16_t>& out) {
    LoopLock lock(s.loop);
    if (auto usable = stream_usable(s); !usable) return std::move(usable).take_error();
    if (s.default_changed) return fail("the default playback device changed");

    const size_t readable = pa_stream_readable_size(s.stream);
    if (readable == static_cast<size_t>(-1)) {
        return fail("sound stream read failed: " + context_error(s.context));
    }
    if (readable == 0) return size_t{0};

    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(s.stream, &data, &bytes) < 0) {
        return fail("sound stream read failed: " + context_error(s.context));
    }
    if (bytes == 0) return size_t{0};  // nothing yet; peek asks not to drop here

    const size_t frames = bytes / kPulseBytesPerFrame;
    const size_t start = out.size();
    out.resize(start + frames * kPulseChannels);
    if (data) {
        std::memcpy(out.data() + start, data, frames * kPulseBytesPerFrame);
    } else {
        std::memset(out.data() + start, 0, frames * kPulseBytesPerFrame);  // a gap
    }
    pa_stream_drop(s.stream);
    return frames;
}

Result<PulseStreamPtr> open_pulse_playback(const std::atomic<bool>* cancel) {
    auto connected = connect_server("game", cancel);
    if (!connected) return std::move(connected).take_error();
    PulseStreamPtr s = std::move(connected).value();
    LoopLock lock(s->loop);

    const pa_sample_spec spec = stream_spec();
    s->stream = pa_stream_new(s->context, "VellHarbor viewer sound", &spec, nullptr);
    if (!s->stream) return fail("IAudioClient activate failed: " + context_error(s->context));

    pa_buffer_attr attr;
    std::memset(&attr, 0xff, sizeof attr);
    attr.tlength = kPulseSampleRate / 1000 * kPulsePlaybackTargetMs * kPulseBytesPerFrame;
    // Start (and restart after running dry) with the first frame written, as a
    // shared-mode device does; waiting for a full buffer would add its length after
    // every gap and hold back the short fade written on an underrun.
    attr.prebuf = kPulseBytesPerFrame;
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(s->stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        return fail("IAudioClient Initialize failed: " + context_error(s->context));
    }
    if (auto ready = await_stream(*s, "IAudioClient Initialize", cancel); !ready) {
        return std::move(ready).take_error();
    }
    const pa_buffer_attr* granted = pa_stream_get_buffer_attr(s->stream);
    s->buffer_frames = (granted ? granted->tlength : attr.tlength) / kPulseBytesPerFrame;
    return s;
}

size_t pulse_playback_buffer_frames(const PulseStream& s) {
    return s.buffer_frames;
}

Result<size_t> pulse_playback_free_frames(PulseStream& s) {
    LoopLock lock(s.loop);
    if (auto usable = stream_usable(s); !usable) return std::move(usable).take_error();
    const size_t writable = pa_stream_writable_size(s.stream);
    if (writable == static_cast<size_t>(-1)) {
        return fail("sound stream query failed: " + context_error(s.context));
    }
    return writable / kPulseBytesPerFrame;
}

Status write_pulse_playback(PulseStream& s, std::span<const int16_t> samples) {
    const size_t bytes = samples.size() / kPulseChannels * kPulseBytesPerFrame;
    if (bytes == 0) return ok();
    LoopLock lock(s.loop);
    if (auto usable = stream_usable(s); !usable) return usable;
    if (pa_stream_write(s.stream, samples.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        return fail("sound stream write failed: " + context_error(s.context));
    }
    return ok();
}

uint64_t pulse_stream_latency_us(PulseStream& s) {
    LoopLock lock(s.loop);
    if (!stream_usable(s)) return 0;
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(s.stream, &latency, &negative) < 0 || negative) return 0;
    return latency;
}

}  // namespace vh::platform
