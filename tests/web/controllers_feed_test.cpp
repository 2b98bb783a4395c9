// The controller feed: its tick grid on a simulated clock, the command table,
// and over loopback with a Beast client: the handshake's administrator test,
// ticks, commands, and a stalled page that holds up only its own feed.

#include "web/controllers_feed.hpp"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "control_fixture.hpp"

namespace vh::web_server::test {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// ---- the tick grid ----

TEST(TickGrid, OnTimeTicksKeepTheirGridAndLateOnesMoveItPastNow) {
    const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(5);
    struct Step {
        int taken_at_ms;  // when the due tick is taken, from t0
        int next_due_ms;  // when the next one falls due
    };
    // The first tick is due at t0.
    const Step steps[] = {
        {0, 16},       // at once
        {21, 32},      // 5 ms late still counts as on time
        {38, 48},      // 6 ms late: the next point of the grid after now
        {48, 64},      //
        {1070, 1072},  // a stall of about 1 s: one tick, then the grid point after now
        {1072, 1088}, {1120, 1136},  // exactly two periods late: a whole period after now
    };
    TickGrid grid(t0);
    for (const auto& s : steps) {
        SCOPED_TRACE(s.taken_at_ms);
        const auto at = t0 + milliseconds(s.taken_at_ms);
        ASSERT_TRUE(grid.is_due(at));
        grid.take(at);
        EXPECT_EQ(grid.due - t0, milliseconds(s.next_due_ms));
        EXPECT_FALSE(grid.is_due(grid.due - milliseconds(1)));
    }
}

TEST(TickGrid, AStallSendsOneTickAtOnceAndNoBurst) {
    const Clock::time_point t0 = Clock::time_point{} + std::chrono::hours(5);
    TickGrid grid(t0);
    grid.take(t0);
    // Nothing happens for a second; then ticks are taken whenever due.
    Clock::time_point now = t0 + std::chrono::seconds(1);
    int ticks = 0;
    const Clock::time_point end = now + milliseconds(100);
    for (; now < end; now += milliseconds(1)) {
        if (grid.is_due(now)) {
            grid.take(now);
            ++ticks;
        }
    }
    // One at once, then one per 16 ms: 1 + 6 in the 100 ms.
    EXPECT_EQ(ticks, 7);
}

// ---- the commands ----

TEST(FeedCommands, AliasesDefaultsAndClamps) {
    struct Case {
        const char* text;
        std::optional<FeedCommand> command;
    };
    gamepads::ControllerRemapProfile deadzone;
    deadzone.deadzone_pct = 30;
    const Case cases[] = {
        {R"({"type":"rumble"})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","slot":9})", FeedRumble{3, 190, 150, 320}},
        {R"({"type":"rumble","slot":-1})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","slot":-0})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","slot":2.0})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","slot":1e0})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","slot":"2"})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","large":300})", FeedRumble{0, 255, 150, 320}},
        {R"({"type":"rumble","large_motor":40})", FeedRumble{0, 40, 150, 320}},
        {R"({"type":"rumble","large":"x","large_motor":40})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","large":null,"large_motor":40})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","small":1e2,"small_motor":7})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","small_motor":7})", FeedRumble{0, 190, 7, 320}},
        {R"({"type":"rumble","ms":10})", FeedRumble{0, 190, 150, 10}},
        {R"({"type":"rumble","duration_ms":5000})", FeedRumble{0, 190, 150, 5000}},
        {R"({"type":"rumble","ms":2.5,"duration_ms":600})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"rumble","ms":18446744073709551615})",
         FeedRumble{0, 190, 150, 18446744073709551615ull}},
        {R"({"type":"rumble","ms":18446744073709551616})", FeedRumble{0, 190, 150, 320}},
        {R"({"type":"emulation","slot":7,"emulation":1})", FeedEmulation{3, 1}},
        {R"({"type":"emulation","emulation":999})", FeedEmulation{0, 255}},
        {R"({"type":"emulation"})", FeedEmulation{0, 0}},
        {R"({"type":"profile"})", std::nullopt},
        {R"({"type":"profile","profile":{}})", FeedProfile{}},
        {R"({"type":"profile","profile":{"deadzone_pct":30,"x":1}})", FeedProfile{deadzone}},
        {R"({"type":"profile","profile":{"deadzone_pct":300}})", std::nullopt},
        {R"({"type":"profile","profile":null})", std::nullopt},
        {R"({"type":"reset_claims","slot":1})", FeedResetClaims{}},
        {R"({"type":"unplug_host_pads"})", FeedUnplugHostPads{}},
        {R"({"type":"RUMBLE"})", std::nullopt},
        {R"({"type":"rumble "})", std::nullopt},
        {R"({"type":1})", std::nullopt},
        {R"({"slot":1})", std::nullopt},
        {"[1,2]", std::nullopt},
        {"plain text", std::nullopt},
        {R"({"type":"rumble","type":"rumble"})", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_feed_command(c.text), c.command);
    }
}

