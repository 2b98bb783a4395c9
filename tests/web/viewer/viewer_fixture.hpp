#pragma once
// The server of a server-mode process on a free loopback port: the real
// router and state around the real host engine (on the in-memory pad bus,
// with a recording input layer), a pad poller with no pads, and per-user
// folders in a temp folder. Tests publish into the engine's broadcasts as
// the session threads would.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../running_server.hpp"
#include "host/engine_fixture.hpp"
#include "host/eventually.hpp"
#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"
#include "web/web_server.hpp"
#include "ws_test_client.hpp"

namespace vh::web_server::test {

using namespace std::chrono_literals;
using vh::testing::eventually;

class ViewerServerTest : public vh::testing::EngineTest {
  protected:
    void SetUp() override {
        env.set("APPDATA", (tmp.path() / "roaming").string());
        env.set("LOCALAPPDATA", (tmp.path() / "local").string());
        env.set("USERPROFILE", (tmp.path() / "home").string());
        env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        env.unset("XDG_DOWNLOAD_DIR");
        EngineTest::SetUp();
        gamepads::PollerOptions o;
        const auto profile = tmp.path() / "local" / "VellHarbor" / "controller_profiles.json";
        o.profile_path = [profile] { return profile; };
        o.mapping_db = [] { return gamepads::MappingDb{}; };
        o.scan = [] { return gamepads::HidScanResult{}; };
        o.use_game_controller_library = false;
        poller = gamepads::UniversalGamepadPoller::start(std::move(o));
        AppStateSetup s;
        s.enumerate_displays = [this] { return displays; };
        s.relay = relay_limits;
        s.role = role;
        state = AppState::create(engine, poller, make_empty_lan_host_list(), std::move(s));
        server = std::make_unique<RunningServer>(build_router(state));
    }
    void TearDown() override {
        server.reset();
        if (poller) poller->stop_and_wait();
        EngineTest::TearDown();
    }

    void set_pin(const std::string& pin) {
        engine->config->with([&](host::HostConfig& c) { c.pin = pin; });
    }

    std::unique_ptr<WsTestClient> connect(const std::string& target) {
        std::string error;
        auto client = WsTestClient::connect(server->port(), target, &error);
        EXPECT_TRUE(client) << target << ": " << error;
        return client;
    }

    // A viewer that has read its start messages (so its subscriptions exist).
    std::unique_ptr<WsTestClient> join(const std::string& target = "/ws/stream") {
        auto client = connect(target);
        if (!client) return nullptr;
        const auto start = client->read_until([](const WsMessage& m) {
            return m.text && m.bytes.find("permissions") != std::string::npos;
        });
        EXPECT_TRUE(start) << "no start permissions";
        return start ? std::move(client) : nullptr;
    }

    // The peer id of a joined viewer, from its peer-to-peer answer.
    uint64_t peer_id_of(WsTestClient& client) {
        EXPECT_TRUE(client.send_text(R"({"type":"p2p_offer"})"));
        const auto answer = client.read_until([](const WsMessage& m) {
            return m.text && m.bytes.find("p2p_answer") != std::string::npos;
        });
        if (!answer) {
            ADD_FAILURE() << "no p2p_answer";
            return 0;
        }
        return nlohmann::json::parse(answer->bytes).at("peer_id").get<uint64_t>();
    }

    vh::test::TempDir tmp;
    vh::test::EnvGuard env;
    std::vector<capture::DisplayInfo> displays{capture::DisplayInfo{}};
    // A test that needs other relay limits or the relay role sets them
    // before SetUp runs.
    RelayLimits relay_limits;
    ServerRole role = ServerRole::full;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    std::shared_ptr<AppState> state;
    std::unique_ptr<RunningServer> server;
};

}  // namespace vh::web_server::test
