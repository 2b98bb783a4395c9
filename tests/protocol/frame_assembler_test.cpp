#include "protocol/frame_assembler.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <tuple>

#include "protocol/byte_order.hpp"

namespace vh::protocol {
namespace {

using namespace std::chrono_literals;
using TimePoint = FrameAssembler::TimePoint;

const TimePoint t0 = TimePoint{} + 1h;

EncodedVideoFrame make_frame(std::uint32_t id, std::size_t size, bool keyframe,
                             std::uint32_t seed = 1) {
    EncodedVideoFrame f;
    // splitmix64, eight bytes per step: random-looking data at memory speed.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + id;
    f.data.resize(size);
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        std::memcpy(f.data.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
    f.frame_id = id;
    f.timestamp_us = 1'000'000ull * id;
    f.width = 1280;
    f.height = 720;
    f.is_keyframe = keyframe;
    f.codec = kCodecH264;
    return f;
}

std::vector<FragmentPacket> cut(const EncodedVideoFrame& f, std::uint8_t g = 3) {
    return fragment_video_frame(f, g).value();
}

// Feeds packets, returning every frame that came out (push result + pop_ready).
struct Harness {
    FrameAssembler assembler;
    std::vector<EncodedVideoFrame> out;

    void push(const FragmentPacket& p, std::uint64_t ts, TimePoint now) {
        auto first = assembler.push_packet(p.kind, ts, p.payload, now);
        if (!first) return;
        out.push_back(std::move(*first));
        while (auto next = assembler.pop_ready()) out.push_back(std::move(*next));
    }
    void push_frame(const EncodedVideoFrame& f, TimePoint now, std::uint8_t g = 3,
                    std::vector<std::size_t> skip = {}) {
        const auto packets = cut(f, g);
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (std::find(skip.begin(), skip.end(), i) == skip.end())
                push(packets[i], f.timestamp_us, now);
    }
    void drain() {
        while (auto next = assembler.pop_ready()) out.push_back(std::move(*next));
    }
    std::vector<std::uint32_t> ids() const {
        std::vector<std::uint32_t> v;
        for (const auto& f : out) v.push_back(f.frame_id);
        return v;
    }
};

void expect_same(const EncodedVideoFrame& got, const EncodedVideoFrame& want) {
    EXPECT_EQ(got.frame_id, want.frame_id);
    EXPECT_EQ(got.timestamp_us, want.timestamp_us);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    EXPECT_EQ(got.is_keyframe, want.is_keyframe);
    EXPECT_EQ(got.codec, want.codec);
    EXPECT_TRUE(got.data == want.data) << "frame " << want.frame_id << " differs";
}

TEST(FrameAssembler, WholeFramesComeBackUnchanged) {
    for (std::size_t size : {0, 1, 1150, 1151, 3 * 1150, 50'000}) {
        Harness h;
        const auto f = make_frame(1, size, true);
        h.push_frame(f, t0);
        ASSERT_EQ(h.out.size(), 1u) << size;
        expect_same(h.out[0], f);
        EXPECT_EQ(h.assembler.repaired_fragments(), 0u);
        EXPECT_EQ(h.assembler.last_delivered(), 1u);
        EXPECT_EQ(h.assembler.open_partials(), 0u);
    }
}

TEST(FrameAssembler, RepairsOneLossPerGroupIncludingTheShortLastFragment) {
    // 10 pieces, g 4: groups [0-3], [4-7], [8-9]; piece 9 is 5 bytes long.
    const auto f = make_frame(1, 9 * 1150 + 5, false);
    for (std::vector<std::size_t> lost : {std::vector<std::size_t>{9}, {0, 5, 8}, {3, 7, 9}}) {
        Harness h;
        h.push_frame(f, t0, 4, lost);
        ASSERT_EQ(h.out.size(), 1u);
        expect_same(h.out[0], f);
        EXPECT_EQ(h.assembler.repaired_fragments(), lost.size());
    }
}

// A fragment rebuilt from parity and then received after all was late, not
// lost: the count of repairs leaves it out, whether its frame is still open
// or already delivered when it comes. Orders name data fragments by index and
// the parity of the group starting at index n as -1 - n.
TEST(FrameAssembler, ReorderedButCompleteFramesCountNoRepair) {
    const auto f = make_frame(1, 5 * 1150 + 10, false);  // 6 pieces, groups [0-2], [3-5]
    const auto packets = cut(f, 3);
    auto packet = [&](int name) -> const FragmentPacket& {
        for (const auto& p : packets) {
            const std::uint16_t index = load_u16(p.payload.data() + 12);
            if ((name >= 0 && p.kind == 1 && index == name) ||
                (name < 0 && p.kind == 2 && index == -1 - name))
                return p;
        }
        ADD_FAILURE() << "no packet " << name;
        return packets.front();
    };
    struct Case {
        std::vector<int> order;
        std::uint64_t repaired;
    } cases[] = {
        {{0, 1, 2, -1, 3, 4, 5, -4}, 0},  // in order
        {{0, 1, -1, 2, 3, 4, 5, -4}, 0},  // a parity before its last member
        {{-1, 0, 1, 3, 4, 5, -4, 2}, 0},  // the late one after the frame was delivered
        {{0, 2, -1, 3, 4, -4, 1, 5}, 0},  // two late ones, one per group
        {{0, 1, -1, 3, 4, 5, -4}, 1},     // a real loss
        {{0, 1, -1, 3, 5, -4, 4}, 1},     // a loss and a late one
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.order));
        Harness h;
        for (int name : c.order) h.push(packet(name), f.timestamp_us, t0);
        ASSERT_EQ(h.out.size(), 1u);
        expect_same(h.out[0], f);
        EXPECT_EQ(h.assembler.repaired_fragments(), c.repaired);
    }
}

TEST(FrameAssembler, TwoLossesInAGroupAreListedForNack) {
    const auto f = make_frame(1, 9 * 1150, false);
    Harness h;
    h.push_frame(f, t0, 4, {1, 2});
    EXPECT_TRUE(h.out.empty());
    EXPECT_EQ(h.assembler.repaired_fragments(), 0u);
    const auto nacks = h.assembler.collect_nack_requests(t0 + 5ms);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].frame_id, 1u);
    EXPECT_EQ(nacks[0].indices, (std::vector<std::uint16_t>{1, 2}));

