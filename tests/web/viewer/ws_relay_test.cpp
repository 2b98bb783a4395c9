// Relay rooms on a real server: what reaches whom, room names, late joiners,
// slow and oversized members, and the bounds on what the rooms hold.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "viewer_fixture.hpp"
#include "web/ws_relay.hpp"

namespace vh::web_server::test {
namespace {

namespace websocket = boost::beast::websocket;

class RelayTest : public ViewerServerTest {
  protected:
    // Counts the receivers subscribed to the room's broadcast, and 0 for a room that does not
    // exist. It uses find because indexing the map could create the very room that room_exists
    // asks about.
    std::size_t members(const std::string& room) {
        return state->relay_rooms->with([&](auto& rooms) -> std::size_t {
            const auto it = rooms.find(room);
            return it == rooms.end() ? 0 : it->second.messages.receiver_count();
        });
    }
    bool room_exists(const std::string& room) {
        return state->relay_rooms->with([&](auto& rooms) { return rooms.count(room) == 1; });
    }
    // A member whose forwarder is subscribed (it sees everything sent from now on).
    std::unique_ptr<WsTestClient> enter(const std::string& segment, const std::string& room) {
        // The count is taken before connecting and must then grow by exactly one, so nobody else
        // may join or leave the room during this call. The segment is the name as written in the
        // URL, the room its decoded form.
        const std::size_t before = members(room);
        auto member = connect("/ws/relay/" + segment);
        EXPECT_TRUE(eventually([&] { return members(room) == before + 1; })) << room;
        return member;
    }
    std::unique_ptr<WsTestClient> enter(const std::string& room) { return enter(room, room); }

