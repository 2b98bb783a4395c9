// The host audio sink: what counts as sound, the packet counter in the
// telemetry, publishing to WebSocket viewers only while one watches, and one
// sealed kind 3 packet per audio packet for every UDP peer over loopback.
#include <gtest/gtest.h>

#include "host/audio_sink.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet.hpp"
#include "video_test_peer.hpp"

namespace vh::host {
namespace {

using testing::LoopbackPeer;

std::vector<uint8_t> packet_of(size_t size, uint8_t body, uint8_t header = 0) {
    std::vector<uint8_t> p(size, body);
    std::fill(p.begin(), p.begin() + std::min<size_t>(8, size), header);
    return p;
}

TEST(AudioSound, OnlyCodesOtherThanSilenceAfterTheHeaderCount) {
    struct Case {
        std::vector<uint8_t> packet;
        bool sound;
        const char* what;
    };
    std::vector<uint8_t> one_code = packet_of(487, 0x88);
    one_code[300] = 0x77;
    std::vector<uint8_t> last_code = packet_of(17, 0x00);
    last_code[16] = 0x01;
    std::vector<uint8_t> mixed_silence = packet_of(487, 0x00);
    for (size_t i = 8; i < mixed_silence.size(); i += 2) mixed_silence[i] = 0x88;
    const Case cases[] = {
        {packet_of(487, 0x00), false, "all 0x00"},
        {packet_of(487, 0x88), false, "all 0x88"},
        {mixed_silence, false, "0x00 and 0x88"},
        {one_code, true, "one 0x77"},
        {packet_of(487, 0x00, 0x5a), false, "loud header, silent codes"},
        {packet_of(16, 0x77), false, "16 bytes never count"},
        {last_code, true, "17 bytes, last code"},
        {{}, false, "empty"},
    };
    for (const Case& c : cases) EXPECT_EQ(audio_packet_has_sound(c.packet), c.sound) << c.what;
}

class AudioSinkTest : public ::testing::Test {
  protected:
    AudioSinkCells cells{std::make_shared<Locked<HostTelemetry>>(),
                         std::make_shared<std::atomic<uint64_t>>(0),
                         std::make_shared<std::atomic<uint32_t>>(0),
                         BroadcastSender<AudioPacketPtr>(kAudioChannelCapacity),
                         std::make_shared<Locked<std::map<PeerAddress, UdpPeerState>>>(),
                         testing::counter(500, 100000),
                         std::make_shared<std::atomic<bool>>(false)};
    protocol::SessionCipher cipher = protocol::SessionCipher::from_pin("2468");

    void add_peer(const PeerAddress& a) {
        cells.udp_peers->with([&](auto& t) { t[a] = UdpPeerState{"LAN-UDP", {}, 1, 0, {}}; });
    }
    std::shared_ptr<platform::UdpSocket> host_socket() {
        return *platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    }
};

TEST_F(AudioSinkTest, TelemetryCountsEveryFiftiethPacket) {
    auto sink = make_host_audio_sink(cells, nullptr, cipher);
    for (int i = 1; i <= 120; ++i) {
        sink(packet_of(487, 0));
        const uint64_t shown = cells.telemetry->copy().audio_packets_sent;
        EXPECT_EQ(shown, static_cast<uint64_t>(i / 50 * 50)) << i;
    }
    // A new session's sink counts from 0 again.
    auto next = make_host_audio_sink(cells, nullptr, cipher);
    for (int i = 0; i < 50; ++i) next(packet_of(487, 0));
    EXPECT_EQ(cells.telemetry->copy().audio_packets_sent, 50u);
}

TEST_F(AudioSinkTest, SoundMovesTheLastActivityAndSilenceDoesNot) {
    auto sink = make_host_audio_sink(cells, nullptr, cipher);
    sink(packet_of(487, 0x88));
    EXPECT_EQ(cells.last_audio_activity_us->load(), 0u);
    const uint64_t before = protocol::now_micros();
    auto loud = packet_of(487, 0x88);
    loud[100] = 0x77;
    sink(loud);
    const uint64_t stamped = cells.last_audio_activity_us->load();
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, protocol::now_micros());
    sink(packet_of(487, 0x00));
    EXPECT_EQ(cells.last_audio_activity_us->load(), stamped);
}

TEST_F(AudioSinkTest, PublishesOnlyWhileAWebViewerWatches) {
    auto rx = cells.audio_tx.subscribe();
    auto sink = make_host_audio_sink(cells, nullptr, cipher);
    sink(packet_of(487, 1));  // a session with paused media: ws_media_viewers 0
    EXPECT_EQ(rx.try_recv().status, RecvStatus::timeout);
    cells.ws_media_viewers->store(1);
    auto p = packet_of(487, 2);
    p[9] = 0x42;
    sink(p);
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(**got, p);
}

TEST_F(AudioSinkTest, EachPacketIsSealedOnceForEveryUdpPeer) {
    LoopbackPeer a = LoopbackPeer::open(), b = LoopbackPeer::open();
    add_peer(a.address);
    add_peer(b.address);
    cells.ws_media_viewers->store(1);
    auto rx = cells.audio_tx.subscribe();  // publishing first must not spoil the UDP copy
    auto sink = make_host_audio_sink(cells, host_socket(), cipher);
    const uint64_t first_seq = cells.control_seq->peek();
    std::vector<std::vector<uint8_t>> sent;
    for (uint8_t k = 0; k < 5; ++k) {
        sent.push_back(packet_of(487, static_cast<uint8_t>(0x10 + k)));
        const uint64_t before = protocol::now_micros();
        sink(sent.back());
        auto da = a.receive();
        auto db = b.receive();
        ASSERT_TRUE(da && db) << k;
        EXPECT_EQ(*da, *db) << "the same bytes to every peer";
        auto opened = protocol::decode_packet(*da, cipher);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->kind, 3);
        EXPECT_EQ(opened->seq, first_seq + k);
        EXPECT_GE(opened->timestamp_us, before);
        EXPECT_EQ(opened->payload, sent.back());
    }
    EXPECT_EQ(cells.control_seq->peek(), first_seq + 5);
}

TEST_F(AudioSinkTest, NoPeerOrNoSocketSealsNothing) {
    const uint64_t first_seq = cells.control_seq->peek();
    auto with_socket = make_host_audio_sink(cells, host_socket(), cipher);
    with_socket(packet_of(487, 3));
    LoopbackPeer a = LoopbackPeer::open(std::chrono::milliseconds(50));
    add_peer(a.address);
    auto without_socket = make_host_audio_sink(cells, nullptr, cipher);
    without_socket(packet_of(487, 3));
    EXPECT_EQ(cells.control_seq->peek(), first_seq);
    EXPECT_FALSE(a.receive());
}

TEST_F(AudioSinkTest, UsedUpSequenceNumbersEndTheSession) {
    cells.control_seq = testing::counter(9, 10);
    LoopbackPeer a = LoopbackPeer::open(std::chrono::milliseconds(100));
    add_peer(a.address);
    auto sink = make_host_audio_sink(cells, host_socket(), cipher);
    sink(packet_of(487, 4));
    EXPECT_TRUE(a.receive());
    EXPECT_FALSE(cells.stop->load());
    sink(packet_of(487, 5));
    EXPECT_FALSE(a.receive()) << "no packet under a repeated number";
    EXPECT_TRUE(cells.stop->load());
}

}  // namespace
}  // namespace vh::host