    // The resent fragment 1 lets parity rebuild fragment 2.
    const auto packets = cut(f, 4);
    h.push(packets[1], f.timestamp_us, t0 + 20ms);
    ASSERT_EQ(h.out.size(), 1u);
    expect_same(h.out[0], f);
    EXPECT_EQ(h.assembler.repaired_fragments(), 1u);
}

TEST(FrameAssembler, SingleMemberGroupRebuildsFromParityAlone) {
    const auto f = make_frame(1, 700, true);
    Harness h;
    h.push_frame(f, t0, 3, {0});  // only the parity arrives
    ASSERT_EQ(h.out.size(), 1u);
    expect_same(h.out[0], f);
    EXPECT_EQ(h.assembler.repaired_fragments(), 1u);

    Harness empty;
    const auto e = make_frame(1, 0, false);
    empty.push_frame(e, t0, 3, {0});
    ASSERT_EQ(empty.out.size(), 1u);
    EXPECT_TRUE(empty.out[0].data.empty());
}

TEST(FrameAssembler, RepeatedFragmentsAreNotReplaced) {
    const auto f = make_frame(1, 3000, false);
    auto packets = cut(f);
    Harness h;
    auto forged = packets[0];
    forged.payload.back() ^= 0xff;
    h.push(packets[0], f.timestamp_us, t0);
    h.push(forged, f.timestamp_us, t0);
    for (std::size_t i = 1; i < packets.size(); ++i) h.push(packets[i], f.timestamp_us, t0);
    ASSERT_EQ(h.out.size(), 1u);
    expect_same(h.out[0], f);
}

