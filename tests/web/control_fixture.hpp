#pragma once
// The control API served on loopback over this machine's real parts: a real
// host engine (its clock injectable, for the kick's 15 s), a real pad poller
// and the real router. Doubles only for what no machine here has: the
// virtual-pad bus (in memory), a physical pad (a scripted DualShock 4 whose
// rumble writes are timed), and the input layer (recorded, so no test moves
// the shared display's pointer).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gamepads/fake_hid_device.hpp"
#include "gamepads/fake_vpad_bus.hpp"
#include "gamepads/pad_poller.hpp"
#include "host/eventually.hpp"
#include "host/host_engine.hpp"
#include "host/input_host.hpp"
#include "host/private_display.hpp"
#include "host/recording_injector.hpp"
#include "reach/http_request.hpp"
#include "reach/temp_dir.hpp"
#include "running_server.hpp"
#include "util/env_guard.hpp"
#include "web/app_state.hpp"
#include "web/web_server.hpp"

namespace vh::web_server::test {

using namespace std::chrono_literals;

// One rumble level the pad was set to, and when.
struct RumbleWrite {
    std::chrono::steady_clock::time_point at;
    uint8_t large = 0;
    uint8_t small = 0;
};

struct RumbleLog {
    std::mutex mutex;
    std::vector<RumbleWrite> writes;
    std::vector<RumbleWrite> copy() {
        std::lock_guard lock(mutex);
        return writes;
    }
};

// The DualShock 4's output side: each USB rumble report (id 5, small motor
// at byte 4, large at byte 5) becomes one timed entry.
class TimedRumbleDevice final : public platform::HidDevice {
  public:
    explicit TimedRumbleDevice(std::shared_ptr<RumbleLog> log) : log_(std::move(log)) {}
    int read(std::span<uint8_t>, int) override { return 0; }
    bool write(std::span<const uint8_t> report) override {
        if (report.size() >= 6 && report[0] == 0x05) {
            std::lock_guard lock(log_->mutex);
            log_->writes.push_back({std::chrono::steady_clock::now(), report[5], report[4]});
        }
        return true;
    }
    bool get_feature_report(std::span<uint8_t>) override { return false; }