    // The number and colon overwrite the start of the filler, so numbered(7, 10) gives "7:" and
    // eight x. The size must leave room for them, or the copy would run past the end.
    static std::string numbered(int i, std::size_t size) {
        std::string s(size, 'x');
        const std::string n = std::to_string(i) + ":";
        std::copy(n.begin(), n.end(), s.begin());
        return s;
    }
    static int number_of(const WsMessage& m) {
        return std::stoi(m.bytes.substr(0, m.bytes.find(':')));
    }
};

TEST_F(RelayTest, AMessageReachesEveryOtherMemberOnceAsBinaryAndNeverItsSender) {
    auto a = enter("r1");
    auto b = enter("r1");
    auto c = enter("r1");
    ASSERT_TRUE(a && b && c);
    ASSERT_TRUE(a->send_text("hi"));
    for (auto* member : {b.get(), c.get()}) {
        const auto got = member->read();
        ASSERT_TRUE(got);
        EXPECT_FALSE(got->text);
        EXPECT_EQ(got->bytes, "\x68\x69");
    }
    // The next message each sees is the next one sent: no copy of "hi", and
    // nothing of its own for the sender.
    ASSERT_TRUE(b->send_binary(std::string("\x00\xff", 2)));
    for (auto* member : {a.get(), c.get()}) {
        const auto got = member->read();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, std::string("\x00\xff", 2));
    }
    ASSERT_TRUE(c->send_text("end"));
    EXPECT_EQ(a->read()->bytes, "end");
    // b sent the message before this one, so reading "end" next shows that its own bytes did not
    // come back to it.
    EXPECT_EQ(b->read()->bytes, "end");
}

TEST_F(RelayTest, RoomNamesAreTheDecodedSegmentTakenExactly) {
    auto upper_a = enter("R1");
    auto upper_b = enter("R1");
    auto lower_a = enter("r1");
    auto lower_b = enter("r1");
    auto slash_a = enter("a%2Fb", "a/b");
    auto slash_b = enter("a%2Fb", "a/b");
    EXPECT_TRUE(room_exists("R1") && room_exists("r1") && room_exists("a/b"));
    EXPECT_FALSE(room_exists("a%2Fb"));
    // The upper-case room speaks first on purpose. If names ignored case, lower_b would share that
    // room and read "upper" before "lower".
    ASSERT_TRUE(upper_a->send_text("upper"));
    ASSERT_TRUE(slash_a->send_text("slash"));
    ASSERT_TRUE(lower_a->send_text("lower"));
    EXPECT_EQ(upper_b->read()->bytes, "upper");
    EXPECT_EQ(lower_b->read()->bytes, "lower");
    EXPECT_EQ(slash_b->read()->bytes, "slash");
}

TEST_F(RelayTest, ALateJoinerSeesOnlyLaterMessagesAndAnEmptiedRoomStartsAfresh) {
    auto a = enter("late");
    auto b = enter("late");
    ASSERT_TRUE(a->send_text("before"));
    EXPECT_EQ(b->read()->bytes, "before");
    auto c = enter("late");
    ASSERT_TRUE(a->send_text("after"));
    // This is the first thing c reads, so "before" was not replayed to it.
    EXPECT_EQ(c->read()->bytes, "after");
    EXPECT_EQ(b->read()->bytes, "after");

    for (auto* member : {a.get(), b.get(), c.get()}) member->close();
    // The room goes when its last member has left. Entering again sooner could count members that
    // are still closing and upset the count in enter.
    EXPECT_TRUE(eventually([&] { return !room_exists("late"); }));
    auto fresh = enter("late");
    auto other = enter("late");
    ASSERT_TRUE(other->send_text("new"));
    EXPECT_EQ(fresh->read()->bytes, "new");
}

TEST_F(RelayTest, APingIsAnsweredByTheServerAndRelayedToNobody) {
    auto a = enter("ping");
    auto b = enter("ping");
    bool ponged = false;
    // The callback runs inside the reads of a on this same thread, so a plain bool is enough.
    a->socket().control_callback([&](websocket::frame_type kind, boost::beast::string_view) {
        if (kind == websocket::frame_type::pong) ponged = true;
    });
    boost::system::error_code ec;
    a->socket().ping("probe", ec);
    ASSERT_FALSE(ec);
    // A pong is seen while a read waits for a message: read markers until it came.
    for (int i = 0; i < 100 && !ponged; ++i) {
        ASSERT_TRUE(b->send_text("marker"));
        const auto got = a->read();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->bytes, "marker");  // never the ping
    }
    EXPECT_TRUE(ponged);
    // b has read nothing until now. Getting "marker2" first shows that neither the ping nor any of
    // its own markers reached it.
    ASSERT_TRUE(a->send_text("marker2"));
    EXPECT_EQ(b->read()->bytes, "marker2");
}

TEST_F(RelayTest, AMemberThatReadsNothingLagsWhileTheOthersGetEverything) {
    auto sender = enter("slow");
    auto reader = enter("slow");
    auto sleeper = enter("slow");
    constexpr int kMessages = 400;
    std::vector<int> got;
    // The reader drains on its own thread while this one sends; otherwise it would fall behind
    // like the sleeper. A read that times out ends the thread, and the count below then fails. The
    // vector is looked at here only after the join.
    std::thread reading([&] {
        while (got.size() < std::size_t(kMessages)) {
            const auto m = reader->read(30s);
            if (!m) return;
            got.push_back(number_of(*m));
        }
    });
    // 25 MiB in all: far past what the sleeper's socket buffers hold.
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(sender->send_binary(numbered(i, 64 * 1024)));
    reading.join();
    ASSERT_EQ(got.size(), std::size_t(kMessages));
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(got[i], i);

    // The sleeper wakes: some early messages, a gap, then the newest ones.
    std::vector<int> late;
    // Waiting for number 399 also checks that the newest message survives for a member that
    // lagged.
    while (late.empty() || late.back() != kMessages - 1) {
        const auto m = sleeper->read(30s);
        ASSERT_TRUE(m);
        late.push_back(number_of(*m));
    }
    EXPECT_LT(late.size(), std::size_t(kMessages));
    EXPECT_TRUE(std::is_sorted(late.begin(), late.end()));
    // is_sorted accepts equal neighbours, so this check adds that no message came twice.
    EXPECT_EQ(std::adjacent_find(late.begin(), late.end()), late.end());
}

