// The page, icon, guest-information and status routes on a real host engine
// (not hosting), a real pad poller with no pads, and this machine's folders
// redirected into a temp folder.

#include "web/status_routes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "files/file_ids.hpp"
#include "reach/http_request.hpp"
#include "reach/temp_dir.hpp"
#include "running_server.hpp"
#include "util/endpoints.hpp"
#include "util/env_guard.hpp"
#include "web/control_center_page.hpp"
#include "web/web_server.hpp"

namespace vh::web_server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) out.push_back(item.key());
    return out;
}

capture::DisplayInfo display(size_t id, int32_t left, uint32_t width) {
    capture::DisplayInfo d;
    d.id = id;
    d.output_index = static_cast<uint32_t>(id);
    d.gpu_name = "Xvfb";
    d.monitor_name = "screen-" + std::to_string(id);
    d.left = left;
    d.width = width;
    d.height = 1080;
    d.is_primary = left == 0;
    return d;
}

class WebStateTest : public ::testing::Test {
  protected:
    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
    std::atomic<int> enumerations{0};
    std::vector<capture::DisplayInfo> displays{display(0, 0, 1920), display(1, -1280, 1280)};
    Clock::time_point now = Clock::time_point{} + 1000h;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    std::shared_ptr<host::HostEngine> engine;
    std::shared_ptr<AppState> state;

    void SetUp() override {
        env.set("APPDATA", (tmp.path() / "roaming").string());
        env.set("LOCALAPPDATA", (tmp.path() / "local").string());
        env.set("USERPROFILE", (tmp.path() / "home").string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        env.unset("XDG_DOWNLOAD_DIR");
        env.set("COMPUTERNAME", "MAY-CHU-TEST");

        host::HostEngineSetup setup;
        // No virtual-pad bus on these machines, and none is wanted here.
        setup.connect_pool = [](virtual_pads::RumbleSender)
            -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
            return fail("ViGEmBus driver not found");
        };
        engine = host::HostEngine::create(std::move(setup));

        gamepads::PollerOptions o;
        const fs::path profile_path =
            tmp.path() / "local" / "VellHarbor" / "controller_profiles.json";
        o.profile_path = [profile_path] { return profile_path; };
        o.mapping_db = [] { return gamepads::MappingDb{"a,b\nc,d\n", 2}; };
        o.scan = [] { return gamepads::HidScanResult{}; };
        o.use_game_controller_library = false;
        poller = gamepads::UniversalGamepadPoller::start(std::move(o));

        AppStateSetup s;
        s.enumerate_displays = [this] {
            ++enumerations;
            return displays;
        };
        s.clock = [this] { return now; };
        state = AppState::create(engine, poller, make_empty_lan_host_list(), std::move(s));
    }
    void TearDown() override {
        if (poller) poller->stop_and_wait();
    }
    nlohmann::ordered_json status() { return nlohmann::ordered_json::parse(status_json(*state)); }
    nlohmann::ordered_json guest() {
        return nlohmann::ordered_json::parse(guest_info_json(*state));
    }
};

