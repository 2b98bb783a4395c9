// Costs of system sound: ADPCM encode and decode per 10 ms packet, and the delays
// through a PulseAudio null sink: from writing sound into a playback stream to
// hearing it on the device's monitor, and to receiving it as a packet from the
// capture loop. Run inside scripts/test-env.sh (it needs PULSE_SERVER).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "media/audio_adpcm.hpp"
#include "media/audio_capture.hpp"
#include "media/audio_render.hpp"
#include "platform/audio_pulse.hpp"

namespace {

using namespace vh;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::vector<int16_t> music_like(size_t frames, size_t first_frame) {
    std::vector<int16_t> out(2 * frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first_frame + i) / 48000.0;
        const double v = 9000 * std::sin(2 * std::numbers::pi * 220 * t) +
                         4000 * std::sin(2 * std::numbers::pi * 1375 * t) +
                         2000 * std::sin(2 * std::numbers::pi * 5100 * t);
        out[2 * i] = static_cast<int16_t>(v);
        out[2 * i + 1] = static_cast<int16_t>(0.7 * v);
    }
    return out;
}

void BM_AdpcmEncodePacket(benchmark::State& state) {
    const auto pcm = music_like(audio::kFramesPerPacket, 0);
    audio::ImaAdpcmStereoEncoder encoder;
    for (auto _ : state) benchmark::DoNotOptimize(encoder.encode_packet(pcm));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdpcmEncodePacket);

void BM_AdpcmDecodePacket(benchmark::State& state) {
    audio::ImaAdpcmStereoEncoder encoder;
    const auto packet = encoder.encode_packet(music_like(audio::kFramesPerPacket, 0));
    for (auto _ : state) benchmark::DoNotOptimize(audio::decode_ima_adpcm_stereo(packet));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdpcmDecodePacket);

bool loud(std::span<const int16_t> samples) {
    for (int16_t s : samples) {
        if (std::abs(s) > 4000) return true;
    }
    return false;
}

// Keeps a playback stream topped up with silence and, on request, writes a short
// loud burst; the time of that write is where a delay measurement starts.
class BurstPlayer {
  public:
    explicit BurstPlayer(platform::PulseStream& stream) : stream_(stream) {}

    // Tops the buffer up; writes the burst when `burst` is set. False on failure.
    bool feed(bool burst, Clock::time_point* written_at) {
        auto free_frames = platform::pulse_playback_free_frames(stream_);
        if (!free_frames) return false;
        if (*free_frames == 0) return true;  // the burst waits for room
        std::vector<int16_t> chunk(2 * *free_frames, 0);
        if (burst) {
            const auto tone = music_like(std::min<size_t>(*free_frames, 240), frame_);
            std::copy(tone.begin(), tone.end(), chunk.begin());
        }
        frame_ += *free_frames;
        if (!platform::write_pulse_playback(stream_, chunk)) return false;
        if (burst && written_at) *written_at = Clock::now();
        return true;
    }

  private:
    platform::PulseStream& stream_;
    size_t frame_ = 0;
};

// Runs the silence-feeding loop for `duration` (the null sink takes a moment to
// leave its long idle blocks once a low-latency stream appears).
template <class Poll>
void feed_for(BurstPlayer& player, milliseconds duration, Poll poll) {
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        player.feed(false, nullptr);
        poll();
        std::this_thread::sleep_for(milliseconds(1));
    }
}

// Spread of the per-iteration delays, reported beside the mean.
struct DelaySpread {
    double min_ms = 1e9;
    double max_ms = 0;
    double seconds(Clock::duration d) {
        const double ms = std::chrono::duration<double, std::milli>(d).count();
        min_ms = std::min(min_ms, ms);
        max_ms = std::max(max_ms, ms);
        return ms / 1000.0;
    }
    void report(benchmark::State& state) const {
        state.counters["min_ms"] = min_ms;
        state.counters["max_ms"] = max_ms;
    }
};