TEST(FeedTicks, UnixMillisecondsAndNothingBefore1970) {
    using std::chrono::system_clock;
    EXPECT_EQ(
        unix_millis(system_clock::time_point{} + std::chrono::microseconds(1'700'000'000'123'999)),
        1'700'000'000'123u);
    EXPECT_EQ(unix_millis(system_clock::time_point{} - std::chrono::seconds(1)), 0u);
}

// ---- over loopback ----

// A page's end of the feed on a plain blocking socket.
class FeedClient {
  public:
    // Connects and asks for the upgrade; the handshake's status is kept.
    FeedClient(uint16_t port, const std::string& host_header, const std::string& origin = {},
               std::optional<int> receive_buffer = std::nullopt)
        : ws_(io_) {
        auto& socket = ws_.next_layer();
        socket.open(asio::ip::tcp::v4());
        if (receive_buffer)
            socket.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
        socket.connect({asio::ip::make_address("127.0.0.1"), port});
        if (!origin.empty()) {
            ws_.set_option(websocket::stream_base::decorator(
                [origin](websocket::request_type& r) { r.set(http::field::origin, origin); }));
        }
        websocket::response_type response;
        beast::error_code ec;
        ws_.handshake(response, host_header, "/ws/controllers", ec);
        status_ = response.result_int();
        ws_.read_message_max(64 * 1024 * 1024);
    }
    ~FeedClient() {
        beast::error_code ignored;
        ws_.next_layer().close(ignored);
    }
    unsigned status() const { return status_; }
    // The next tick as JSON, or null once the session is over.
    nlohmann::ordered_json tick() {
        beast::flat_buffer buffer;
        beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return nullptr;
        EXPECT_TRUE(ws_.got_text());
        return nlohmann::ordered_json::parse(beast::buffers_to_string(buffer.data()));
    }
    void send(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        ws_.write(asio::buffer(text));
    }
    void close() { ws_.close(websocket::close_code::normal); }
    // Reads ticks until one satisfies `done`; false when the feed ends first
    // or 2000 ticks have gone by.
    template <class F>
    bool tick_until(F done) {
        for (int i = 0; i < 2000; ++i) {
            const auto t = tick();
            if (t.is_null()) return false;
            if (done(t)) return true;
        }
        return false;
    }

  private:
    asio::io_context io_;
    websocket::stream<asio::ip::tcp::socket> ws_;
    unsigned status_ = 0;
};

class FeedTest : public ControlApiTest {
  protected:
    std::unique_ptr<FeedClient> open(std::optional<int> receive_buffer = std::nullopt) {
        auto c =
            std::make_unique<FeedClient>(server->port(), server->authority(), "", receive_buffer);
        EXPECT_EQ(c->status(), 101);
        return c;
    }
};

TEST_F(FeedTest, TheHandshakeIsTheAdministratorsOnly) {
    const std::string port = std::to_string(server->port());
    EXPECT_EQ(FeedClient(server->port(), "127.0.0.2:" + port).status(), 403);
    EXPECT_EQ(FeedClient(server->port(), "192.168.1.20:" + port).status(), 403);
    EXPECT_EQ(FeedClient(server->port(), server->authority(), "http://evil.example").status(), 403);
    EXPECT_EQ(
        FeedClient(server->port(), server->authority(), "http://" + server->authority()).status(),
        101);
    EXPECT_EQ(FeedClient(server->port(), "localhost:" + port).status(), 101);
}

TEST_F(FeedTest, TicksComeAtOnceInTheGenericFormAndKeepComing) {
    engine->telemetry->with(
        [](host::HostTelemetry& t) { t.active_virtual_pad_slots = {"P2: Xbox 360"}; });
    const uint64_t before = unix_millis(std::chrono::system_clock::now());
    auto feed = open();
    const auto first = feed->tick();
    ASSERT_TRUE(first.is_object());
    std::vector<std::string> keys;
    for (const auto& item : first.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"active_vigem_slots", "controllers",
                                              "hidhide_available", "profile", "sdl_db_entries",
                                              "ts_ms", "type", "vigem_ready"}));
    EXPECT_EQ(first["type"], "controllers_tick");
    EXPECT_EQ(first["controllers"], nlohmann::ordered_json::array());
    EXPECT_EQ(first["active_vigem_slots"], (nlohmann::ordered_json{"P2: Xbox 360"}));
    EXPECT_EQ(first["sdl_db_entries"], 3);
    EXPECT_GE(first["ts_ms"].get<uint64_t>(), before);

    uint64_t last = first["ts_ms"];
    for (int i = 0; i < 30; ++i) {
        const auto t = feed->tick();
        ASSERT_TRUE(t.is_object());
        EXPECT_GE(t["ts_ms"].get<uint64_t>(), last);
        last = t["ts_ms"];
    }
    EXPECT_GE(last - first["ts_ms"].get<uint64_t>(), 30u * 16u - 30u)
        << "30 more ticks cannot come faster than the 16 ms grid allows";
}

