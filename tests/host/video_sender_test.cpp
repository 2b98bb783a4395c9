// The send path of one frame over real loopback sockets: every peer gets the
// same sealed bytes, each packet takes one sequence number whatever the number
// of peers, the viewer's own assembler rebuilds the frame, and the resend
// cache holds exactly the data fragments of the last 16 frames.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "host/video_sender.hpp"
#include "protocol/frame_assembler.hpp"
#include "protocol/packet.hpp"
#include "video_test_peer.hpp"

namespace vh::host {
namespace {

using testing::LoopbackPeer;

protocol::EncodedVideoFrame random_frame(uint32_t id, size_t bytes, bool keyframe, uint32_t seed) {
    std::mt19937 rng(seed);
    protocol::EncodedVideoFrame f;
    f.data.resize(bytes);
    for (auto& b : f.data) b = static_cast<uint8_t>(rng());
    f.timestamp_us = 1'700'000'000'000'000 + id;
    f.frame_id = id;
    f.width = 1280;
    f.height = 720;
    f.is_keyframe = keyframe;
    f.codec = protocol::kCodecH264;
    return f;
}

class VideoSenderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto bound = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
        ASSERT_TRUE(bound) << bound.error();
        host_socket = *bound;
    }

    VideoSender make_sender() { return VideoSender(host_socket, cipher, sequence, cache); }

    std::vector<protocol::FragmentPacket> expected_packets(const protocol::EncodedVideoFrame& f,
                                                           uint8_t g) {
        return *protocol::fragment_video_frame(f, g);
    }

    std::shared_ptr<platform::UdpSocket> host_socket;
    protocol::SessionCipher cipher = protocol::SessionCipher::from_pin("4321");
    std::shared_ptr<protocol::SequenceCounter> sequence = testing::counter(1000, 1'000'000);
    Cell<std::deque<CachedVideoFrame>> cache =
        std::make_shared<Locked<std::deque<CachedVideoFrame>>>();
};

TEST_F(VideoSenderTest, EveryPeerGetsTheSameSealedBytesOneSequenceNumberPerPacket) {
    std::vector<LoopbackPeer> peers;
    std::vector<PeerAddress> addresses;
    for (int i = 0; i < 3; ++i) {
        peers.push_back(LoopbackPeer::open());
        addresses.push_back(peers.back().address);
    }
    VideoSender sender = make_sender();
    const auto frame = random_frame(1, 40000, true, 7);
    const uint64_t before = sequence->peek();
    const auto result = sender.send(frame, 2, addresses);
    ASSERT_EQ(result.status, VideoSendResult::Status::sent);
    const auto expected = expected_packets(frame, 2);
    ASSERT_EQ(result.packets, expected.size());
    EXPECT_EQ(sequence->peek() - before, expected.size()) << "sealed once, not once per peer";

    const auto first = peers[0].drain();
    ASSERT_EQ(first.size(), expected.size());
    for (size_t p = 1; p < peers.size(); ++p) EXPECT_EQ(peers[p].drain(), first) << "peer " << p;

    // In order, with the frame's timestamp, consecutive numbers, the fragmenter's payloads.
    std::set<uint32_t> numbers;
    for (size_t i = 0; i < first.size(); ++i) {
        auto opened = protocol::decode_packet(first[i], cipher);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->kind, expected[i].kind) << i;
        EXPECT_EQ(opened->timestamp_us, frame.timestamp_us) << i;
        EXPECT_EQ(opened->seq, before + i) << i;
        EXPECT_EQ(opened->payload, expected[i].payload) << i;
        numbers.insert(opened->seq);
    }
    EXPECT_EQ(numbers.size(), first.size());
}

