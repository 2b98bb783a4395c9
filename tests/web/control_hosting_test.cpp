// The hosting routes over loopback: refusals in the framework's order, the
// start body's rules, live settings into the stored configuration and the
// video thread's channel, and a real start, retune and stop on the test
// display.

#include <gtest/gtest.h>

#include "control_fixture.hpp"
#include "platform/udp_socket.hpp"
#include "util/channel_mpsc.hpp"

namespace vh::web_server::test {
namespace {

class HostingRoutes : public ControlApiTest {};

// Tests that start hosting for real.
class HostingSession : public ControlApiTest {
  protected:
    void SetUp() override {
        hosts = true;
        ControlApiTest::SetUp();
    }
};

// Every JSON route of the control API, with a body it would accept.
struct JsonRouteCase {
    const char* path;
    std::string valid_body;
};

std::vector<JsonRouteCase> json_routes() {
    return {
        {"/api/host/start", start_body().dump()},
        {"/api/host/live_config", R"({"bitrate_kbps":8000})"},
        {"/api/host/permissions", R"({"gamepad":false,"keyboard":false,"mouse":false})"},
        {"/api/host/kick_peer", R"({"peer_id":7})"},
        {"/api/client/launch_native", R"({"target":"192.168.1.20"})"},
        {"/api/controllers/emulation", R"({"slot":0,"emulation":1})"},
        {"/api/controllers/profile", R"({"deadzone_pct":30})"},
        {"/api/controllers/rumble_test", R"({"slot":0})"},
    };
}

TEST_F(HostingRoutes, BodiesAreJudgedBeforeTheCallerAndRefusalsChangeNothing) {
    const Headers stranger = {{"Host", "192.168.1.20:9790"}};
    const host::HostConfig before = engine->config->copy();
    for (const auto& c : json_routes()) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(post(c.path, "{\"gamepad\":", stranger).status, 400);
        const JsonReply refused = post(c.path, c.valid_body, stranger);
        EXPECT_EQ(refused.status, 403);
        EXPECT_TRUE(refused.body.empty());
        EXPECT_EQ(request("POST", c.path, c.valid_body, {}, "text/plain").status, 415);
        EXPECT_EQ(post(c.path, std::string(3 * 1024 * 1024, ' ')).status, 413);
        EXPECT_EQ(post(c.path, "[1,2", {{"Origin", "http://evil.example"}}).status, 400);
        EXPECT_EQ(post(c.path, c.valid_body, {{"Origin", "http://evil.example"}}).status, 403);
    }
    for (const char* path : {"/api/host/stop", "/api/host/unplug_pads", "/api/host/regenerate_code",
                             "/api/controllers/reset_claims"}) {
        SCOPED_TRACE(path);
        const JsonReply refused = post(path, "", stranger);
        EXPECT_EQ(refused.status, 403);
        EXPECT_TRUE(refused.body.empty());
    }
    EXPECT_EQ(get("/api/controllers", stranger).status, 403);
    EXPECT_FALSE(engine->hosting->load());
    EXPECT_EQ(engine->config->copy(), before);
    EXPECT_EQ(engine->host_code->copy(), "ABCD-EFGH");
    EXPECT_TRUE(rumble->copy().empty());
}

TEST_F(HostingRoutes, StartBodiesThatDoNotFitAreRefusedWith422) {
    const auto without = [](const char* key) {
        auto body = start_body();
        body.erase(key);
        return body;
    };
    const auto with = [](const char* key, nlohmann::ordered_json value) {
        auto body = start_body();
        body[key] = std::move(value);
        return body;
    };
    const std::pair<const char*, nlohmann::ordered_json> cases[] = {
        {"no pin", without("pin")},
        {"pin null", with("pin", nullptr)},
        {"udp_port 70000", with("udp_port", 70000)},
        {"target_fps 60.5", with("target_fps", 60.5)},
        {"a default key null", with("allow_file_share", nullptr)},
        {"a quoted number", with("bitrate_kbps", "4000")},
        {"a negative width", with("target_width", -1)},
        {"a string for the object", "start"},
    };
    for (const auto& [name, body] : cases) {
        SCOPED_TRACE(name);
        const JsonReply r = post("/api/host/start", body.dump());
        EXPECT_EQ(r.status, 422) << r.body;
    }
    // Several missing keys: the first in table order is named.
    auto body = start_body();
    body.erase("display_id");
    body.erase("pin");
    EXPECT_NE(post("/api/host/start", body.dump()).body.find("missing field `display_id`"),
              std::string::npos);
    EXPECT_FALSE(engine->hosting->load());
}

TEST_F(HostingSession, StartTakesTheSevenDefaultsAndTheUntrimmedPinThenStops) {
    auto body = start_body();
    body["pin"] = " 4711 ";
    body["unknown_key"] = {{"anything", true}};
    EXPECT_EQ(post_ok("/api/host/start", body.dump()), (nlohmann::json{{"ok", true}}));
    EXPECT_TRUE(engine->hosting->load());
    const host::HostConfig stored = engine->config->copy();
    EXPECT_TRUE(stored.enable_internet_tunnel == false);  // given
    EXPECT_TRUE(stored.allow_file_share);
    EXPECT_TRUE(stored.allow_guest_gamepad);
    EXPECT_TRUE(stored.allow_guest_keyboard);
    EXPECT_TRUE(stored.allow_guest_mouse);
    EXPECT_FALSE(stored.exclusive_host_input);
    EXPECT_TRUE(stored.allow_clipboard_sync);
    EXPECT_EQ(stored.pin, " 4711 ");
    EXPECT_EQ(stored.target_width, 640u);

    EXPECT_EQ(post_ok("/api/host/stop", ""), (nlohmann::json{{"ok", true}}));
    EXPECT_FALSE(engine->hosting->load());
    EXPECT_FALSE(engine->telemetry->copy().hosting);
}

TEST_F(HostingSession, AStartThatFailsAnswersTheEnginesTextAndLeavesItIdle) {
    auto holder = platform::UdpSocket::bind(platform::UdpAddress::ipv4({0, 0, 0, 0}, 0));
    ASSERT_TRUE(holder) << holder.error();
    const uint16_t taken = (*holder)->local_address()->port;
    auto body = start_body();
    body["udp_port"] = taken;
    const nlohmann::json r = post_ok("/api/host/start", body.dump());
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r.dump().substr(0, 9), "{\"error\":");
    EXPECT_EQ(r["ok"], false);
    EXPECT_EQ(r["error"].get<std::string>().rfind(
                  "Failed binding UDP port " + std::to_string(taken) + ": ", 0),
              0u)
        << r.dump();
    EXPECT_FALSE(engine->hosting->load());
}