TEST_F(FeedTest, CommandsActBeforeLaterTicksAndWhatIsNotOneIsIgnored) {
    auto feed = open();
    ASSERT_TRUE(feed->tick().is_object());
    feed->send("plain text");
    feed->send("[1,2]");
    feed->send(R"({"type":"RUMBLE"})");
    feed->send(R"({"type":1})");
    feed->send(R"({"type":"emulation","slot":2,"emulation":1})", /*binary=*/true);
    feed->send(R"({"type":"emulation","slot":7,"emulation":1})");
    ASSERT_TRUE(feed->tick_until([](const auto& t) {
        return t["profile"]["emulation_per_slot"] == nlohmann::ordered_json{0, 0, 0, 1};
    })) << "the binary message is no command; the text one sets slot 3";
    EXPECT_EQ(poller->slot_emulation(), (std::array<uint8_t, 4>{0, 0, 0, 1}));

    feed->send(R"({"type":"profile","profile":{"deadzone_pct":33}})");
    ASSERT_TRUE(feed->tick_until([](const auto& t) { return t["profile"]["deadzone_pct"] == 33; }));
    EXPECT_EQ(poller->slot_emulation(), (std::array<uint8_t, 4>{0, 0, 0, 0}));

    engine->telemetry->with(
        [](host::HostTelemetry& t) { t.active_virtual_pad_slots = {"P1: Xbox 360"}; });
    feed->send(R"({"type":"unplug_host_pads"})");
    ASSERT_TRUE(feed->tick_until([](const auto& t) { return t["active_vigem_slots"].empty(); }));

    feed->close();
    EXPECT_TRUE(feed->tick().is_null()) << "a close ends the session";
}