TEST_F(RelayTest, AMessageOverTheLimitEndsOnlyItsSender) {
    auto big = enter("big");
    auto b = enter("big");
    auto c = enter("big");
    (void)big->send_binary(std::string(65 * 1024 * 1024, 'b'));
    // The result of the send is ignored because the server may end the connection while the
    // message is still being written. What counts is that the sender's connection ends and the
    // other two members remain.
    EXPECT_TRUE(big->ends_without_message());
    EXPECT_TRUE(eventually([&] { return members("big") == 2; }));
    ASSERT_TRUE(b->send_text("still here"));
    EXPECT_EQ(c->read()->bytes, "still here");
    // Exactly the limit still passes.
    ASSERT_TRUE(b->send_binary(std::string(kRelayMessageLimit, 'm')));
    const auto whole = c->read(30s);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->bytes.size(), kRelayMessageLimit);
}

TEST_F(RelayTest, WhatARoomHoldsStaysWithinItsBudget) {
    auto sender = enter("budget");
    auto reader = enter("budget");
    auto sleeper = enter("budget");
    constexpr int kMessages = 40;
    constexpr std::size_t kSize = 16 * 1024 * 1024;
    // Atomic because both threads use it at once. The two maxima are plain, as they are read only
    // after the sampler has been joined.
    std::atomic<bool> done{false};
    std::size_t most_in_room = 0, most_alive = 0;
    std::thread sampling([&] {
        while (!done) {
            const std::size_t in_room = state->relay_rooms->with([](auto& rooms) -> std::size_t {
                const auto it = rooms.find("budget");
                if (it == rooms.end()) return 0;
                // Adds up the payload sizes of the messages the room holds, with 0 for one without
                // a payload. The sum is taken inside the with call on the rooms.
                return it->second.messages.weigh_held(
                    [](const RelayMessage& m) { return m.payload ? m.payload->size() : 0; });
            });
            most_in_room = std::max(most_in_room, in_room);
            most_alive = std::max(most_alive, relay_bytes_held());
            std::this_thread::sleep_for(1ms);
        }
    });
    std::vector<int> got;
    std::thread reading([&] {
        // Waits for the last number, not for 40 messages: with payloads this large the reader may
        // lag too and miss some.
        while (got.empty() || got.back() != kMessages - 1) {
            const auto m = reader->read(60s);
            if (!m) return;
            got.push_back(number_of(*m));
        }
    });
    // 640 MiB for a member that takes nothing.
    for (int i = 0; i < kMessages; ++i) ASSERT_TRUE(sender->send_binary(numbered(i, kSize)));
    reading.join();
    // Set only after the reader has the last message, so the samples span the whole transfer.
    done = true;
    sampling.join();
    EXPECT_LE(most_in_room, kRelayRoomBytes);
    // Beyond the room: at most one payload each forwarder is still writing.
    EXPECT_LE(most_alive, kRelayRoomBytes + 2 * kSize);
    // Without a lower bound, the limits above would also pass if the room had held next to
    // nothing. A full room can stay short of its budget by up to one message, since the next one
    // would not fit.
    EXPECT_GE(most_in_room, kRelayRoomBytes - kSize) << "the budget was never reached";
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), kMessages - 1);
    // Gaps are allowed here, but a message may not arrive after a newer one.
    EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));

    for (auto* member : {sender.get(), reader.get(), sleeper.get()}) member->drop();
    EXPECT_TRUE(eventually([&] { return !room_exists("budget"); }));
    // Checked apart from the room, because a payload still in use elsewhere could keep bytes
    // counted after the room has gone.
    EXPECT_TRUE(eventually([&] { return relay_bytes_held() == 0; }))
        << "payloads outlived the room";
}

}  // namespace
}  // namespace vh::web_server::test
