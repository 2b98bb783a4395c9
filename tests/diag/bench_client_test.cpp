#include "diag/bench_client.hpp"
#include "diag/bench_decode.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "host/engine_fixture.hpp"
#include "media/codec_h264_encoder.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet.hpp"
#include "protocol/sequence_counter.hpp"

namespace vh::bench_sim {
namespace {

using std::chrono::milliseconds;
using Clock = BenchClock;

TEST(BenchClientRules, PercentileIndexRule) {
    const std::vector<float> ten = {9, 3, 0, 7, 1, 8, 2, 6, 4, 5};  // sorted: 0..9
    const struct {
        std::vector<float> values;
        double p;
        float expected;
    } cases[] = {
        {ten, 0.5, 5},   // round(4.5) = 5: halves away from zero
        {ten, 0.95, 9},  // round(8.55) = 9
        {ten, 0.99, 9},      {ten, 0.0, 0},  {{4, 2}, 0.5, 4},  // round(0.5) = 1
        {{1, 2, 3}, 0.5, 2}, {{7}, 0.99, 7}, {{}, 0.5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percentile(c.values, c.p), c.expected) << c.values.size() << " at " << c.p;
}

DecodeTimings pictures(std::size_t n, milliseconds span) {
    DecodeTimings t;
    const auto first = Clock::now();
    for (std::size_t i = 0; i < n; ++i) {
        t.decode_ms.push_back(1.0f);
        t.e2e_ms.push_back(2.0f);
    }
    if (n >= 1) t.first_picture = first;
    if (n >= 1) t.last_picture = first + span;
    return t;
}

TEST(BenchClientRules, FramesPerSecond) {
    const struct {
        std::size_t n;
        milliseconds span;
        float fps;
    } cases[] = {
        {0, milliseconds(0), 0.0f},
        {1, milliseconds(0), 0.0f},
        {2, milliseconds(50), 10.0f},  // the 0.1 s floor, not 20
        {61, milliseconds(1000), 60.0f},
        {2, milliseconds(0), 1.0f / 3.0f},  // no span: the 3 s window
    };
    for (const auto& c : cases) {
        const auto stats = compute_client_stats(pictures(c.n, c.span), {}, 3);
        EXPECT_EQ(stats.frames, c.n);
        EXPECT_FLOAT_EQ(stats.fps, c.fps) << c.n << " pictures over " << c.span.count() << " ms";
    }
    const auto none = compute_client_stats({}, {}, 3);
    EXPECT_EQ(none.decode_p50_ms, 0.0f);
    EXPECT_EQ(none.e2e_p99_ms, 0.0f);
    EXPECT_EQ(none.frame_gap_p95_ms, 0.0f);
}

TEST(BenchClientRules, StatisticsFromTheTally) {
    ReceiverTally tally;
    tally.rtt_ms = {10.0f, 20.0f, 36.0f};
    tally.rumble_call_us = {3.0f, 1.0f, 2.0f};
    tally.fec_recovered = 4;
    tally.dropped_frames = 2;
    tally.pad_records_sent = 700;
    tally.keyframe_requests = 3;
    tally.ghost_pads = 1;
    const auto stats = compute_client_stats({}, tally, 3);
    EXPECT_FLOAT_EQ(stats.rtt_ms, 22.0f);
    EXPECT_FLOAT_EQ(stats.rumble_call_p99_us, 3.0f);
    EXPECT_EQ(stats.fec_recovered, 4u);
    EXPECT_EQ(stats.dropped_frames, 2u);
    EXPECT_EQ(stats.pad_records_sent, 700u);
    EXPECT_EQ(stats.keyframe_requests, 3u);
    EXPECT_EQ(stats.ghost_pads, 1u);
    EXPECT_EQ(compute_client_stats({}, {}, 3).rtt_ms, 0.0f);
}

TEST(BenchClientRules, PingPayload) {
    const struct {
        std::optional<float> rtt_ms;
        uint32_t payload;
    } cases[] = {
        {std::nullopt, 0},
        {21.5f, 21500},
        {0.0004f, 0},  // truncated
        {-1.0f, 0},
        {4294967.04f, 4294967040u},
        {4294968.0f, 0xFFFFFFFFu},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ping_payload_us(c.rtt_ms), c.payload) << c.rtt_ms.value_or(-99);
}

TEST(BenchClientRules, SyntheticPad) {
    float phase = 0.0f;
    std::vector<gamepads::UniversalGamepadState> records;
    for (uint64_t k = 0; k < 40; ++k) records.push_back(synthetic_pad_state(k, phase));
    for (uint64_t k = 0; k < 40; ++k) {
        const uint32_t buttons = (k >= 16 && k < 32) ? 0x10u : 0x01u;
        EXPECT_EQ(records[k].buttons, buttons) << k;
        EXPECT_EQ(records[k].slot, 0);
        EXPECT_EQ(records[k].device_kind, 2);
        EXPECT_EQ(records[k].target_emulation, 0);
        EXPECT_EQ(records[k].lt, uint8_t(7 * k % 256)) << k;
        EXPECT_EQ(records[k].rt, uint8_t(11 * k % 256)) << k;
    }
    EXPECT_EQ(records[37].lt, 3) << "259 mod 256";
    EXPECT_NEAR(phase, 0.08f * 40, 1e-4);
    // Record 0 is drawn at phase 0.08.
    EXPECT_EQ(records[0].lx, 29904);  // cos(0.08) * 30000 = 29904.03
    EXPECT_EQ(records[0].ly, 2397);   // sin(0.08) * 30000 = 2397.44
    EXPECT_EQ(records[0].rx, 959);    // sin(0.04) * 24000 = 959.74
    EXPECT_EQ(records[0].ry, 23980);  // cos(0.04) * 24000 = 23980.8
    // Past half a turn the left stick's x goes negative, truncated toward zero.
    EXPECT_EQ(records[24].lx, int16_t(std::cos(0.08f * 25) * 30000.0f));
    EXPECT_LT(records[24].lx, 0);
}

TEST(BenchClientRules, KeyframeRequestSpacing) {
    const auto t0 = Clock::now();
    KeyframeGate gate{t0 - std::chrono::seconds(1)};
    EXPECT_TRUE(gate.try_request(t0));
    EXPECT_FALSE(gate.try_request(t0 + milliseconds(50))) << "dropped, not postponed";
    EXPECT_FALSE(gate.try_request(t0 + milliseconds(119)));
    EXPECT_TRUE(gate.try_request(t0 + milliseconds(120)));
    EXPECT_FALSE(gate.try_request(t0 + milliseconds(200)));
}

TEST(BenchClientRules, GhostPads) {
    EXPECT_EQ(ghost_pad_count(0, 1), 0u);
    EXPECT_EQ(ghost_pad_count(1, 1), 0u);
    EXPECT_EQ(ghost_pad_count(2, 1), 1u);
    EXPECT_EQ(ghost_pad_count(2, 2), 0u);
    EXPECT_EQ(ghost_pad_count(4, 2), 2u);
}

// A host stand-in on a loopback socket: records what the client sends and,
// when `answering`, accepts the hello, answers pings and sends video frames.
class ScriptedHost {
  public:
    struct Seen {
        uint8_t kind;
        std::vector<uint8_t> payload;
    };

    ScriptedHost(std::string pin, bool answering,
                 std::vector<protocol::EncodedVideoFrame> frames = {})
        : cipher_(protocol::SessionCipher::from_pin(pin)),
          answering_(answering),
          frames_(std::move(frames)) {
        auto s = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
        EXPECT_TRUE(s);
        socket_ = *s;
        (void)socket_->set_receive_timeout(milliseconds(5));
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptedHost() {
        stop_ = true;
        thread_.join();
    }
    platform::UdpAddress address() const { return *socket_->local_address(); }
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void send(uint8_t kind, std::span<const uint8_t> payload, uint64_t timestamp,
              const platform::UdpAddress& to) {
        const auto datagram =
            protocol::encode_packet(kind, *seq_.next(), timestamp, payload, cipher_);
        (void)socket_->send_to(datagram, to);
    }

    void run() {
        std::vector<uint8_t> buffer(4096);
        while (!stop_) {
            const auto got = socket_->receive(buffer);
            if (got.kind != platform::UdpReceive::Kind::data) continue;
            auto packet = protocol::decode_packet(
                std::span<const uint8_t>(buffer.data(), got.bytes), cipher_);
            if (!packet) continue;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({packet->kind, packet->payload});
            }
            if (!answering_) continue;
            if (packet->kind == 12) {
                static constexpr uint8_t kOk[] = {'O', 'K'};
                send(13, kOk, protocol::now_micros(), got.from);
                for (const auto& frame : frames_) send_frame(frame, got.from);
                frames_.clear();
            } else if (packet->kind == 7) {
                send(8, packet->payload, packet->timestamp_us, got.from);
            }
        }
    }

    void send_frame(protocol::EncodedVideoFrame frame, const platform::UdpAddress& to) {
        frame.timestamp_us = protocol::now_micros();
        auto fragments = protocol::fragment_video_frame(frame, 4);
        ASSERT_TRUE(fragments);
        for (const auto& f : *fragments) send(f.kind, f.payload, frame.timestamp_us, to);
    }

    protocol::SessionCipher cipher_;
    protocol::SequenceCounter seq_ = protocol::SequenceCounter::for_host();
    bool answering_;
    std::vector<protocol::EncodedVideoFrame> frames_;
    std::shared_ptr<platform::UdpSocket> socket_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Seen> seen_;
    std::thread thread_;
};

class BenchClientTest : public vh::testing::EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        gamepads::PollerOptions o;
        const auto profile = std::filesystem::temp_directory_path() /
                             ("vh-bench-pads-" + std::to_string(::getpid()) + ".json");
        o.profile_path = [profile] { return profile; };
        o.mapping_db = [] { return gamepads::MappingDb{}; };
        o.scan = [] { return gamepads::HidScanResult{}; };
        o.use_game_controller_library = false;
        poller = gamepads::UniversalGamepadPoller::start(std::move(o));
    }
    void TearDown() override {
        poller->stop_and_wait();
        EngineTest::TearDown();
    }

