// The live settings' mirror into the stored configuration: clamps, the codec
// rule, the fields that change nothing stored.

#include "web/live_config_sync.hpp"

#include <gtest/gtest.h>

namespace vh::web_server {
namespace {

using protocol::LiveConfigUpdate;

// One row of the mirror table. The expected function gets a fresh stored_start() and returns it
// edited, so a row compares the whole configuration and also fails when an update touches a field
// it should leave alone.
struct MirrorCase {
    const char* name;
    const char* update;  // JSON text of the update
    host::HostConfig (*expected)(host::HostConfig);
};

// The starting values lie strictly inside the limits and differ from every clamped result in the
// table, so both a clamp and a wrongly ignored update show up.
host::HostConfig stored_start() {
    host::HostConfig c;
    c.bitrate_kbps = 25000;
    c.target_fps = 60;
    c.prefer_h264 = true;
    c.jpeg_444 = false;
    c.display_id = 0;
    return c;
}

TEST(LiveConfigSync, EachFieldAsTheTableSays) {
    // Together the rows fix the limits at 2000 to 100000 kbps and 15 to 144 fps: 500 is raised to
    // 2000, 2001 stays, 250000 drops to 100000. Each expected function assigns one field and then
    // returns c through the comma operator.
    const MirrorCase cases[] = {
        {"bitrate below", R"({"bitrate_kbps":500})",
         [](host::HostConfig c) { return c.bitrate_kbps = 2000, c; }},
        {"bitrate floor", R"({"bitrate_kbps":2000})",
         [](host::HostConfig c) { return c.bitrate_kbps = 2000, c; }},
        {"bitrate inside", R"({"bitrate_kbps":2001})",
         [](host::HostConfig c) { return c.bitrate_kbps = 2001, c; }},
        {"bitrate ceiling", R"({"bitrate_kbps":100000})",
         [](host::HostConfig c) { return c.bitrate_kbps = 100000, c; }},
        {"bitrate above", R"({"bitrate_kbps":250000})",
         [](host::HostConfig c) { return c.bitrate_kbps = 100000, c; }},
        {"bitrate u32 max", R"({"bitrate_kbps":4294967295})",
         [](host::HostConfig c) { return c.bitrate_kbps = 100000, c; }},
        {"fps below", R"({"target_fps":5})",
         [](host::HostConfig c) { return c.target_fps = 15, c; }},
        {"fps zero", R"({"target_fps":0})",
         [](host::HostConfig c) { return c.target_fps = 15, c; }},
        {"fps above", R"({"target_fps":240})",
         [](host::HostConfig c) { return c.target_fps = 144, c; }},
        {"fps inside", R"({"target_fps":90})",
         [](host::HostConfig c) { return c.target_fps = 90, c; }},
        {"codec jpeg", R"({"codec":2})",
         [](host::HostConfig c) { return c.prefer_h264 = false, c; }},
        {"codec zero", R"({"codec":0})",
         [](host::HostConfig c) { return c.prefer_h264 = false, c; }},
        {"codec h264", R"({"codec":1})", [](host::HostConfig c) { return c; }},
        {"jpeg 444", R"({"jpeg_444":true})",
         [](host::HostConfig c) { return c.jpeg_444 = true, c; }},
        {"display unchecked", R"({"display_id":18446744073709551615})",
         [](host::HostConfig c) { return c.display_id = UINT64_MAX, c; }},
        {"emulation only forwarded", R"({"target_emulation":1})",
         [](host::HostConfig c) { return c; }},
        {"keyframe only raised", R"({"request_keyframe":true})",
         [](host::HostConfig c) { return c; }},
        {"nulls are absent", R"({"bitrate_kbps":null,"target_fps":null,"codec":null})",
         [](host::HostConfig c) { return c; }},
        {"empty", "{}", [](host::HostConfig c) { return c; }},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto update = protocol::parse_live_config_update(std::string_view(tc.update));
        // A row whose text does not parse ends the whole test here, since reading the update
        // behind a failed result would be invalid.
        ASSERT_TRUE(update) << update.error();
        host::HostConfig config = stored_start();
        apply_live_update(config, *update);
        EXPECT_EQ(config, tc.expected(stored_start()));
    }
}

// The table starts with H.264 already preferred, so its row for codec 1 cannot tell setting the
// flag from leaving it alone. Starting from false makes the change visible.
TEST(LiveConfigSync, CodecOneTurnsH264BackOn) {
    host::HostConfig config = stored_start();
    config.prefer_h264 = false;
    LiveConfigUpdate update;
    update.codec = 1;
    apply_live_update(config, update);
    EXPECT_TRUE(config.prefer_h264);
}

// The same clamps through the engine's own configuration: 500 kbps must be stored as 2000 and 240
// fps as 144. The checks read a copy, so both values come from one snapshot.
TEST(LiveConfigSync, EngineConfigurationChangesUnderItsLock) {
    auto engine = host::HostEngine::create();
    LiveConfigUpdate update;
    update.bitrate_kbps = 500;
    update.target_fps = 240;
    sync_host_config_from_live_update(*engine, update);
    const host::HostConfig stored = engine->config->copy();
    EXPECT_EQ(stored.bitrate_kbps, 2000u);
    EXPECT_EQ(stored.target_fps, 144u);
}

}  // namespace
}  // namespace vh::web_server