TEST(FrameAssembler, IgnoresMalformedAndStaleFragments) {
    Harness h;
    const auto f1 = make_frame(1, 2000, false);
    const auto f2 = make_frame(2, 2000, false);
    const auto f3 = make_frame(3, 2000, false);
    const auto late = cut(f2);
    h.push(late[0], f2.timestamp_us, t0);  // frame 2 starts...
    h.push_frame(f3, t0);                  // ...frame 3 completes first
    EXPECT_EQ(h.ids(), std::vector<std::uint32_t>{3});
    EXPECT_FALSE(h.assembler.gap_detected());     // nothing delivered before it
    EXPECT_EQ(h.assembler.dropped_frames(), 1u);  // frame 2's partial
    for (const auto& p : late) h.push(p, f2.timestamp_us, t0);
    h.push_frame(f1, t0);
    h.push_frame(f3, t0);  // the delivered frame itself, sent again
    EXPECT_EQ(h.ids(), std::vector<std::uint32_t>{3});
    EXPECT_EQ(h.assembler.open_partials(), 0u);

    // A one-fragment frame in a payload larger than any datagram to a viewer.
    for (std::size_t size :
         {FrameAssembler::kMaxFragmentPayload, FrameAssembler::kMaxFragmentPayload + 1}) {
        FrameAssembler big;
        std::vector<std::uint8_t> payload(size, 0);
        store_u32(payload.data(), 9);
        store_u16(payload.data() + 10, 1);
        EXPECT_EQ(big.push_packet(1, 0, payload, t0).has_value(),
                  size == FrameAssembler::kMaxFragmentPayload);
    }

    FrameAssembler a;
    std::vector<std::uint8_t> short_payload(15, 0);
    std::vector<std::uint8_t> zero_count(16, 0);
    store_u32(zero_count.data(), 9);
    std::vector<std::uint8_t> short_parity(17, 0);
    store_u32(short_parity.data(), 9);
    store_u16(short_parity.data() + 10, 1);
    EXPECT_FALSE(a.push_packet(1, 0, short_payload, t0));
    EXPECT_FALSE(a.push_packet(1, 0, zero_count, t0));
    EXPECT_EQ(a.open_partials(), 0u);
    EXPECT_FALSE(a.push_packet(2, 0, short_parity, t0));
    EXPECT_EQ(a.open_partials(), 1u);  // the partial stays, nothing stored
    EXPECT_FALSE(a.push_packet(7, 0, zero_count, t0));
}

TEST(FrameAssembler, CompletionOfAnOlderKeyframeReleasesHeldFrames) {
    Harness h;
    const auto k5 = make_frame(5, 5000, true);
    const auto f6 = make_frame(6, 3000, false);
    const auto f7 = make_frame(7, 3000, false);
    const auto k5_packets = cut(k5);
    h.push(k5_packets[0], k5.timestamp_us, t0);
    h.push_frame(f6, t0 + 10ms);
    h.push_frame(f7, t0 + 10ms);
    EXPECT_TRUE(h.out.empty());
    EXPECT_EQ(h.assembler.held_back(), 2u);
    for (std::size_t i = 1; i < k5_packets.size(); ++i)
        h.push(k5_packets[i], k5.timestamp_us, t0 + 12ms);
    EXPECT_EQ(h.ids(), (std::vector<std::uint32_t>{5, 6, 7}));
    EXPECT_FALSE(h.assembler.gap_detected());
    EXPECT_EQ(h.assembler.held_back(), 0u);
    expect_same(h.out[1], f6);
    // The parity of 6 and 7 came after they were finished: nothing was given up.
    EXPECT_EQ(h.assembler.dropped_frames(), 0u);
    EXPECT_EQ(h.assembler.repaired_fragments(), 0u);
}

TEST(FrameAssembler, HeldFramesAreNeitherReopenedNorNacked) {
    // 6 (seven fragments) and 8 (one) finish while keyframe 5 still arrives;
    // their parity fragments and a repeated data fragment come afterwards.
    Harness h;
    const auto k5 = make_frame(5, 5000, true);
    const auto f6 = make_frame(6, 7 * 1150, false);
    const auto f8 = make_frame(8, 500, false);
    const auto k5_packets = cut(k5);
    h.push(k5_packets[0], k5.timestamp_us, t0);
    h.push_frame(f6, t0);
    h.push_frame(f8, t0);
    h.push(cut(f6)[2], f6.timestamp_us, t0);
    EXPECT_EQ(h.assembler.held_back(), 2u);
    EXPECT_EQ(h.assembler.open_partials(), 1u);  // only the keyframe
    EXPECT_EQ(h.assembler.repaired_fragments(), 0u);
    const auto nacks = h.assembler.collect_nack_requests(t0 + 20ms);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].frame_id, 5u);
}

