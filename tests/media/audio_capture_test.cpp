// System sound capture against a real PulseAudio daemon with a null sink: a tone
// played into the default device comes back through the capture loop as 10 ms
// packets, silence costs one packet a second, and the loop survives the server
// going away and the default device changing, without restarting its thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "media/audio_adpcm.hpp"
#include "media/audio_capture.hpp"
#include "media/audio_host.hpp"
#include "media/audio_render.hpp"
#include "media/audio_test_pulse_server.hpp"
#include "media/audio_test_signals.hpp"
#include "platform/audio_pulse.hpp"
#include "util/thread.hpp"

namespace vh::audio {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Received {
    Clock::time_point at;
    std::vector<uint8_t> packet;
    std::vector<int16_t> samples;
    bool loud() const { return testing::rms(samples) > 500; }
    bool silent() const {
        return samples.size() >= 2 && samples[0] == 0 && samples[1] == 0 &&
               testing::rms(samples) < 200;
    }
};

// Collects what the capture thread hands over.
struct PacketLog {
    std::mutex mutex;
    std::vector<Received> packets;
    std::string thread_name;  // the thread the sink was called on

    AudioSink sink() {
        return [this](std::vector<uint8_t> packet) {
            Received r{Clock::now(), {}, decode_ima_adpcm_stereo(packet)};
            r.packet = std::move(packet);
            std::lock_guard lock(mutex);
            packets.push_back(std::move(r));
            thread_name = current_thread_name();
        };
    }
    std::vector<Received> snapshot() {
        std::lock_guard lock(mutex);
        return packets;
    }
    size_t loud_since(Clock::time_point since) {
        std::lock_guard lock(mutex);
        return std::count_if(packets.begin(), packets.end(),
                             [&](const Received& r) { return r.at >= since && r.loud(); });
    }
};

// Plays a tone on the default device for `duration`, keeping the stream's small
// buffer topped up. False when no stream could be opened.
bool play_tone(double hz, std::chrono::milliseconds duration, double amplitude = 12000) {
    auto stream = platform::open_pulse_playback();
    if (!stream) return false;
    const size_t total = static_cast<size_t>(duration.count()) * 48;
    size_t written = 0;
    while (written < total) {
        auto free_frames = platform::pulse_playback_free_frames(**stream);
        if (!free_frames) return false;
        const size_t frames = std::min(*free_frames, total - written);
        if (frames > 0) {
            const auto chunk = testing::stereo_tone(hz, amplitude, frames, written);
            if (!platform::write_pulse_playback(**stream, chunk)) return false;
            written += frames;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    // Let the buffered end play out before the stream goes.
    std::this_thread::sleep_for(milliseconds(40));
    return true;
}

// Plays short bursts until the capture reports loud packets again.
bool tone_comes_back(PacketLog& log, Clock::time_point since, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        play_tone(1000, milliseconds(200));
        if (log.loud_since(since) >= 5) return true;
        std::this_thread::sleep_for(milliseconds(50));
    }
    return false;
}

class CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.ready()) << server.error(); }
    testing::PrivatePulseServer server;
    testing::ScopedPulseServer env{server.address()};
    PacketLog log;
};

TEST_F(CaptureTest, ProbeNamesTheSource) {
    auto label = SystemSoundCapturer::probe();
    ASSERT_TRUE(label) << label.error();
    EXPECT_EQ(*label, "WASAPI Default Playback Loopback (48kHz Stereo 16-bit -> IMA-ADPCM 10ms)");
}