TEST_F(WebStateTest, StatusKeysComeInTableAndDeclaredOrder) {
    engine->telemetry->with([](host::HostTelemetry& t) {
        t.fps = 59.5f;
        t.encode_ms = std::nanf("");
        t.capture_ms = 0.1f;
        t.active_peers.push_back({7, "WS", 12.5f, {0, 2}, true, false, true});
    });
    state->lan_hosts->with([](auto& list) {
        list.push_back({"PHONG-KHACH", "192.168.1.9", 9790, 9792, "Intel", 1920, 1080, true,
                        "ABCD-EFGH", "2.3.0", 1700000000000});
    });
    gamepads::ControllerRemapProfile profile;
    profile.button_overrides = {{"A", "B"}};
    profile.emulation_per_slot = {0, 1, 0, 1};
    ASSERT_TRUE(poller->save_profile(profile));

    const std::string text = status_json(*state);
    const auto s = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(keys_of(s), (std::vector<std::string>{
                              "version", "hostname", "displays", "host_config", "telemetry",
                              "discovered_hosts", "controllers", "profile", "sdl_db_entries",
                              "vigem_ready", "hidhide_available", "shared_dir",
                              "hosted_files_count", "auto_update_on_startup", "cloud_update_url"}));
    EXPECT_EQ(s["version"], "2.3.0");
    EXPECT_EQ(s["hostname"], "MAY-CHU-TEST");

    ASSERT_EQ(s["displays"].size(), 2u);
    EXPECT_EQ(
        keys_of(s["displays"][1]),
        (std::vector<std::string>{"id", "adapter_index", "output_index", "gpu_name", "vendor_id",
                                  "monitor_name", "left", "top", "width", "height", "is_primary"}));
    EXPECT_EQ(s["displays"][1]["left"], -1280);

    EXPECT_EQ(keys_of(s["host_config"]), (std::vector<std::string>{"display_id",
                                                                   "target_width",
                                                                   "target_height",
                                                                   "target_fps",
                                                                   "bitrate_kbps",
                                                                   "auto_bitrate",
                                                                   "prefer_h264",
                                                                   "jpeg_444",
                                                                   "enable_audio",
                                                                   "enable_internet_tunnel",
                                                                   "allow_file_share",
                                                                   "allow_guest_gamepad",
                                                                   "allow_guest_keyboard",
                                                                   "allow_guest_mouse",
                                                                   "exclusive_host_input",
                                                                   "allow_clipboard_sync",
                                                                   "pin",
                                                                   "http_port",
                                                                   "udp_port",
                                                                   "relay_url",
                                                                   "relay_room"}));
    EXPECT_EQ(keys_of(s["telemetry"]), (std::vector<std::string>{"hosting",
                                                                 "encoder_name",
                                                                 "capture_backend",
                                                                 "width",
                                                                 "height",
                                                                 "fps",
                                                                 "encode_ms",
                                                                 "capture_ms",
                                                                 "bitrate_kbps",
                                                                 "udp_clients",
                                                                 "ws_clients",
                                                                 "frames_sent",
                                                                 "audio_packets_sent",
                                                                 "active_virtual_pads",
                                                                 "local_ips",
                                                                 "vpn_ips",
                                                                 "stun_public_addr",
                                                                 "tunnel_available",
                                                                 "tunnel_status",
                                                                 "vell_code",
                                                                 "short_code",
                                                                 "optim_summary",
                                                                 "internet_url",
                                                                 "tunnel_error",
                                                                 "active_vigem_slots",
                                                                 "active_peers"}));
    EXPECT_EQ(keys_of(s["telemetry"]["active_peers"][0]),
              (std::vector<std::string>{"peer_id", "transport", "rtt_ms", "pad_slots",
                                        "allow_gamepad", "allow_keyboard", "allow_mouse"}));
    EXPECT_EQ(keys_of(s["discovered_hosts"][0]),
              (std::vector<std::string>{"hostname", "ip", "http_port", "udp_port", "gpu_name",
                                        "width", "height", "pin_required", "vell_code", "version",
                                        "last_seen_ms"}));
    EXPECT_EQ(keys_of(s["profile"]),
              (std::vector<std::string>{"swap_ab", "swap_xy", "deadzone_pct", "target_emulation",
                                        "button_overrides", "outer_threshold_pct", "response_curve",
                                        "prefer_raw_hid", "emulation_per_slot",
                                        "allow_background_input"}));
    EXPECT_EQ(s["profile"]["button_overrides"]["A"], "B");
    EXPECT_EQ(s["profile"]["emulation_per_slot"], nlohmann::ordered_json({0, 1, 0, 1}));
    EXPECT_TRUE(s["controllers"].empty());  // no pads on this machine

    // Shortest single-precision figures, non-finite as null.
    EXPECT_NE(text.find("\"fps\":59.5,"), std::string::npos);
    EXPECT_NE(text.find("\"encode_ms\":null,"), std::string::npos);
    EXPECT_NE(text.find("\"capture_ms\":0.1,"), std::string::npos);
    EXPECT_NE(text.find("\"rtt_ms\":12.5,"), std::string::npos);
    EXPECT_TRUE(s["telemetry"]["stun_public_addr"].is_null());

    EXPECT_EQ(s["sdl_db_entries"], 2);
    EXPECT_EQ(s["vigem_ready"], false);
    EXPECT_EQ(s["hidhide_available"], false);
    EXPECT_EQ(s["shared_dir"], (tmp.path() / "home" / "Downloads" / "VellHarbor_Files").string());
    EXPECT_EQ(s["hosted_files_count"], 0);
    EXPECT_EQ(s["auto_update_on_startup"], true);
    EXPECT_EQ(s["cloud_update_url"], vh::public_endpoints().update.base_url());
}

