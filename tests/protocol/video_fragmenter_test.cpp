#include <gtest/gtest.h>

#include <numeric>

#include "protocol/byte_order.hpp"
#include "protocol/video_frame.hpp"

namespace vh::protocol {
namespace {

EncodedVideoFrame frame_of_size(std::size_t size) {
    EncodedVideoFrame f;
    f.data.resize(size);
    std::iota(f.data.begin(), f.data.end(), std::uint8_t{3});
    f.frame_id = 0x11223344;
    f.timestamp_us = 123;
    f.width = 1920;
    f.height = 1080;
    f.is_keyframe = true;
    f.codec = kCodecJpeg;
    return f;
}

std::vector<FragmentPacket> cut(const EncodedVideoFrame& f, std::uint8_t g) {
    auto packets = fragment_video_frame(f, g);
    EXPECT_TRUE(packets.ok());
    return std::move(packets).value();
}

TEST(FragmentVideoFrame, HeaderBytesAreExact) {
    const auto packets = cut(frame_of_size(1151), 3);
    ASSERT_EQ(packets.size(), 3u);
    const std::vector<std::uint8_t> data_header = {0x44, 0x33, 0x22, 0x11, 2, 1, 0x80, 0x07,
                                                   0x38, 0x04, 2,    0,    1, 0, 3,    0};
    EXPECT_EQ(packets[1].kind, 1);
    EXPECT_EQ(
        std::vector<std::uint8_t>(packets[1].payload.begin(), packets[1].payload.begin() + 16),
        data_header);
    EXPECT_EQ(packets[1].payload.size(), 16u + 1);

    const auto& parity = packets[2];
    EXPECT_EQ(parity.kind, 2);
    ASSERT_EQ(parity.payload.size(), 18u + 1150);
    EXPECT_EQ(std::vector<std::uint8_t>(parity.payload.begin(), parity.payload.begin() + 12),
              std::vector<std::uint8_t>(data_header.begin(), data_header.begin() + 12));
    EXPECT_EQ(load_u16(&parity.payload[12]), 0);  // first
    EXPECT_EQ(parity.payload[14], 2);             // members
    EXPECT_EQ(parity.payload[15], 3);             // g
    EXPECT_EQ(load_u16(&parity.payload[16]), 1150 ^ 1);
    // First parity byte: both members' first bytes; the rest only the first member's.
    EXPECT_EQ(parity.payload[18], std::uint8_t(3 ^ std::uint8_t(3 + 1150)));
    EXPECT_EQ(parity.payload[19], std::uint8_t(4));
}

TEST(FragmentVideoFrame, PieceCountsAndGroups) {
    struct Case {
        std::size_t size;
        std::uint8_t g;
        std::vector<std::size_t> piece_sizes;
        std::vector<std::pair<int, int>> groups;  // first, members
    };
    const Case cases[] = {
        {0, 3, {0}, {{0, 1}}},
        {1150, 2, {1150}, {{0, 1}}},
        {1151, 2, {1150, 1}, {{0, 2}}},
        {11500, 4, std::vector<std::size_t>(10, 1150), {{0, 4}, {4, 4}, {8, 2}}},
        {2400, 0, {1150, 1150, 100}, {{0, 1}, {1, 1}, {2, 1}}},  // g 0 acts as 1
    };
    for (const Case& c : cases) {
        const auto packets = cut(frame_of_size(c.size), c.g);
        ASSERT_EQ(packets.size(), c.piece_sizes.size() + c.groups.size()) << c.size;
        for (std::size_t i = 0; i < c.piece_sizes.size(); ++i) {
            EXPECT_EQ(packets[i].kind, 1);
            EXPECT_EQ(packets[i].payload.size(), 16 + c.piece_sizes[i]);
            EXPECT_EQ(load_u16(&packets[i].payload[10]), c.piece_sizes.size());
            EXPECT_EQ(load_u16(&packets[i].payload[12]), i);
        }
        for (std::size_t k = 0; k < c.groups.size(); ++k) {
            const auto& p = packets[c.piece_sizes.size() + k];
            EXPECT_EQ(p.kind, 2);
            EXPECT_EQ(load_u16(&p.payload[12]), c.groups[k].first) << c.size;
            EXPECT_EQ(p.payload[14], c.groups[k].second) << c.size;
        }
    }
}

TEST(FragmentVideoFrame, EmptyFrameHasAnEmptyParity) {
    const auto packets = cut(frame_of_size(0), 3);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].payload.size(), 16u);
    EXPECT_EQ(packets[1].payload.size(), 18u);
    EXPECT_EQ(packets[1].payload[14], 1);
    EXPECT_EQ(load_u16(&packets[1].payload[16]), 0);
}

TEST(FragmentVideoFrame, RefusesFramesBeyondTheFragmentCount) {
    EncodedVideoFrame f;
    f.data.resize(kMaxFragmentedFrameBytes);
    EXPECT_TRUE(fragment_video_frame(f, 4).ok());
    f.data.resize(kMaxFragmentedFrameBytes + 1);
    auto r = fragment_video_frame(f, 4);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kErrFrameTooLarge);
}

}  // namespace
}  // namespace vh::protocol