TEST_F(CaptureTest, ToneComesBackAsTenMillisecondPacketsThenSilenceIsSuppressed) {
    auto capture = SystemSoundCapturer::start(log.sink());
    ASSERT_TRUE(capture) << capture.error();
    std::this_thread::sleep_for(milliseconds(300));  // let the recording open
    ASSERT_TRUE(play_tone(1000, milliseconds(1500)));
    std::this_thread::sleep_for(milliseconds(1300));
    capture->stop_and_join();

    const auto packets = log.snapshot();
    EXPECT_EQ(log.thread_name, "vellharbor-audio-cap");
    for (const auto& r : packets) ASSERT_EQ(r.packet.size(), kPacketBytes);
    const auto first_loud =
        std::find_if(packets.begin(), packets.end(), [](auto& r) { return r.loud(); });
    const auto last_loud =
        std::find_if(packets.rbegin(), packets.rend(), [](auto& r) { return r.loud(); });
    ASSERT_NE(first_loud, packets.end()) << "no tone came back";
    const auto loud_end = last_loud.base();

    // 1.5 s of tone is 150 packets; on a busy machine the test's own playback may
    // run dry now and then, which stretches the tone, and a stalled capture trims.
    const auto tone_packets = loud_end - first_loud;
    EXPECT_GE(tone_packets, 120);
    EXPECT_LE(tone_packets, 200);
    const double seconds =
        std::chrono::duration<double>((loud_end - 1)->at - first_loud->at).count();
    const double per_second = static_cast<double>(tone_packets - 1) / seconds;
    EXPECT_GT(per_second, 60);
    EXPECT_LT(per_second, 150);

    std::vector<int16_t> tone;
    for (auto it = first_loud + 5; it < loud_end - 5; ++it) {
        tone.insert(tone.end(), it->samples.begin(), it->samples.end());
    }
    const auto mono = testing::left_channel(tone);
    EXPECT_NEAR(testing::strongest_frequency(mono, 500, 2000, 5), 1000, 10);

    // After the tone: the silence that ends it, then at most one keep-alive a second.
    const auto after = std::vector<Received>(loud_end, packets.end());
    ASSERT_GE(after.size(), 1u);
    EXPECT_LE(after.size(), 3u);
    for (const auto& r : after) EXPECT_TRUE(r.silent());
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_GE(after[i].at - after[i - 1].at, milliseconds(950));
}

TEST_F(CaptureTest, NothingPlayingSendsOnlyAKeepAliveEachSecond) {
    auto capture = SystemSoundCapturer::start(log.sink());
    ASSERT_TRUE(capture) << capture.error();
    std::this_thread::sleep_for(milliseconds(2600));
    capture->stop_and_join();

    const auto packets = log.snapshot();
    ASSERT_GE(packets.size(), 1u);
    EXPECT_LE(packets.size(), 3u);
    for (const auto& r : packets) {
        EXPECT_EQ(r.packet.size(), kPacketBytes);
        EXPECT_TRUE(r.silent());
    }
    for (size_t i = 1; i < packets.size(); ++i) {
        EXPECT_GE(packets[i].at - packets[i - 1].at, milliseconds(950));
    }
}

TEST_F(CaptureTest, ResumesAfterTheSoundServerRestarts) {
    auto capture = SystemSoundCapturer::start(log.sink());
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE(tone_comes_back(log, Clock::now(), std::chrono::seconds(5)));

    server.kill_now();
    std::this_thread::sleep_for(milliseconds(300));  // the loop meets a dead server
    ASSERT_TRUE(server.start()) << server.error();
    const auto restarted = Clock::now();
    EXPECT_TRUE(tone_comes_back(log, restarted, std::chrono::seconds(10)))
        << "capture did not resume on the new server";
    capture->stop_and_join();
}

TEST_F(CaptureTest, FollowsANewDefaultDevice) {
    auto capture = SystemSoundCapturer::start(log.sink());
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE(tone_comes_back(log, Clock::now(), std::chrono::seconds(5)));

    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=vh_other"}));
    ASSERT_TRUE(server.pactl({"set-default-sink", "vh_other"}));
    // The tone now goes to the new device only; hearing it means capture moved.
    const auto switched = Clock::now();
    EXPECT_TRUE(tone_comes_back(log, switched, std::chrono::seconds(8)));
    capture->stop_and_join();
}

TEST_F(CaptureTest, ResumesWhenTheDefaultDeviceIsUnplugged) {
    ASSERT_TRUE(server.pactl({"load-module", "module-null-sink", "sink_name=vh_other"}));
    auto capture = SystemSoundCapturer::start(log.sink());
    ASSERT_TRUE(capture) << capture.error();
    ASSERT_TRUE(tone_comes_back(log, Clock::now(), std::chrono::seconds(5)));

    // Module 0 is the server script's first sink, the default one; with it gone the
    // server falls back to the other sink, and only capture there hears the tone.
    ASSERT_TRUE(server.pactl({"unload-module", "0"}));
    const auto unplugged = Clock::now();
    EXPECT_TRUE(tone_comes_back(log, unplugged, std::chrono::seconds(8)));
    capture->stop_and_join();
}