TEST_F(HostingSession, AStartWhileHostingRestartsAndLiveSettingsRetuneIt) {
    ASSERT_EQ(post_ok("/api/host/start", start_body().dump())["ok"], true);
    auto second = start_body();
    second["bitrate_kbps"] = 6000;
    second["enable_audio"] = false;
    ASSERT_EQ(post_ok("/api/host/start", second.dump())["ok"], true);
    EXPECT_TRUE(engine->hosting->load());
    EXPECT_EQ(engine->config->copy().bitrate_kbps, 6000u);

    // While hosting the video thread takes the updates; the stored
    // configuration shows the clamped values.
    EXPECT_EQ(post_ok("/api/host/live_config", R"({"bitrate_kbps":500,"target_fps":240})"),
              (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(post_ok("/api/host/live_config", "{}"), (nlohmann::json{{"ok", true}}));
    const host::HostConfig stored = engine->config->copy();
    EXPECT_EQ(stored.bitrate_kbps, 2000u);
    EXPECT_EQ(stored.target_fps, 144u);

    EXPECT_EQ(post_ok("/api/host/stop", ""), (nlohmann::json{{"ok", true}}));
    EXPECT_FALSE(engine->hosting->load());
}

TEST_F(HostingRoutes, StopAndUnplugWhileIdleAreHarmless) {
    EXPECT_EQ(post_ok("/api/host/stop", "anything at all"), (nlohmann::json{{"ok", true}}));
    EXPECT_EQ(request("POST", "/api/host/unplug_pads", "x", {}, "text/plain").body,
              R"({"ok":true})");
    EXPECT_FALSE(engine->hosting->load());
}

// What the video thread would receive: the test holds the channel's far end.
class LiveConfigRoute : public ControlApiTest {
  protected:
    void SetUp() override {
        ControlApiTest::SetUp();
        auto [tx, rx] = make_bounded_channel<protocol::LiveConfigUpdate>(32);
        engine->live_config_tx.set(std::move(tx));
        video_side.emplace(std::move(rx));
    }
    void TearDown() override {
        engine->live_config_tx.set(std::nullopt);
        ControlApiTest::TearDown();
    }
    std::optional<protocol::LiveConfigUpdate> carried() {
        auto got = video_side->try_recv();
        if (got.status != RecvStatus::received) return std::nullopt;
        return *got.value;
    }
    std::optional<Receiver<protocol::LiveConfigUpdate>> video_side;
};

TEST_F(LiveConfigRoute, TheStoreIsClampedWhileTheChannelCarriesTheValueAsSent) {
    struct Case {
        const char* body;
        uint32_t stored_bitrate, stored_fps;
        bool stored_h264;
        std::optional<uint32_t> carried_bitrate, carried_fps;
        std::optional<uint8_t> carried_codec;
    };
    const Case cases[] = {
        {R"({"bitrate_kbps":500})", 2000, 60, true, 500, {}, {}},
        {R"({"bitrate_kbps":250000})", 100000, 60, true, 250000, {}, {}},
        {R"({"target_fps":5})", 100000, 15, true, {}, 5, {}},
        {R"({"target_fps":240})", 100000, 144, true, {}, 240, {}},
        {R"({"codec":2})", 100000, 144, false, {}, {}, 2},
        {R"({"codec":1})", 100000, 144, true, {}, {}, 1},
        {"{}", 100000, 144, true, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(post("/api/host/live_config", c.body).body, R"({"ok":true})");
        const host::HostConfig stored = engine->config->copy();
        EXPECT_EQ(stored.bitrate_kbps, c.stored_bitrate);
        EXPECT_EQ(stored.target_fps, c.stored_fps);
        EXPECT_EQ(stored.prefer_h264, c.stored_h264);
        const auto update = carried();
        ASSERT_TRUE(update) << "an update, an empty one too, reaches the channel";
        EXPECT_EQ(update->bitrate_kbps, c.carried_bitrate);
        EXPECT_EQ(update->target_fps, c.carried_fps);
        EXPECT_EQ(update->codec, c.carried_codec);
        EXPECT_FALSE(update->request_keyframe);
    }
    EXPECT_FALSE(engine->keyframe_requested->load());
}

TEST_F(LiveConfigRoute, AFullChannelLosesTheUpdateButNotTheStoredChange) {
    for (int i = 0; i < 32; ++i) ASSERT_EQ(post("/api/host/live_config", "{}").status, 200);
    EXPECT_EQ(post("/api/host/live_config", R"({"bitrate_kbps":7000})").body, R"({"ok":true})");
    EXPECT_EQ(engine->config->copy().bitrate_kbps, 7000u);
    int drained = 0;
    while (auto u = carried()) {
        EXPECT_FALSE(u->bitrate_kbps) << "the 33rd update was dropped";
        ++drained;
    }
    EXPECT_EQ(drained, 32);
}

TEST_F(HostingRoutes, AKeyframeRequestAloneWhileIdleRaisesTheFlag) {
    const host::HostConfig before = engine->config->copy();
    EXPECT_EQ(post("/api/host/live_config", R"({"request_keyframe":true})").body, R"({"ok":true})");
    EXPECT_TRUE(engine->keyframe_requested->load());
    EXPECT_EQ(engine->config->copy(), before);
    EXPECT_EQ(post("/api/host/live_config", R"({"request_keyframe":null})").status, 422);
    EXPECT_EQ(post("/api/host/live_config", "null").status, 422);
}

}  // namespace
}  // namespace vh::web_server::test
