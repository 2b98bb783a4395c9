// What relay members may hold and how long they may stay silent, against
// strangers that stall inside a message, never answer, or count on a message
// sent at once after their upgrade.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "raw_ws_peer.hpp"
#include "viewer_fixture.hpp"
#include "web/ws_relay.hpp"

namespace vh::web_server::test {
namespace {

namespace websocket = boost::beast::websocket;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kTooBig = 1009;
constexpr uint16_t kTryAgainLater = 1013;

class RelayLimitsTest : public ViewerServerTest {
  protected:
    RelayLimitsTest() {
        relay_limits.member_bytes = 256 * 1024;
        relay_limits.room_bytes = 400 * 1024;
        relay_limits.process_bytes = 700 * 1024;
        relay_limits.idle_timeout = 1s;
        relay_limits.handshake_timeout = 300ms;
    }
    std::size_t members(const std::string& room) {
        return state->relay_rooms->with([&](auto& rooms) -> std::size_t {
            const auto it = rooms.find(room);
            return it == rooms.end() ? 0 : it->second.messages.receiver_count();
        });
    }
    // A stranger inside `room` that has begun a message of 64 MiB and sent
    // `bytes` of it.
    std::unique_ptr<RawWsPeer> stalled(const std::string& room, std::size_t bytes) {
        auto p = raw_peer_on_loopback(server->port());
        EXPECT_TRUE(p);
        if (!p) return nullptr;
        EXPECT_EQ(p->upgrade("127.0.0.1", "/ws/relay/" + room), 101u);
        p->begin_binary_frame(64 * 1024 * 1024);
        p->send_payload(bytes);
        return p;
    }
};

TEST_F(RelayLimitsTest, AMessageInProgressCountsAndAMemberThatWouldPassABudgetIsCut) {
    struct Stalled {
        const char* room;
        std::size_t bytes;  // sent of a message announced as 64 MiB
    };
    struct Case {
        const char* name;
        std::vector<Stalled> before;  // these stay
        Stalled last;                 // its bytes pass a budget: it is cut
        uint16_t code;
    };
    // A message in progress holds a buffer that doubles from 4 KiB, each
    // growth counted before it is made: 200 KiB hold 256 KiB.
    const Case cases[] = {
        {"its own budget", {{"m1", 100 * 1024}}, {"m2", 300 * 1024}, kTooBig},
        {"its room's", {{"shared", 200 * 1024}}, {"shared", 200 * 1024}, kTryAgainLater},
        {"the process's",
         {{"p1", 200 * 1024}, {"p2", 200 * 1024}},
         {"p3", 200 * 1024},
         kTryAgainLater},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<RawWsPeer>> staying;
        std::size_t sent = 0;
        for (const auto& s : c.before) {
            staying.push_back(stalled(s.room, s.bytes));
            sent += s.bytes;
            ASSERT_TRUE(eventually([&] { return relay_bytes_held() >= sent; }));
        }
        auto last = stalled(c.last.room, c.last.bytes);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->close_code(3s), c.code);
        std::printf("[ %s ] held with the last one cut: %zu bytes\n", c.name, relay_bytes_held());
        EXPECT_LE(relay_bytes_held(), relay_limits.process_bytes);
        // A cut member that does not answer the close is gone within the
        // handshake time-out.
        const auto cut_at = Clock::now();
        EXPECT_TRUE(last->ended_within(3s));
        EXPECT_LT(Clock::now() - cut_at, 2s);
        for (auto& s : staying) EXPECT_EQ(s->close_code(100ms), std::nullopt) << "cut as well";
        staying.clear();
        EXPECT_TRUE(eventually([&] { return relay_bytes_held() == 0; })) << relay_bytes_held();
    }
}

TEST_F(RelayLimitsTest, ASilentMemberIsClosedAndAListeningOneStays) {
    // Silent: neither a message nor the answer to the server's ping.
    auto silent = raw_peer_on_loopback(server->port());
    ASSERT_TRUE(silent);
    ASSERT_EQ(silent->upgrade("127.0.0.1", "/ws/relay/quiet"), 101u);
    // Stalled: a message begun and left.
    auto stuck = stalled("quiet", 10 * 1024);
    const auto start = Clock::now();
    EXPECT_TRUE(silent->ended_within(3s));
    EXPECT_TRUE(stuck->ended_within(3s));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, relay_limits.idle_timeout / 2);
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(eventually([&] { return relay_bytes_held() == 0; }));

    // A standard client that only listens answers the pings on its own and
    // gets a message sent long after the idle time-out.
    const std::string command = std::string("/usr/bin/python3 ") + VH_OUTSIDE_WS_CLIENT +
                                " listen " + std::to_string(server->port()) + " quiet 2>&1";
    FILE* listener = popen(command.c_str(), "r");
    ASSERT_TRUE(listener);
    char line[4096];
    ASSERT_TRUE(fgets(line, sizeof line, listener));
    EXPECT_STREQ(line, "READY\n");
    ASSERT_TRUE(eventually([&] { return members("quiet") == 1; }));
    std::this_thread::sleep_for(relay_limits.idle_timeout * 3);
    auto speaker = connect("/ws/relay/quiet");
    ASSERT_TRUE(speaker && speaker->send_text("late"));
    ASSERT_TRUE(fgets(line, sizeof line, listener));
    EXPECT_STREQ(line, "MSG b 6c617465\n");
    ASSERT_TRUE(fgets(line, sizeof line, listener));
    EXPECT_STREQ(line, "CLOSED 1000\n");
    pclose(listener);
}

TEST_F(RelayLimitsTest, AMemberIsInItsRoomWhenItsUpgradeIsAnswered) {
    auto a = connect("/ws/relay/at-once");
    ASSERT_TRUE(a);
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        auto b = connect("/ws/relay/at-once");
        ASSERT_TRUE(b);
        EXPECT_EQ(members("at-once"), 2u);
        const std::string text = "at once " + std::to_string(i);
        ASSERT_TRUE(a->send_text(text));
        const auto got = b->read(2s);
        ASSERT_TRUE(got) << "lost: " << b->last_error.message();
        EXPECT_EQ(got->bytes, text);
        b->close();
        ASSERT_TRUE(eventually([&] { return members("at-once") == 1; }));
    }
}

}  // namespace
}  // namespace vh::web_server::test