TEST_F(CaptureTest, StalledSinkIsNotHandedTheBacklog) {
    // The sink blocks for a second on the tenth loud packet. Afterwards no more than
    // the capture's small buffer (40 ms, four packets) may arrive at once; handing
    // over the whole stalled second would send 100 packets of stale sound in a burst.
    std::mutex mutex;
    std::vector<Clock::time_point> arrivals;
    Clock::time_point resumed{};
    int loud = 0;
    auto capture = SystemSoundCapturer::start([&](std::vector<uint8_t> packet) {
        const bool is_loud = testing::rms(decode_ima_adpcm_stereo(packet)) > 500;
        bool stall = false;
        {
            std::lock_guard lock(mutex);
            arrivals.push_back(Clock::now());
            stall = is_loud && ++loud == 10;
        }
        if (!stall) return;
        std::this_thread::sleep_for(milliseconds(1000));
        std::lock_guard lock(mutex);
        resumed = Clock::now();
    });
    ASSERT_TRUE(capture) << capture.error();
    std::this_thread::sleep_for(milliseconds(300));  // let the recording open
    ASSERT_TRUE(play_tone(1000, milliseconds(2500)));
    capture->stop_and_join();

    ASSERT_NE(resumed, Clock::time_point{}) << "the tone never reached the capture";
    const auto burst = std::count_if(arrivals.begin(), arrivals.end(), [&](Clock::time_point at) {
        return at >= resumed && at < resumed + milliseconds(50);
    });
    EXPECT_LT(burst, 20);
}

TEST_F(CaptureTest, HostSupervisorCapturesUntilTheEngineStops) {
    auto engine_stop = std::make_shared<std::atomic<bool>>(false);
    auto host = start_audio_host(engine_stop, log.sink());
    ASSERT_TRUE(host) << host.error();
    EXPECT_TRUE(tone_comes_back(log, Clock::now(), std::chrono::seconds(5)));
    *engine_stop = true;
    host->join();
    // Joined means the capture thread is gone too: nothing arrives any more.
    const size_t count = log.snapshot().size();
    play_tone(1000, milliseconds(200));
    EXPECT_EQ(log.snapshot().size(), count);
}

// The names the system shows for this process's threads (ps, top, gdb).
std::vector<std::string> os_thread_names() {
    std::vector<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        if (std::getline(comm, name)) names.push_back(name);
    }
    return names;
}

TEST_F(CaptureTest, ThreadsCarryTheirShortNames) {
    auto engine_stop = std::make_shared<std::atomic<bool>>(false);
    auto host = start_audio_host(engine_stop, log.sink());
    ASSERT_TRUE(host) << host.error();
    auto controls = std::make_shared<AudioRenderControls>();
    auto render = start_audio_render(controls, std::make_shared<AudioPlayer>());
    ASSERT_TRUE(render) << render.error();

    const auto deadline = Clock::now() + std::chrono::seconds(5);
    std::vector<std::string> names;
    auto has = [&](const char* name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    do {
        std::this_thread::sleep_for(milliseconds(20));
        names = os_thread_names();
    } while (!(has("vh-audio-host") && has("vh-audio-cap") && has("vh-audio-play")) &&
             Clock::now() < deadline);
    EXPECT_TRUE(has("vh-audio-host"));
    EXPECT_TRUE(has("vh-audio-cap"));
    EXPECT_TRUE(has("vh-audio-play"));

    *engine_stop = true;
    controls->stop = true;
    host->join();
    render->join();
}

TEST(CaptureWithoutServer, ProbeFailsAndLoopsKeepTryingUntilStopped) {
    testing::ScopedPulseServer env("unix:/nonexistent/vellharbor/native");
    auto label = SystemSoundCapturer::probe();
    ASSERT_FALSE(label);
    EXPECT_EQ(label.error().rfind("IMMDeviceEnumerator failed: ", 0), 0u) << label.error();

    PacketLog log;
    auto capture = SystemSoundCapturer::start(log.sink());
    ASSERT_TRUE(capture) << capture.error();
    auto controls = std::make_shared<AudioRenderControls>();
    auto player = std::make_shared<AudioPlayer>();
    auto render = start_audio_render(controls, player);
    ASSERT_TRUE(render) << render.error();
    std::this_thread::sleep_for(milliseconds(1500));  // into the second back-off

    const auto asked = Clock::now();
    capture->stop_and_join();
    controls->stop = true;
    render->join();
    // The loops sleep in 100 ms slices; this only catches a loop that hangs.
    EXPECT_LT(Clock::now() - asked, milliseconds(1000));
    EXPECT_TRUE(log.snapshot().empty());
}

}  // namespace
}  // namespace vh::audio