TEST(FrameAssembler, StaleKeyframeIsGivenUpAtNinetyFiveMilliseconds) {
    Harness h;
    const auto k5 = make_frame(5, 5000, true);
    h.push(cut(k5)[0], k5.timestamp_us, t0);
    h.push_frame(make_frame(6, 3000, false), t0 + 10ms);
    h.push_frame(make_frame(7, 3000, false), t0 + 10ms);

    h.assembler.collect_nack_requests(t0 + 94ms);
    h.drain();
    EXPECT_TRUE(h.out.empty());
    EXPECT_FALSE(h.assembler.gap_detected());

    h.assembler.collect_nack_requests(t0 + 95ms);
    h.drain();
    EXPECT_EQ(h.ids(), (std::vector<std::uint32_t>{6, 7}));
    EXPECT_TRUE(h.assembler.gap_detected());
    EXPECT_EQ(h.assembler.dropped_frames(), 1u);
    EXPECT_EQ(h.assembler.last_delivered(), 7u);
}

TEST(FrameAssembler, FramesBehindAStaleKeyframeAreNotHeld) {
    Harness h;
    const auto k5 = make_frame(5, 5000, true);
    h.push(cut(k5)[0], k5.timestamp_us, t0);
    h.push_frame(make_frame(6, 3000, false), t0 + 95ms);
    EXPECT_EQ(h.ids(), std::vector<std::uint32_t>{6});
}

TEST(FrameAssembler, GapDetectedFollowsTheDeliveredSequence) {
    {
        Harness h;
        h.push_frame(make_frame(1, 100, false), t0);
        h.push_frame(make_frame(3, 100, false), t0);
        EXPECT_TRUE(h.assembler.gap_detected());
        h.assembler.clear_gap_detected();
        h.push_frame(make_frame(4, 100, false), t0);
        EXPECT_FALSE(h.assembler.gap_detected());  // only the caller clears it...
        h.push_frame(make_frame(6, 100, false), t0);
        h.push_frame(make_frame(7, 100, true), t0);
        EXPECT_FALSE(h.assembler.gap_detected());  // ...or a keyframe that follows on
        EXPECT_EQ(h.ids(), (std::vector<std::uint32_t>{1, 3, 4, 6, 7}));
    }
    {
        // A held frame released after its keyframe still reports the missing 6.
        Harness h;
        const auto k5 = make_frame(5, 3000, true);
        const auto k5_packets = cut(k5);
        h.push(k5_packets[0], k5.timestamp_us, t0);
        h.push_frame(make_frame(7, 100, false), t0);
        EXPECT_FALSE(h.assembler.gap_detected());
        for (std::size_t i = 1; i < k5_packets.size(); ++i)
            h.push(k5_packets[i], k5.timestamp_us, t0);
        EXPECT_EQ(h.ids(), (std::vector<std::uint32_t>{5, 7}));
        EXPECT_TRUE(h.assembler.gap_detected());
    }
}