    BenchClientArgs args(const ScriptedHost& host) {
        auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
        EXPECT_TRUE(socket);
        (void)(*socket)->set_receive_timeout(kBenchReceiveTimeout);
        BenchClientArgs a;
        a.proxy_addr = host.address();
        a.pin = kPin;
        a.socket = *socket;
        a.engine = engine;
        a.poller = poller;
        a.peer_id = 42;
        a.duration_secs = 1;
        a.players = 1;
        return a;
    }

    static constexpr const char* kPin = "314159";
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
};

TEST_F(BenchClientTest, WithoutAnAnswerOnlyGreetsPingsAndAsksForAKeyframe) {
    ScriptedHost host(kPin, false);
    auto stats = run_bench_client(args(host));
    ASSERT_TRUE(stats) << stats.error();
    const auto seen = host.seen();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0].kind, 12);
    EXPECT_EQ(std::string(seen[0].payload.begin(), seen[0].payload.end()), std::string("314159\0"
                                                                                       "42",
                                                                                       9));
    EXPECT_EQ(seen[1].kind, 9);
    EXPECT_EQ(seen[1].payload, std::vector<uint8_t>{'K'});
    std::size_t hellos = 0, pings = 0, keyframes = 0;
    for (const auto& s : seen) {
        hellos += s.kind == 12;
        pings += s.kind == 7;
        keyframes += s.kind == 9;
        EXPECT_TRUE(s.kind == 12 || s.kind == 7 || s.kind == 9) << int(s.kind);
        if (s.kind == 7) {
            EXPECT_EQ(protocol::load_u32(s.payload.data()), 0u) << "no sample yet";
        }
    }
    EXPECT_GE(hellos, 2u) << "the hello is repeated until it is answered";
    EXPECT_GE(pings, 1u);
    EXPECT_EQ(keyframes, 1u);
    EXPECT_EQ(stats->pad_records_sent, 0u);
    EXPECT_EQ(stats->ghost_pads, 0u);
    EXPECT_EQ(stats->rumble_call_p99_us, 0.0f) << "no rumble timing before the answer";
    EXPECT_EQ(stats->frames, 0u);
    EXPECT_EQ(stats->fps, 0.0f);
}