TEST_F(VideoSenderTest, TheViewersAssemblerRebuildsFramesEvenWithOneFragmentPerGroupLost) {
    LoopbackPeer peer = LoopbackPeer::open();
    VideoSender sender = make_sender();
    protocol::FrameAssembler assembler;
    for (uint32_t id = 1; id <= 6; ++id) {
        const bool key = id == 1;
        const uint8_t g = key ? 2 : 4;
        const auto frame = random_frame(id, 3000 + 9000 * id, key, id);
        const PeerAddress to[] = {peer.address};
        ASSERT_EQ(sender.send(frame, g, to).status, VideoSendResult::Status::sent);
        const auto datagrams = peer.drain();
        std::optional<protocol::EncodedVideoFrame> got;
        size_t data_index = 0;
        for (const auto& d : datagrams) {
            auto opened = protocol::decode_packet(d, cipher);
            ASSERT_TRUE(opened);
            // Drop the first data fragment of every group: parity must repair it.
            if (opened->kind == 1 && data_index++ % g == 0) continue;
            if (auto f = assembler.push_packet(opened->kind, opened->timestamp_us, opened->payload))
                got = std::move(f);
        }
        ASSERT_TRUE(got) << "frame " << id;
        EXPECT_EQ(got->frame_id, id);
        EXPECT_EQ(got->data, frame.data) << "frame " << id;
        EXPECT_EQ(got->is_keyframe, key);
    }
}

TEST_F(VideoSenderTest, CacheKeepsTheDataFragmentsOfTheLastSixteenFrames) {
    VideoSender sender = make_sender();
    std::vector<protocol::EncodedVideoFrame> sent;
    // Sizes jump around so that reused buffers must shrink and grow.
    const size_t sizes[] = {60000, 800, 23000, 1150, 1151, 0, 90000, 4000, 2300};
    for (uint32_t id = 1; id <= 40; ++id) {
        const bool key = id % 10 == 1;
        sent.push_back(random_frame(id, sizes[id % std::size(sizes)], key, 100 + id));
        ASSERT_EQ(sender.send(sent.back(), key ? 2 : 3, {}).status, VideoSendResult::Status::sent);
        const auto snapshot = cache->copy();
        ASSERT_EQ(snapshot.size(), std::min<size_t>(id, kFrameCacheFrames));
        // Every entry, not only the newest: an old entry must not share a buffer.
        for (size_t k = 0; k < snapshot.size(); ++k) {
            const auto& f = sent[id - snapshot.size() + k];
            const auto& entry = snapshot[k];
            ASSERT_EQ(entry.frame_id, f.frame_id);
            ASSERT_EQ(entry.timestamp_us, f.timestamp_us);
            std::vector<std::vector<uint8_t>> data;
            for (auto& p : expected_packets(f, f.is_keyframe ? 2 : 3))
                if (p.kind == 1) data.push_back(p.payload);
            ASSERT_EQ(entry.payloads, data) << "frame " << f.frame_id << " after " << id;
        }
    }
}

TEST_F(VideoSenderTest, UsedUpSequenceNumbersStopTheFrame) {
    sequence = testing::counter(7, 10);
    LoopbackPeer peer = LoopbackPeer::open();
    VideoSender sender = make_sender();
    const PeerAddress to[] = {peer.address};
    const auto result = sender.send(random_frame(1, 6000, true, 1), 2, to);
    EXPECT_EQ(result.status, VideoSendResult::Status::sequence_exhausted);
    EXPECT_EQ(result.packets, 3u);
    const auto got = peer.drain();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_EQ(protocol::decode_packet(got[i], cipher)->seq, 7 + i);
}

TEST_F(VideoSenderTest, AnOpenHostSendsPlainPackets) {
    cipher = protocol::SessionCipher{};
    LoopbackPeer peer = LoopbackPeer::open();
    VideoSender sender = make_sender();
    const auto frame = random_frame(3, 2500, false, 3);
    const PeerAddress to[] = {peer.address};
    ASSERT_EQ(sender.send(frame, 4, to).status, VideoSendResult::Status::sent);
    const auto got = peer.drain();
    const auto expected = expected_packets(frame, 4);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].size(), protocol::kPacketHeaderSize + expected[i].payload.size());
        EXPECT_TRUE(std::equal(expected[i].payload.begin(), expected[i].payload.end(),
                               got[i].begin() + protocol::kPacketHeaderSize));
    }
}

}  // namespace
}  // namespace vh::host