TEST(FrameAssembler, NewerKeyframeDiscardsOlderHeldFramesAndReleasesNewerOnes) {
    // Keyframe 5 is still arriving while 6 and 8 finish; keyframe 7 completes.
    Harness h;
    const auto k5 = make_frame(5, 3000, true);
    h.push(cut(k5)[0], k5.timestamp_us, t0);
    h.push_frame(make_frame(6, 100, false), t0);
    h.push_frame(make_frame(8, 100, false), t0);
    EXPECT_EQ(h.assembler.held_back(), 2u);
    h.push_frame(make_frame(7, 3000, true), t0 + 1ms);
    EXPECT_EQ(h.ids(), (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(h.assembler.held_back(), 0u);
    EXPECT_EQ(h.assembler.open_partials(), 0u);
    EXPECT_EQ(h.assembler.dropped_frames(), 1u);  // keyframe 5's partial; 6 is not counted
    EXPECT_FALSE(h.assembler.gap_detected());
}

TEST(FrameAssembler, StaleKeyframeKeepsFramesHeldWhileAnotherKeyframeIsOpen) {
    Harness h;
    const auto k5 = make_frame(5, 3000, true);
    const auto k9 = make_frame(9, 3000, true);
    h.push(cut(k5)[0], k5.timestamp_us, t0);
    h.push_frame(make_frame(6, 100, false), t0);
    h.push_frame(make_frame(7, 100, false), t0);
    h.push(cut(k9)[0], k9.timestamp_us, t0 + 50ms);
    h.assembler.collect_nack_requests(t0 + 95ms);
    h.drain();
    EXPECT_TRUE(h.out.empty());
    EXPECT_EQ(h.assembler.dropped_frames(), 1u);
    EXPECT_EQ(h.assembler.held_back(), 2u);
    EXPECT_FALSE(h.assembler.gap_detected());
    EXPECT_EQ(h.assembler.open_partials(), 1u);
}

TEST(FrameAssembler, ReorderBufferKeepsTheTwelveNewest) {
    Harness h;
    const auto k1 = make_frame(1, 3000, true);
    h.push(cut(k1)[0], k1.timestamp_us, t0);
    for (std::uint32_t id = 2; id <= 16; ++id) h.push_frame(make_frame(id, 100, false), t0);
    EXPECT_EQ(h.assembler.held_back(), 12u);
    h.assembler.collect_nack_requests(t0 + 100ms);
    h.drain();
    ASSERT_EQ(h.out.size(), 12u);
    EXPECT_EQ(h.out.front().frame_id, 5u);
    EXPECT_EQ(h.out.back().frame_id, 16u);
}

// A frame with the given fragment indices delivered, nothing else.
void push_some(FrameAssembler& a, const EncodedVideoFrame& f, const std::vector<int>& indices,
               TimePoint now) {
    const auto packets = cut(f);
    for (int i : indices) a.push_packet(1, f.timestamp_us, packets[std::size_t(i)].payload, now);
}

TEST(FrameAssembler, NackNeedsAKeyframeOrMoreThanFiveFragments) {
    FrameAssembler a;
    push_some(a, make_frame(1, 5 * 1150, false), {0, 1, 3, 4}, t0);
    push_some(a, make_frame(2, 6 * 1150, false), {0, 1, 3, 4, 5}, t0);
    push_some(a, make_frame(3, 2 * 1150, true), {1}, t0);
    auto nacks = a.collect_nack_requests(t0 + 5ms);
    std::sort(nacks.begin(), nacks.end(),
              [](const auto& x, const auto& y) { return x.frame_id < y.frame_id; });
    ASSERT_EQ(nacks.size(), 2u);
    EXPECT_EQ(nacks[0].frame_id, 2u);
    EXPECT_EQ(nacks[0].indices, std::vector<std::uint16_t>{2});
    EXPECT_EQ(nacks[1].frame_id, 3u);
    EXPECT_EQ(nacks[1].indices, std::vector<std::uint16_t>{0});
}

TEST(FrameAssembler, NoNackWhenMoreThanSixteenAreMissing) {
    FrameAssembler a;
    std::vector<int> some;
    for (int i = 20; i < 30; ++i) some.push_back(i);
    push_some(a, make_frame(1, 30 * 1150, false), some, t0);
    EXPECT_TRUE(a.collect_nack_requests(t0 + 50ms).empty());

    FrameAssembler b;
    some.clear();
    for (int i = 16; i < 30; ++i) some.push_back(i);  // exactly 16 missing
    push_some(b, make_frame(1, 30 * 1150, false), some, t0);
    const auto nacks = b.collect_nack_requests(t0 + 50ms);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].indices.size(), 16u);
}