TEST_F(BenchClientTest, AnsweredSessionStreamsThePadMeasuresRttAndChecksGhosts) {
    // Three virtual pads for one player: two were left behind.
    engine->telemetry->with([](host::HostTelemetry& t) {
        t.active_virtual_pad_slots = {"0: Xbox 360 Virtual", "1: Xbox 360 Virtual",
                                      "2: Xbox 360 Virtual"};
    });
    ScriptedHost host(kPin, true);
    auto stats = run_bench_client(args(host));
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->ghost_pads, 2u);
    EXPECT_GT(stats->rtt_ms, 0.0f);

    std::vector<gamepads::UniversalGamepadState> pads;
    std::vector<uint32_t> ping_payloads;
    for (const auto& s : host.seen()) {
        if (s.kind == 4) pads.push_back(*gamepads::decode_pad_wire(s.payload));
        if (s.kind == 7) ping_payloads.push_back(protocol::load_u32(s.payload.data()));
    }
    ASSERT_GE(pads.size(), 40u);
    EXPECT_LE(pads.size(), stats->pad_records_sent);
    float phase = 0.0f;
    for (uint64_t k = 0; k < pads.size(); ++k)
        ASSERT_EQ(pads[k], synthetic_pad_state(k, phase)) << "record " << k;
    ASSERT_GE(ping_payloads.size(), 2u);
    EXPECT_EQ(ping_payloads.front(), 0u);
    EXPECT_GT(ping_payloads.back(), 0u) << "later pings carry the last sample";
}