TEST_F(FeedTest, APageThatStopsReadingStallsOnlyItsOwnFeed) {
    // Big ticks, so that a page that stops reading fills the connection fast.
    gamepads::ControllerRemapProfile big;
    for (int i = 0; i < 2000; ++i)
        big.button_overrides["button_" + std::to_string(i)] = std::string(80, 'x');
    ASSERT_TRUE(poller->save_profile(big));

    // A fixed receive buffer, so the connection holds a known amount; above
    // one loopback segment (64 kB), or the sender would trickle through
    // zero-window probes once the page reads again.
    auto stalled = open(256 * 1024);
    auto reading = open();
    ASSERT_TRUE(stalled->tick().is_object());
    // The stalled page reads nothing while the other one takes 90 ticks:
    // about 1.5 s of 200 kB ticks, far more than the connection holds.
    uint64_t last = 0;
    for (int i = 0; i < 90; ++i) {
        const auto t = reading->tick();
        ASSERT_TRUE(t.is_object());
        EXPECT_GE(t["ts_ms"].get<uint64_t>(), last);
        last = t["ts_ms"];
    }
    // Reading again: what the connection held, then the tick that waited,
    // then ticks on the grid; never the ticks that fell due meanwhile.
    const uint64_t resumed = unix_millis(std::chrono::system_clock::now());
    int fresh_within_100ms = 0;
    uint64_t first_fresh = 0;
    for (int i = 0; i < 200; ++i) {
        const auto t = stalled->tick();
        ASSERT_TRUE(t.is_object());
        const uint64_t ts = t["ts_ms"];
        if (ts < resumed) continue;
        if (first_fresh == 0) first_fresh = ts;
        if (ts - first_fresh > 100) break;
        ++fresh_within_100ms;
    }
    EXPECT_GT(fresh_within_100ms, 0);
    EXPECT_LE(fresh_within_100ms, 12) << "one at once and then the 16 ms grid, not a burst";
}

class PadFeedTest : public FeedTest {
  protected:
    void SetUp() override {
        with_pad = true;
        FeedTest::SetUp();
    }
};

TEST_F(PadFeedTest, RowsRumbleAndClaimResetsThroughTheFeed) {
    auto feed = open();
    const auto first = feed->tick();
    ASSERT_EQ(first["controllers"].size(), 1u);
    EXPECT_EQ(first["controllers"][0]["name"], "Sony PS4 DualShock 4 Controller");

    const auto asked = std::chrono::steady_clock::now();
    feed->send(R"({"type":"rumble","slot":-1,"large":300,"small_motor":7,"ms":10})");
    ASSERT_TRUE(eventually([&] { return rumble->copy().size() >= 2; }));
    const auto writes = rumble->copy();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].large, 255);
    EXPECT_EQ(writes[0].small, 7);
    EXPECT_EQ(writes[1].large, 0);
    EXPECT_GE(writes[1].at - asked, milliseconds(50)) << "10 ms asked, 50 ms the least";
    ASSERT_TRUE(feed->tick().is_object()) << "the session goes on";

    // A pressed button claims the pad; the feed's reset clears the claim.
    auto pressed = ds4_report();
    pressed[5] = 0x28;  // cross, with the hat at rest
    {
        std::lock_guard lock(pad_script->mutex);
        pad_script->reads.push_back(pressed);
    }
    ASSERT_TRUE(feed->tick_until([](const auto& t) {
        return t["controllers"][0]["active_claimed"] == true &&
               t["controllers"][0]["state"]["buttons"] != 0;
    }));
    {
        std::lock_guard lock(pad_script->mutex);
        pad_script->reads.push_back(ds4_report());
    }
    ASSERT_TRUE(feed->tick_until(
        [](const auto& t) { return t["controllers"][0]["state"]["buttons"] == 0; }));
    feed->send(R"({"type":"reset_claims"})");
    EXPECT_TRUE(feed->tick_until(
        [](const auto& t) { return t["controllers"][0]["active_claimed"] == false; }));
}

}  // namespace
}  // namespace vh::web_server::test