TEST_F(WebStateTest, IdleHostStatus) {
    const auto s = status();
    EXPECT_EQ(s["telemetry"]["hosting"], false);
    EXPECT_TRUE(s["telemetry"]["active_peers"].empty());
    EXPECT_TRUE(s["telemetry"]["stun_public_addr"].is_null());
    EXPECT_TRUE(s["discovered_hosts"].empty());
    const auto g = guest();
    EXPECT_EQ(g["hosting"], false);
}

TEST_F(WebStateTest, GuestKeysAreSortedAndCarryNoSecret) {
    engine->config->with([](host::HostConfig& c) {
        c.pin = "S3CRET";
        c.allow_file_share = false;
    });
    engine->telemetry->with([](host::HostTelemetry& t) {
        t.vell_code = "ABCD-EFGH#S3CRET";
        t.short_code = "ABCD-EFGH";
        t.local_ips = {"192.168.1.20"};
        t.vpn_ips = {"Tailscale P2P · 100.64.0.7"};
        t.internet_url = "https://quiet-cat.example.com";
        t.width = 2560;
    });
    const std::string text = guest_info_json(*state);
    const auto g = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(keys_of(g),
              (std::vector<std::string>{"allow_file_share", "capture_backend", "cloud_setup_url",
                                        "cursor_sync", "display_count", "encoder", "height",
                                        "hosting", "hostname", "optim_summary", "p2p_udp",
                                        "pin_required", "short_code", "version", "width"}));
    EXPECT_EQ(g["pin_required"], true);
    EXPECT_EQ(g["allow_file_share"], false);
    EXPECT_EQ(g["short_code"], "ABCD-EFGH");
    EXPECT_EQ(g["display_count"], 2);
    EXPECT_EQ(g["width"], 2560);
    EXPECT_EQ(g["cursor_sync"], true);
    EXPECT_EQ(g["p2p_udp"], true);
    EXPECT_EQ(g["hostname"], "MAY-CHU-TEST");
    EXPECT_EQ(g["cloud_setup_url"], vh::public_endpoints().update.base_url() + "/setup");
    for (const char* secret : {"S3CRET", "192.168.1.20", "100.64.0.7", "quiet-cat"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST_F(WebStateTest, PinRequiredCountsThePinAsStored) {
    const std::pair<std::string, bool> cases[] = {{"", false}, {"   ", true}, {"1234", true}};
    for (const auto& [pin, required] : cases) {
        engine->config->with([&](host::HostConfig& c) { c.pin = pin; });
        EXPECT_EQ(guest()["pin_required"], required) << "'" << pin << "'";
    }
}

TEST_F(WebStateTest, NoDisplayCountsAsOne) {
    displays.clear();
    EXPECT_EQ(guest()["display_count"], 1);
    EXPECT_TRUE(status()["displays"].empty());
}

TEST_F(WebStateTest, DisplaysAreEnumeratedOncePerFiveSeconds) {
    EXPECT_EQ(state->get_displays_cached().size(), 2u);
    EXPECT_EQ(enumerations.load(), 1);
    now += 4999ms;
    status();
    guest();
    EXPECT_EQ(enumerations.load(), 1);
    now += 1ms;
    displays.pop_back();
    EXPECT_EQ(state->get_displays_cached().size(), 1u);
    EXPECT_EQ(enumerations.load(), 2);
    // A fill time in the future (a clock that went back) counts as age 0.
    now -= 1h;
    state->get_displays_cached();
    EXPECT_EQ(enumerations.load(), 2);
    now += 1h + 5s;
    state->get_displays_cached();
    EXPECT_EQ(enumerations.load(), 3);
}

TEST_F(WebStateTest, AStagedFileDeletedFromDiskLeavesTheCount) {
    const fs::path staged = tmp.path() / "elsewhere.txt";
    std::ofstream(staged) << "offered";
    state->files->staged.with([&](auto& list) {
        list.push_back({file_share::stable_file_id("stg", staged.string()), staged});
    });
    std::ofstream(state->files->shared_dir / "received.bin") << "r";
    EXPECT_EQ(status()["hosted_files_count"], 2);
    fs::remove(staged);
    EXPECT_EQ(status()["hosted_files_count"], 1);
    EXPECT_TRUE(state->files->staged.copy().empty());
}

TEST_F(WebStateTest, UpdatePreferenceIsReadEachTime) {
    fs::create_directories(tmp.path() / "roaming" / "VellHarbor");
    std::ofstream(tmp.path() / "roaming" / "VellHarbor" / "updater_prefs.json")
        << "{\n  \"auto_update_on_startup\": false\n}";
    EXPECT_EQ(status()["auto_update_on_startup"], false);
}

TEST_F(WebStateTest, StateStartsEmptyAndSurvivesAnUncreatableFolder) {
    EXPECT_EQ(state->relay_peer_counter->load(), 1u);
    EXPECT_TRUE(state->relay_rooms->copy().empty());
    EXPECT_TRUE(state->display_cache.copy() == std::nullopt);
    EXPECT_EQ(state->files->next_transfer_id.load(), 1u);
    EXPECT_TRUE(fs::is_directory(state->files->shared_dir));

    std::ofstream(tmp.path() / "blocker") << "a file where Downloads should be";
    env.set("XDG_DOWNLOAD_DIR", (tmp.path() / "blocker").string());
    const auto other = AppState::create(engine, poller, nullptr);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->files->shared_dir, tmp.path() / "blocker" / "VellHarbor_Files");
    EXPECT_FALSE(fs::exists(other->files->shared_dir));
    EXPECT_TRUE(other->lan_hosts);
}

// ---- over loopback ----

class WebRoutesTest : public WebStateTest {
  protected:
    std::unique_ptr<test::RunningServer> server;
    void SetUp() override {
        WebStateTest::SetUp();
        server = std::make_unique<test::RunningServer>(build_router(state));
    }
    void TearDown() override {
        server.reset();
        WebStateTest::TearDown();
    }
    shortcode::HttpResponse get(const std::string& path,
                                std::vector<std::pair<std::string, std::string>> headers = {},
                                const std::string& host = "127.0.0.1", uint16_t port = 0) {
        shortcode::HttpRequest r;
        r.host = host;
        r.port = port ? port : server->port();
        r.path = path;
        r.headers = std::move(headers);
        r.timeout_ms = 10000;
        auto got = shortcode::http_request_bytes(r);
        EXPECT_TRUE(got) << got.error();
        return got ? *got : shortcode::HttpResponse{};
    }
    std::string head_of(const std::string& line) {
        return line + "\r\nHost: " + server->authority() + "\r\n\r\n";
    }
};

TEST_F(WebRoutesTest, StatusIsTheAdministratorsGuestInfoAnyones) {
    auto r = get("/api/status");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(nlohmann::ordered_json::parse(r.body).begin().key(), "version");

    const std::string port = std::to_string(server->port());
    const std::vector<std::pair<std::string, std::string>> refused[] = {
        {{"X-Forwarded-For", "127.0.0.1"}},       {{"Host", "localhost.example:" + port}},
        {{"Origin", "http://evil.example"}},      {{"Origin", "null"}},
        {{"Origin", "http://localhost:" + port}},
    };
    for (const auto& headers : refused) {
        r = get("/api/status", headers);
        EXPECT_EQ(r.status, 403) << headers[0].first << ": " << headers[0].second;
        EXPECT_TRUE(r.body.empty());
    }
    r = get("/api/status", {{"Origin", "http://127.0.0.1:" + port}});
    EXPECT_EQ(r.status, 200);

    // From another loopback address, as a LAN caller would, the Host is not
    // the administrator's.
    test::RunningServer other(build_router(state), "127.0.0.2:0");
    r = get("/api/status", {}, "127.0.0.2", other.port());
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(r.body.empty());
    r = get("/api/guest_info", {}, "127.0.0.2", other.port());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(nlohmann::ordered_json::parse(r.body).begin().key(), "allow_file_share");
}

TEST_F(WebRoutesTest, ARequestThroughALocalProxyIsNotTheAdministrators) {
    // A proxy or tunnel on this machine reaches the server from loopback with
    // the administrator's Host; its own header gives it away.
    const char* proxy_headers[] = {
        "Forwarded",        "Via",       "X-Forwarded-For",
        "X-Forwarded-Host", "X-Real-IP", "X-Client-IP",
        "True-Client-IP",   "Client-IP", "X-Cluster-Client-IP",
        "CF-Connecting-IP", "CF-Ray",    "Fastly-Client-IP",
    };
    const std::vector<std::pair<std::string, std::string>> upgrade = {
        {"Connection", "Upgrade"},
        {"Upgrade", "websocket"},
        {"Sec-WebSocket-Version", "13"},
        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
    for (const char* name : proxy_headers) {
        EXPECT_EQ(get("/api/status", {{name, "192.0.2.60"}}).status, 403) << name;
        auto feed = upgrade;
        feed.emplace_back(name, "192.0.2.60");
        EXPECT_EQ(get("/ws/controllers", feed).status, 403) << name;
    }
    EXPECT_EQ(get("/api/status").status, 200);
}

TEST_F(WebRoutesTest, PageAndIcon) {
    test::RawConnection c("127.0.0.1", server->port());
    const auto page = c.exchange(head_of("GET / HTTP/1.1"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->header(http::field::content_type), "text/html; charset=utf-8");
    EXPECT_EQ(page->header(http::field::content_length),
              std::to_string(control_center_page().size()));
    EXPECT_EQ(page->body, control_center_page());

    const auto head = c.exchange(head_of("HEAD / HTTP/1.1"), /*head_request=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->header(http::field::content_type), "text/html; charset=utf-8");
    EXPECT_EQ(head->header(http::field::content_length),
              std::to_string(control_center_page().size()));

    // Had HEAD carried a body, this answer would not parse.
    const auto icon = c.exchange(head_of("GET /favicon.ico?v=2 HTTP/1.1"));
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->status, 204u);
    EXPECT_TRUE(icon->body.empty());
    EXPECT_FALSE(icon->has_header(http::field::content_type));

    const auto again = c.exchange(head_of("GET /?x=1 HTTP/1.1"));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, page->body);

    const auto guest_head = c.exchange(head_of("HEAD /api/guest_info HTTP/1.1"), true);
    ASSERT_TRUE(guest_head);
    EXPECT_EQ(guest_head->header(http::field::content_type), "application/json");
    EXPECT_NE(guest_head->header(http::field::content_length), "0");
}

TEST_F(WebRoutesTest, ExactPathsAndMethods) {
    test::RawConnection c("127.0.0.1", server->port());
    for (const char* line :
         {"GET /api/status/ HTTP/1.1", "GET /API/STATUS HTTP/1.1", "GET /index.html HTTP/1.1"}) {
        const auto r = c.exchange(head_of(line));
        ASSERT_TRUE(r) << line;
        EXPECT_EQ(r->status, 404u) << line;
        EXPECT_TRUE(r->body.empty()) << line;
    }
    const auto r = c.exchange(head_of("DELETE /api/status HTTP/1.1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405u);
    EXPECT_EQ(r->header(http::field::allow), "GET,HEAD");
    EXPECT_TRUE(r->body.empty());
}

TEST_F(WebRoutesTest, RunHttpServerBindsServesAndStops) {
    // The port the fixture's server holds is busy.
    const std::string busy = "127.0.0.1:" + std::to_string(server->port());
    const Status refused = run_http_server(state, busy);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Failed binding HTTP/WS server on " + busy + ": Address already in use");

    // A free port: find one, then let run_http_server bind it.
    uint16_t port = 0;
    {
        auto probe = bind_http_listener("127.0.0.1:0");
        ASSERT_TRUE(probe);
        port = probe->local.port();
    }
    ServerStopHandle stop;
    Status result = fail("not returned");
    std::thread serving(
        [&] { result = run_http_server(state, "127.0.0.1:" + std::to_string(port), stop); });
    shortcode::HttpResponse answer;
    for (int attempt = 0; attempt < 200 && answer.status != 200; ++attempt) {
        shortcode::HttpRequest r;
        r.host = "127.0.0.1";
        r.port = port;
        r.path = "/api/guest_info";
        r.timeout_ms = 2000;
        if (auto got = shortcode::http_request_bytes(r)) answer = *got;
        if (answer.status != 200) std::this_thread::sleep_for(10ms);
    }
    stop.request_stop();
    serving.join();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(result.ok());
}

}  // namespace
}  // namespace vh::web_server
