// The engine's JSON records: what the start route accepts as HostConfig and
// the exact key order of the status snapshot.
#include <gtest/gtest.h>

#include "host/host_records.hpp"

namespace vh::host {
namespace {

const char* kFullConfig =
    R"({"display_id":1,"target_width":1280,"target_height":720,"target_fps":30,)"
    R"("bitrate_kbps":8000,"auto_bitrate":false,"prefer_h264":true,"jpeg_444":true,)"
    R"("enable_audio":false,"enable_internet_tunnel":false,"allow_file_share":false,)"
    R"("allow_guest_gamepad":false,"allow_guest_keyboard":false,"allow_guest_mouse":false,)"
    R"("exclusive_host_input":true,"allow_clipboard_sync":false,"pin":"1234",)"
    R"("http_port":9790,"udp_port":9792,"relay_url":"","relay_room":""})";

json::Value full_config() {
    return *json::parse_strict(kFullConfig);
}

TEST(HostConfigJson, ReadsEveryKeyAndWritesThemBackInOrder) {
    auto config = read_host_config(full_config());
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->display_id, 1u);
    EXPECT_EQ(config->target_fps, 30u);
    EXPECT_TRUE(config->exclusive_host_input);
    EXPECT_EQ(config->pin, "1234");
    json::Writer w;
    write_host_config(w, *config);
    EXPECT_EQ(w.str(), kFullConfig);
}

struct DefaultedKey {
    const char* key;
    bool expected;
};

TEST(HostConfigJson, DefaultedKeysTakeTheirDefaultWhenAbsent) {
    for (const DefaultedKey c : {DefaultedKey{"enable_internet_tunnel", true},
                                 {"allow_file_share", true},
                                 {"allow_guest_gamepad", true},
                                 {"allow_guest_keyboard", true},
                                 {"allow_guest_mouse", true},
                                 {"exclusive_host_input", false},
                                 {"allow_clipboard_sync", true}}) {
        json::Value v = full_config();
        v.erase(c.key);
        // The fixture holds the opposite of every default, so only the default can show.
        auto config = read_host_config(v);
        ASSERT_TRUE(config) << c.key << ": " << config.error();
        json::Writer w;
        write_host_config(w, *config);
        const auto back = *json::parse_strict(w.str());
        EXPECT_EQ(back[c.key].get<bool>(), c.expected) << c.key;
    }
}

TEST(HostConfigJson, EachRequiredKeyMissingRefusesTheWholeObject) {
    for (const char* key :
         {"display_id", "target_width", "target_height", "target_fps", "bitrate_kbps",
          "auto_bitrate", "prefer_h264", "jpeg_444", "enable_audio", "pin", "http_port", "udp_port",
          "relay_url", "relay_room"}) {
        json::Value v = full_config();
        v.erase(key);
        auto config = read_host_config(v);
        ASSERT_FALSE(config) << key;
        EXPECT_EQ(config.error(), std::string("missing field `") + key + "`");
    }
}

struct BadValue {
    const char* key;
    const char* json_value;
    const char* error;
};

TEST(HostConfigJson, WrongTypesAndNullsAreRefused) {
    for (const BadValue c : {
             BadValue{"display_id", "-1", "invalid value: integer `-1`, expected u64"},
             {"target_fps", "60.0", "invalid type: floating point `60.0`, expected u32"},
             {"http_port", "70000", "invalid value: integer `70000`, expected u16"},
             {"pin", "1234", "invalid type: integer `1234`, expected a string"},
             {"allow_file_share", "null", "invalid type: null, expected a boolean"},
             {"exclusive_host_input", "\"yes\"",
              "invalid type: string \"yes\", expected a boolean"},
             {"relay_room", "null", "invalid type: null, expected a string"},
         }) {
        json::Value v = full_config();
        v[c.key] = *json::parse_strict(c.json_value);
        auto config = read_host_config(v);
        ASSERT_FALSE(config) << c.key;
        EXPECT_EQ(config.error(), c.error) << c.key;
    }
}

TEST(HostConfigJson, UnknownKeysAreIgnoredAndNonObjectsNameTheType) {
    json::Value v = full_config();
    v["future_setting"] = 7;
    EXPECT_TRUE(read_host_config(v));
    auto refused = parse_host_config("42");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("struct HostConfig"), std::string::npos) << refused.error();
}

TEST(SessionPin, BlankPinsAreNoPin) {
    HostConfig c;
    c.pin = " \t\u3000 ";
    EXPECT_EQ(session_pin(c), "");
    c.pin = " 4711 ";
    EXPECT_EQ(session_pin(c), "4711");
}

TEST(HostTelemetryJson, WritesTheTwentySixKeysInOrder) {
    HostTelemetry t;
    t.fps = 59.5f;
    t.encode_ms = 0.1f;
    t.capture_ms = std::numeric_limits<float>::quiet_NaN();
    t.active_peers.push_back({4, "WS+LAN-UDP", 3.0f, {0, 2}, true, false, true});
    json::Writer w;
    write_host_telemetry(w, t);
    EXPECT_EQ(w.str(),
              R"({"hosting":false,"encoder_name":"","capture_backend":"","width":0,"height":0,)"
              R"("fps":59.5,"encode_ms":0.1,"capture_ms":null,"bitrate_kbps":0,"udp_clients":0,)"
              R"("ws_clients":0,"frames_sent":0,"audio_packets_sent":0,"active_virtual_pads":[],)"
              R"("local_ips":[],"vpn_ips":[],"stun_public_addr":null,"tunnel_available":false,)"
              R"("tunnel_status":"off","vell_code":"","short_code":"","optim_summary":"",)"
              R"("internet_url":"","tunnel_error":"","active_vigem_slots":[],)"
              R"("active_peers":[{"peer_id":4,"transport":"WS+LAN-UDP","rtt_ms":3,)"
              R"("pad_slots":[0,2],"allow_gamepad":true,"allow_keyboard":false,)"
              R"("allow_mouse":true}]})");
}

TEST(OptimSummary, NamesOnlyWhatTookEffect) {
    EXPECT_EQ(optim_summary_text({true, true, true, true}),
              "Anti-EcoQoS · Nice -10 media threads · GPU +7 · Auto-Bitrate");
    EXPECT_EQ(optim_summary_text({.media_thread_boost = false, .auto_bitrate = true}),
              "Auto-Bitrate");
    EXPECT_EQ(optim_summary_text({}), "—");
}

}  // namespace
}  // namespace vh::host