TEST(FrameAssembler, YoungFrameListsAFragmentOnlyOnceTwoLaterOnesAreKnown) {
    FrameAssembler a;
    const auto f = make_frame(1, 10 * 1150, false);
    push_some(a, f, {0, 1, 2, 4}, t0);
    EXPECT_TRUE(a.collect_nack_requests(t0 + 2ms).empty());  // highest_index 4 < 3 + 2
    push_some(a, f, {5}, t0 + 2ms);
    const auto nacks = a.collect_nack_requests(t0 + 2ms);
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].indices, std::vector<std::uint16_t>{3});

    // Once old (5 ms), everything missing is listed.
    FrameAssembler b;
    push_some(b, f, {0, 1, 2, 4}, t0);
    const auto old = b.collect_nack_requests(t0 + 5ms);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].indices, (std::vector<std::uint16_t>{3, 5, 6, 7, 8, 9}));
}

TEST(FrameAssembler, NackRepeatsAfterSixteenMillisecondsAtMostThreeTimes) {
    FrameAssembler a;
    push_some(a, make_frame(1, 10 * 1150, false), {0, 1, 2, 4, 5, 6, 7, 8, 9}, t0);
    EXPECT_EQ(a.collect_nack_requests(t0 + 5ms).size(), 1u);
    EXPECT_TRUE(a.collect_nack_requests(t0 + 20ms).empty());
    EXPECT_EQ(a.collect_nack_requests(t0 + 21ms).size(), 1u);
    EXPECT_EQ(a.collect_nack_requests(t0 + 37ms).size(), 1u);
    EXPECT_TRUE(a.collect_nack_requests(t0 + 60ms).empty());
    EXPECT_TRUE(a.collect_nack_requests(t0 + 500ms).empty());
}

TEST(FrameAssembler, ThirteenOpenPartialsEvictTheOldOnes) {
    FrameAssembler a;
    const TimePoint now = t0 + 50ms;
    push_some(a, make_frame(85, 3000, true), {0}, now - 95ms);  // stale keyframe
    push_some(a, make_frame(88, 3000, true), {0}, now - 94ms);  // fresh keyframe
    for (std::uint32_t id : {80, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99})
        push_some(a, make_frame(id, 3000, false), {0}, t0);
    ASSERT_EQ(a.open_partials(), 13u);
    push_some(a, make_frame(100, 3000, false), {0}, now);
    // Below 92 go 80, 85, 90 and 91; the fresh keyframe 88 stays.
    EXPECT_EQ(a.dropped_frames(), 4u);
    EXPECT_EQ(a.open_partials(), 13u + 1 - 4);

    // Twelve open partials are not enough to evict anything.
    FrameAssembler b;
    for (std::uint32_t id = 1; id <= 12; ++id) push_some(b, make_frame(id, 3000, false), {0}, t0);
    push_some(b, make_frame(100, 3000, false), {0}, t0);
    EXPECT_EQ(b.open_partials(), 13u);
    EXPECT_EQ(b.dropped_frames(), 0u);
}

TEST(FrameAssembler, OpenPartialsStayBoundedWhenFrameIdsDescend) {
    FrameAssembler a;
    for (std::uint32_t id = 100'000; id > 99'000; --id)
        push_some(a, make_frame(id, 3000, false), {0}, t0);
    EXPECT_LE(a.open_partials(), FrameAssembler::kMaxOpenPartials);
}

TEST(FrameAssembler, GroupReachingPastTheCountNeverCompletesAFrame) {
    // count 2 with fragment 0 only; a forged one-member group at index 2 must
    // not count as fragment 1.
    FrameAssembler a;
    const auto f = make_frame(1, 2000, false);
    auto packets = cut(f);
    a.push_packet(1, 0, packets[0].payload, t0);
    auto forged = packets[2];  // parity of group [0, 2)
    store_u16(forged.payload.data() + 12, 2);
    forged.payload[14] = 1;
    EXPECT_FALSE(a.push_packet(2, 0, forged.payload, t0));
    // A data fragment claiming a larger count cannot add index 2 either.
    auto wide = packets[1];
    store_u16(wide.payload.data() + 10, 3);
    store_u16(wide.payload.data() + 12, 2);
    EXPECT_FALSE(a.push_packet(1, 0, wide.payload, t0));
    EXPECT_EQ(a.open_partials(), 1u);
    EXPECT_EQ(a.repaired_fragments(), 0u);
}