  private:
    std::shared_ptr<RumbleLog> log_;
};

using vh::testing::eventually;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct JsonReply {
    uint16_t status = 0;
    std::string body;
    std::string content_type;
    nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// A whole hosting configuration for the start route, on a free UDP port and
// without the Internet tunnel.
inline nlohmann::ordered_json start_body() {
    return {{"display_id", 0},      {"target_width", 640},
            {"target_height", 360}, {"target_fps", 30},
            {"bitrate_kbps", 4000}, {"auto_bitrate", false},
            {"prefer_h264", true},  {"jpeg_444", false},
            {"enable_audio", true}, {"enable_internet_tunnel", false},
            {"pin", "4711"},        {"http_port", 9790},
            {"udp_port", 0},        {"relay_url", ""},
            {"relay_room", ""}};
}

class ControlApiTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;

    // A test that needs a pad in slot 0, or hosts, says so before SetUp runs.
    bool with_pad = false;
    bool hosts = false;

    void SetUp() override {
        // Hosting captures the screen and follows its cursor and clipboard on
        // an X display of this test process alone, which nothing resets: the
        // test environment's shared display resets whenever its last client
        // leaves, and a client connecting meanwhile can wait for ever. Every
        // other test keeps off X altogether.
        if (hosts) {
            const std::string& display = vh::testing::private_display();
            if (display.empty()) GTEST_SKIP() << "Xvfb could not be started for a private display";
            env.set("DISPLAY", display);
        } else {
            env.unset("DISPLAY");
        }
        env.set("APPDATA", (tmp.path() / "roaming").string());
        env.set("LOCALAPPDATA", (tmp.path() / "local").string());
        env.set("USERPROFILE", (tmp.path() / "home").string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        env.unset("XDG_DOWNLOAD_DIR");

        injector = std::make_shared<vh::testing::RecordingInjector>();
        input_host::set_injector_opener(
            [inj = injector]() -> Result<std::shared_ptr<platform::InputInjector>> {
                return std::shared_ptr<platform::InputInjector>(inj);
            });
        engine = host::HostEngine::create(engine_setup());
        poller = gamepads::UniversalGamepadPoller::start(poller_options());
        if (with_pad) {
            // Its first report read, battery level included.
            ASSERT_TRUE(eventually([&] {
                const auto rows = poller->snapshot();
                return rows.size() == 1 && rows[0].battery_pct.has_value();
            })) << "the scripted pad never took slot 0";
        }
        AppStateSetup s;
        s.enumerate_displays = [] {
            capture::DisplayInfo d;
            d.width = 1920;
            d.height = 1080;
            d.is_primary = true;
            return std::vector<capture::DisplayInfo>{d};
        };
        state = AppState::create(engine, poller, make_empty_lan_host_list(), std::move(s));
        server = std::make_unique<RunningServer>(router());
    }
    void TearDown() override {
        server.reset();
        if (engine) engine->stop_hosting();
        if (poller) poller->stop_and_wait();
        input_host::release_all_held_inputs();
        input_host::set_injector_opener([] { return platform::open_xtest_injector(); });
    }

    // The server's routes; a test may serve others.
    virtual Router router() { return build_router(state); }

    host::HostEngineSetup engine_setup() {
        host::HostEngineSetup s;
        s.list_displays = [] {
            capture::DisplayInfo d;
            d.width = 1920;
            d.height = 1080;
            d.is_primary = true;
            return std::vector<capture::DisplayInfo>{d};
        };
        s.current_cursor_shape = [] { return host::CursorShapePtr(); };
        s.list_addresses = [] { return host::LocalIpv4Lists{{"192.168.1.20"}, {}}; };
        s.load_host_code = [] { return std::string("ABCD-EFGH"); };
        s.cloudflared_found = [] { return false; };
        s.connect_pool = [this](virtual_pads::RumbleSender tx)
            -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
            return virtual_pads::VirtualPadPool::connect_with(
                std::shared_ptr<platform::VirtualPadBus>(bus), std::move(tx));
        };
        s.clock = [this] { return now.load(); };
        return s;
    }

    gamepads::PollerOptions poller_options() {
        gamepads::PollerOptions o;
        const auto profile = tmp.path() / "local" / "VellHarbor" / "controller_profiles.json";
        o.profile_path = [profile] { return profile; };
        o.mapping_db = [] { return gamepads::MappingDb{"a,b\nc,d\ne,f\n", 3}; };
        o.use_game_controller_library = false;
        const bool pad = with_pad;
        o.scan = [pad] {
            gamepads::HidScanResult r;
            if (pad) {
                r.pads.push_back(
                    {"/fake/hidraw0", "Sony PS4 DualShock 4 Controller", 0x054C, 0x09CC, false, 1});
            }
            return r;
        };
        pad_script->fail_when_empty = false;  // a quiet pad: reads time out
        pad_script->reads.push_back(ds4_report());
        o.hid_io.open = [script = pad_script](const std::string&) {
            return std::make_unique<gamepads::testing::FakeHidDevice>(script);
        };
        o.hid_io.descriptor = [](const std::string&) {
            return std::optional<std::vector<uint8_t>>();
        };
        o.hid_io.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
        o.open_hid_output = [log = rumble](const std::string&) {
            return std::make_unique<TimedRumbleDevice>(log);
        };
        return o;
    }

    static std::vector<uint8_t> ds4_report() {
        std::vector<uint8_t> r(64, 0);
        r[0] = 0x01;
        r[1] = r[2] = r[3] = r[4] = 128;
        r[5] = 0x08;
        r[30] = 0x07;
        return r;
    }

    // A request as the administrator's page sends it, unless headers say otherwise.
    JsonReply request(const std::string& method, const std::string& path, const std::string& body,
                      Headers headers = {}, const std::string& content_type = "application/json") {
        shortcode::HttpRequest r;
        r.method = method;
        r.host = "127.0.0.1";
        r.port = server->port();
        r.path = path;
        if (!content_type.empty()) r.headers.emplace_back("Content-Type", content_type);
        for (auto& h : headers) r.headers.push_back(std::move(h));
        r.body.assign(body.begin(), body.end());
        r.timeout_ms = 30000;
        auto got = shortcode::http_request_bytes(r);
        EXPECT_TRUE(got) << got.error();
        if (!got) return {};
        return JsonReply{got->status, std::string(got->body.begin(), got->body.end()), {}};
    }
    JsonReply post(const std::string& path, const std::string& body = "{}", Headers headers = {}) {
        return request("POST", path, body, std::move(headers));
    }
    JsonReply get(const std::string& path, Headers headers = {}) {
        return request("GET", path, "", std::move(headers), "");
    }
    // POST and the reply's JSON, expecting 200.
    nlohmann::json post_ok(const std::string& path, const std::string& body = "{}") {
        const JsonReply r = post(path, body);
        EXPECT_EQ(r.status, 200) << path << " " << body << ": " << r.body;
        if (r.status != 200) return nullptr;
        return r.json();
    }

    void advance(std::chrono::milliseconds by) { now.store(now.load() + by); }

    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
    std::shared_ptr<virtual_pads::testing::FakeBusLog> bus_log =
        std::make_shared<virtual_pads::testing::FakeBusLog>();
    std::shared_ptr<virtual_pads::testing::FakeBus> bus =
        std::make_shared<virtual_pads::testing::FakeBus>(bus_log);
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    std::shared_ptr<vh::testing::RecordingInjector> injector;
    std::shared_ptr<gamepads::testing::FakeHidScript> pad_script =
        std::make_shared<gamepads::testing::FakeHidScript>();
    std::shared_ptr<RumbleLog> rumble = std::make_shared<RumbleLog>();
    std::shared_ptr<host::HostEngine> engine;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    std::shared_ptr<AppState> state;
    std::unique_ptr<RunningServer> server;
};

}  // namespace vh::web_server::test