// Writes the burst as soon as the buffer has room; `start` is when it went in.
bool write_burst(BurstPlayer& player, Clock::time_point& start) {
    start = Clock::time_point{};
    while (start == Clock::time_point{}) {
        if (!player.feed(true, &start)) return false;
        if (start == Clock::time_point{})
            std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

void BM_PlayToMonitorDelay(benchmark::State& state) {
    auto playback = platform::open_pulse_playback();
    auto monitor = platform::open_pulse_loopback();
    if (!playback || !monitor) {
        state.SkipWithError("no sound server (run inside scripts/test-env.sh)");
        return;
    }
    BurstPlayer player(**playback);
    std::vector<int16_t> heard;
    auto drain = [&] {
        heard.clear();
        for (;;) {
            auto read = platform::read_pulse_loopback(**monitor, heard);
            if (!read || *read == 0) break;
        }
    };
    feed_for(player, milliseconds(3000), drain);
    DelaySpread spread;

    for (auto _ : state) {
        feed_for(player, milliseconds(60), drain);
        Clock::time_point start{};
        if (!write_burst(player, start)) {
            state.SkipWithError("playback failed");
            return;
        }
        bool found = false;
        while (!found && Clock::now() - start < milliseconds(1000)) {
            drain();
            found = loud(heard);
            if (!found) {
                player.feed(false, nullptr);
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        }
        state.SetIterationTime(spread.seconds(Clock::now() - start));
    }
    spread.report(state);
    state.counters["playback_latency_ms"] = platform::pulse_stream_latency_us(**playback) / 1000.0;
    state.counters["playback_buffer_frames"] =
        static_cast<double>(platform::pulse_playback_buffer_frames(**playback));
}
BENCHMARK(BM_PlayToMonitorDelay)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// The viewer's whole path: a packet pushed into the player, through the render
// loop's queue and the playback buffer, to the device's monitor. Packets arrive
// every 10 ms as from a host; the measured one is loud, the others silent.
void BM_PlayerToMonitorDelay(benchmark::State& state) {
    auto monitor = platform::open_pulse_loopback();
    if (!monitor) {
        state.SkipWithError("no sound server (run inside scripts/test-env.sh)");
        return;
    }
    auto controls = std::make_shared<audio::AudioRenderControls>();
    auto player = std::make_shared<audio::AudioPlayer>();
    auto render = audio::start_audio_render(controls, player);
    if (!render) {
        state.SkipWithError(render.error().c_str());
        return;
    }
    audio::ImaAdpcmStereoEncoder encoder;
    const std::vector<int16_t> quiet(audio::kSamplesPerPacket, 0);
    std::vector<int16_t> heard;
    auto next_packet = Clock::now();
    size_t frame = 0;
    // Pushes the packet that is due (loud when asked) and reads the monitor.
    auto step = [&](bool push_loud) {
        bool pushed = false;
        if (Clock::now() >= next_packet) {
            player->push_adpcm_packet(encoder.encode_packet(
                push_loud ? music_like(audio::kFramesPerPacket, frame) : quiet));
            frame += audio::kFramesPerPacket;
            next_packet += milliseconds(10);
            pushed = true;
        }
        heard.clear();
        for (;;) {
            auto read = platform::read_pulse_loopback(**monitor, heard);
            if (!read || *read == 0) break;
        }
        return pushed;
    };
    auto run_for = [&](milliseconds duration) {
        const auto until = Clock::now() + duration;
        while (Clock::now() < until) {
            step(false);
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
    };
    run_for(milliseconds(3000));
    DelaySpread spread;

    for (auto _ : state) {
        run_for(milliseconds(100));
        while (!step(true)) std::this_thread::sleep_for(std::chrono::microseconds(100));
        const auto start = Clock::now();
        bool found = loud(heard);
        while (!found && Clock::now() - start < milliseconds(1000)) {
            std::this_thread::sleep_for(std::chrono::microseconds(250));
            step(false);
            found = loud(heard);
        }
        state.SetIterationTime(spread.seconds(Clock::now() - start));
    }
    spread.report(state);
    controls->stop = true;
    render->join();
}
BENCHMARK(BM_PlayerToMonitorDelay)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_PlayToPacketDelay(benchmark::State& state) {
    auto playback = platform::open_pulse_playback();
    if (!playback) {
        state.SkipWithError("no sound server (run inside scripts/test-env.sh)");
        return;
    }
    std::atomic<int64_t> loud_packet_at{0};
    auto capture = audio::SystemSoundCapturer::start([&](std::vector<uint8_t> packet) {
        if (loud(audio::decode_ima_adpcm_stereo(packet))) {
            loud_packet_at = Clock::now().time_since_epoch().count();
        }
    });
    if (!capture) {
        state.SkipWithError(capture.error().c_str());
        return;
    }
    BurstPlayer player(**playback);
    feed_for(player, milliseconds(3000), [] {});
    DelaySpread spread;

    for (auto _ : state) {
        feed_for(player, milliseconds(60), [] {});
        loud_packet_at = 0;
        Clock::time_point start{};
        if (!write_burst(player, start)) {
            state.SkipWithError("playback failed");
            return;
        }
        while (loud_packet_at == 0 && Clock::now() - start < milliseconds(1000)) {
            player.feed(false, nullptr);
            std::this_thread::sleep_for(std::chrono::microseconds(250));
        }
        const Clock::time_point got{Clock::duration(loud_packet_at.load())};
        state.SetIterationTime(spread.seconds(got - start));
    }
    spread.report(state);
    capture->stop_and_join();
}
BENCHMARK(BM_PlayToPacketDelay)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

}  // namespace
