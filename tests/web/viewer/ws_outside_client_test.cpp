// A client nobody here wrote, Debian's python3-websockets, against our
// server: it joins a viewer session with the PIN and a relay room, gets the
// same bytes as our own client, and its pings, fragmented messages and
// closing handshake are handled.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "host/host_engine.hpp"
#include "viewer_fixture.hpp"
#include "web/ws_relay.hpp"

namespace vh::web_server::test {
namespace {

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that a byte above 0x7F cannot become a negative index into
    // the digits.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// How the outside client shows a message it received.
std::string shown(const WsMessage& m) {
    // A text message "hi" becomes "MSG t 6869", the form the script's lines are compared with.
    return std::string(m.text ? "MSG t " : "MSG b ") + hex(m.bytes);
}

// The script's lines, one at a time; it ends itself within a minute.
class OutsideClient {
  public:
    // Returns once the script is started, not once it has connected; tests wait for its READY
    // line. The shell sees the arguments unquoted, so each must be a single plain word. Errors
    // join the same pipe and turn up as unexpected lines.
    OutsideClient(const std::string& mode, uint16_t port, const std::string& arg) {
        const std::string command = std::string("/usr/bin/python3 ") + VH_OUTSIDE_WS_CLIENT + " " +
                                    mode + " " + std::to_string(port) + " " + arg + " 2>&1";
        pipe_ = popen(command.c_str(), "r");
    }
    ~OutsideClient() {
        // pclose waits for the script to exit, so the destructor can block until then.
        if (pipe_) pclose(pipe_);
    }
    // Blocks until the script prints a line or ends. The buffer has room for a 3000-byte frame,
    // which takes over 6000 hex digits. After the end, a fixed text makes the comparison fail with
    // a readable value.
    std::string line() {
        char buffer[1 << 16];
        if (!pipe_ || !fgets(buffer, sizeof buffer, pipe_)) return "(no more output)";
        std::string text(buffer);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text;
    }

  private:
    FILE* pipe_ = nullptr;
};

TEST_F(ViewerServerTest, AnOutsideViewerGetsTheSameBytesAsOurs) {
    set_pin("1234");
    auto shape = std::make_shared<host::CursorShapePacket>();
    shape->width = shape->height = 1;
    shape->bgra = {9, 8, 7, 6};
    shape->state = host::kCursorStateShape;
    // Set before either viewer connects, so both start from the same cursor.
    engine->current_cursor->set(shape);

    auto ours = connect("/ws/stream?pin=1234");
    ASSERT_TRUE(ours);
    std::vector<std::string> our_start;
    // Taking both start messages here leaves media as the next thing our client reads.
    for (int i = 0; i < 2; ++i) our_start.push_back(shown(*ours->read()));

    OutsideClient outside("stream", server->port(), "1234");
    for (const std::string& expected : our_start) EXPECT_EQ(outside.line(), expected);
    ASSERT_EQ(outside.line(), "READY");
    // Both sessions must be counted before anything is published, or one could miss a broadcast
    // the other gets.
    ASSERT_TRUE(eventually([&] { return engine->ws_clients->load() == 2; }));

    auto key = std::make_shared<protocol::EncodedVideoFrame>();
    key->frame_id = 1;
    key->is_keyframe = true;
    key->width = 640;
    key->height = 360;
    key->timestamp_us = 1767000000000000ull;
    key->data.assign(3000, 0x42);
    engine->video_tx.send(key);
    engine->audio_tx.send(
        std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>(20, 3)));
    // The rumble names no target, so both viewers get it.
    engine->rumble_tx.send(host::WsTargetedRumble{std::nullopt, 0, 255, 128});
    // Each session takes its sources in its own time: compare the sets.
    std::multiset<std::string> our_media, their_media;
    // Three broadcasts with one message each make three reads on either side.
    for (int i = 0; i < 3; ++i) {
        our_media.insert(shown(*ours->read()));
        their_media.insert(outside.line());
    }
    EXPECT_EQ(their_media, our_media);

    EXPECT_EQ(outside.line(), "PONG");
    EXPECT_EQ(outside.line(), "MSG b 04010203");  // the fragmented echo, whole
    EXPECT_EQ(outside.line(), "CLOSED 1000");
    // Our own viewer stays, so the count falls to one, not to zero.
    EXPECT_TRUE(eventually([&] { return engine->ws_clients->load() == 1; }));
}

TEST_F(ViewerServerTest, AnOutsideMemberOfARelayRoom) {
    // Looks the room up with find, so that asking about an absent room gives 0 and does not create
    // it.
    const auto members = [&] {
        return state->relay_rooms->with([](auto& rooms) -> std::size_t {
            const auto it = rooms.find("outside");
            return it == rooms.end() ? 0 : it->second.messages.receiver_count();
        });
    };
    auto a = connect("/ws/relay/outside");
    auto b = connect("/ws/relay/outside");
    ASSERT_TRUE(eventually([&] { return members() == 2; }));
    OutsideClient outside("relay", server->port(), "outside");
    ASSERT_EQ(outside.line(), "READY");
    ASSERT_TRUE(eventually([&] { return members() == 3; }));

    // The length is given because the first byte is zero: a plain C string would end there and
    // send nothing.
    ASSERT_TRUE(a->send_binary(std::string("\x00hello", 6)));
    const auto ours = b->read();
    ASSERT_TRUE(ours);
    EXPECT_EQ(outside.line(), shown(*ours));
    EXPECT_EQ(outside.line(), "PONG");
    // Both of our members get what the outside one sent, in order: the fragments as one binary
    // message, then three bytes. For a, this also shows that its own message did not come back.
    for (auto* member : {a.get(), b.get()}) {
        const auto fragmented = member->read();
        ASSERT_TRUE(fragmented);
        EXPECT_FALSE(fragmented->text);
        EXPECT_EQ(fragmented->bytes, "fragmented");
        EXPECT_EQ(member->read()->bytes, std::string("\x00\x01\x02", 3));
    }
    EXPECT_EQ(outside.line(), "CLOSED 1000");
    EXPECT_TRUE(eventually([&] { return members() == 2; }));
}

}  // namespace
}  // namespace vh::web_server::test