std::vector<protocol::EncodedVideoFrame> encoded_frames(std::size_t count) {
    auto encoder = codec::H264StreamEncoder::new_with_gpu(320, 240, 60, 2000, std::nullopt);
    EXPECT_TRUE(encoder) << encoder.error();
    std::vector<protocol::EncodedVideoFrame> frames;
    for (uint32_t i = 0; frames.size() < count && i < count * 3; ++i) {
        std::vector<uint8_t> bgra(320 * 240 * 4, 0);
        for (std::size_t p = 0; p < bgra.size(); ++p) bgra[p] = uint8_t(p * 7 + i * 13);
        auto out = encoder->encode_bgra(bgra, 320, 240, i == 0);
        if (!out || !*out) continue;
        protocol::EncodedVideoFrame f;
        f.data = std::move((*out)->data);
        f.is_keyframe = (*out)->is_keyframe;
        f.width = 320;
        f.height = 240;
        f.frame_id = uint32_t(frames.size() + 1);
        frames.push_back(std::move(f));
    }
    return frames;
}

TEST(BenchDecode, SizesFromTheWireAreBoundedBeforeADecoderIsMade) {
    const struct {
        uint16_t width, height;
        bool acceptable;
    } cases[] = {
        {320, 240, true}, {8192, 8192, true}, {0, 240, false},
        {320, 0, false},  {8193, 16, false},  {16, 65535, false},
    };
    for (const auto& c : cases) {
        protocol::EncodedVideoFrame f;
        f.width = c.width;
        f.height = c.height;
        EXPECT_EQ(bench_frame_size_acceptable(f), c.acceptable) << c.width << "x" << c.height;
    }

    // Frames whose size is refused make no decoder; the first acceptable one
    // does, and a broken frame after it asks for a keyframe.
    auto frames = encoded_frames(4);
    ASSERT_EQ(frames.size(), 4u);
    auto [tx, rx] = make_bounded_channel<protocol::EncodedVideoFrame>(16);
    protocol::EncodedVideoFrame no_width = frames[0];
    no_width.width = 0;
    protocol::EncodedVideoFrame huge = frames[0];
    huge.width = 60000;
    huge.height = 60000;
    ASSERT_TRUE(tx.try_send(no_width));
    ASSERT_TRUE(tx.try_send(huge));
    for (const auto& f : frames) ASSERT_TRUE(tx.try_send(f));
    tx.close();
    std::atomic<bool> keyframe_needed{false};
    {
        const auto timings = run_bench_decode(std::move(rx), keyframe_needed);
        EXPECT_EQ(timings.decode_ms.size(), 4u);
        EXPECT_EQ(timings.e2e_ms.size(), 4u);
        EXPECT_EQ(timings.gap_ms.size(), 3u);
        EXPECT_FALSE(keyframe_needed.load());
    }

    auto [tx2, rx2] = make_bounded_channel<protocol::EncodedVideoFrame>(16);
    protocol::EncodedVideoFrame broken = frames[1];
    broken.data.assign({0, 0, 0, 1, 0x41, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    ASSERT_TRUE(tx2.try_send(frames[0]));
    ASSERT_TRUE(tx2.try_send(broken));
    tx2.close();
    const auto timings = run_bench_decode(std::move(rx2), keyframe_needed);
    EXPECT_EQ(timings.decode_ms.size(), 1u);
    EXPECT_TRUE(keyframe_needed.load()) << "a failed decode asks for a keyframe";
}

TEST_F(BenchClientTest, ReassembledFramesAreDecodedAndTimed) {
    auto frames = encoded_frames(8);
    ASSERT_EQ(frames.size(), 8u);
    ScriptedHost host(kPin, true, std::move(frames));
    auto stats = run_bench_client(args(host));
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_EQ(stats->frames, 8u);
    EXPECT_GT(stats->fps, 0.0f);
    EXPECT_GT(stats->decode_p50_ms, 0.0f);
    EXPECT_GE(stats->e2e_p99_ms, stats->e2e_p50_ms);
    EXPECT_EQ(stats->dropped_frames, 0u);
}

}  // namespace
}  // namespace vh::bench_sim