TEST(FrameAssembler, HighestIndexFollowsEachFragmentsOwnCount) {
    // Frame of count 10 with 0 and 1 stored. A data fragment claiming count 20
    // and index 12 stores nothing, yet it still shows index 12 was sent, so a
    // young frame lists 2 to 9; an index at or above its own count shows nothing.
    const auto f = make_frame(1, 10 * 1150, false);
    const auto packets = cut(f);
    for (const auto& [claimed_count, index, listed] :
         {std::tuple{20, 12, 8u}, std::tuple{12, 12, 0u}}) {
        FrameAssembler a;
        push_some(a, f, {0, 1}, t0);
        auto forged = packets[5];
        store_u16(forged.payload.data() + 10, std::uint16_t(claimed_count));
        store_u16(forged.payload.data() + 12, std::uint16_t(index));
        a.push_packet(1, 0, forged.payload, t0);
        const auto nacks = a.collect_nack_requests(t0 + 2ms);
        EXPECT_EQ(nacks.empty() ? 0u : nacks[0].indices.size(), listed) << claimed_count;
    }
}

TEST(FrameAssembler, RandomFramesWithOneLossPerGroupComeBackIdentical) {
    std::mt19937 rng(20240611);
    Harness h;
    std::uint64_t losses = 0;
    TimePoint now = t0;
    constexpr std::uint32_t kFrames = 2000;
    for (std::uint32_t id = 1; id <= kFrames; ++id) {
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 200'000)(rng);
        const std::uint8_t g = static_cast<std::uint8_t>(2 + rng() % 3);
        const auto f = make_frame(id, size, id % 30 == 1, rng());
        auto packets = cut(f, g);
        const std::size_t count = (size + 1149) / 1150 == 0 ? 1 : (size + 1149) / 1150;
        // Lose one random member of every group (data fragment or its parity).
        std::vector<bool> lost(packets.size(), false);
        for (std::size_t first = 0, group = 0; first < count; first += g, ++group) {
            const std::size_t members = std::min<std::size_t>(g, count - first);
            const std::size_t pick = rng() % (members + 1);
            if (pick == members) {
                lost[count + group] = true;  // the parity itself: nothing to repair
            } else {
                lost[first + pick] = true;
                ++losses;
            }
        }
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < packets.size(); ++i)
            if (!lost[i]) order.push_back(i);
        if (id % 2 == 0) std::shuffle(order.begin(), order.end(), rng);
        const std::size_t before = h.out.size();
        for (std::size_t i : order) h.push(packets[i], f.timestamp_us, now);
        ASSERT_EQ(h.out.size(), before + 1)
            << "frame " << id << " size " << size << " g " << int(g);
        expect_same(h.out.back(), f);
        h.out.clear();
        now += 1ms;
    }
    EXPECT_EQ(h.assembler.repaired_fragments(), losses);
    EXPECT_EQ(h.assembler.dropped_frames(), 0u);
    EXPECT_FALSE(h.assembler.gap_detected());
}

TEST(NackPayload, RoundTripsAndRejectsBadCounts) {
    const NackRequest request{0x01020304, {7, 9, 65535}};
    const auto bytes = encode_nack_payload(request);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{4, 3, 2, 1, 3, 0, 7, 0, 9, 0, 0xff, 0xff}));
    const auto back = read_nack_payload(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->frame_id, request.frame_id);
    EXPECT_EQ(back->indices, request.indices);

    EXPECT_FALSE(read_nack_payload(std::span(bytes).first(11)));
    auto zero = bytes;
    zero[4] = 0;
    EXPECT_FALSE(read_nack_payload(zero));
    std::vector<std::uint8_t> seventeen(6 + 34, 0);
    seventeen[4] = 17;
    EXPECT_FALSE(read_nack_payload(seventeen));
}

}  // namespace
}  // namespace vh::protocol
