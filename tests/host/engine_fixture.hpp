#pragma once
// A host engine on this machine's real facilities, except for what no
// machine here has: the virtual-pad bus (an in-memory one) and, for tests of
// the time rules, the clock. Input goes to a recording layer. The engine
// stands as hosting without session threads (see SetUp).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "gamepads/fake_vpad_bus.hpp"
#include "host/host_engine.hpp"
#include "host/input_host.hpp"
#include "recording_injector.hpp"

namespace vh::testing {

using host::HostEngine;
using host::HostEngineSetup;

class EngineTest : public ::testing::Test {
  protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override {
        injector = std::make_shared<RecordingInjector>();
        input_host::set_injector_opener(
            [inj = injector]() -> Result<std::shared_ptr<platform::InputInjector>> {
                return std::shared_ptr<platform::InputInjector>(inj);
            });
        engine = HostEngine::create(setup());
        // The tests act as a session's threads would (they hand the engine
        // peers' input and publish into its broadcasts), so the engine counts
        // as hosting; input reaches nothing outside a session.
        engine->hosting->store(true);
    }
    void TearDown() override {
        input_host::release_all_held_inputs();
        input_host::set_injector_opener([] { return platform::open_xtest_injector(); });
    }

    HostEngineSetup setup() {
        HostEngineSetup s;
        s.list_displays = [] {
            capture::DisplayInfo d;
            d.width = 1920;
            d.height = 1080;
            d.is_primary = true;
            return std::vector<capture::DisplayInfo>{d};
        };
        s.list_addresses = [] { return host::LocalIpv4Lists{{"192.168.1.20"}, {}}; };
        s.load_host_code = [] { return std::string("ABCD-EFGH"); };
        s.cloudflared_found = [] { return false; };
        s.current_cursor_shape = [] { return nullptr; };
        s.connect_pool = [this](virtual_pads::RumbleSender tx)
            -> Result<std::shared_ptr<virtual_pads::VirtualPadPool>> {
            ++pool_connects;
            if (!bus_present) return fail("ViGEmBus driver not found");
            return virtual_pads::VirtualPadPool::connect_with(
                std::shared_ptr<platform::VirtualPadBus>(bus), std::move(tx));
        };
        s.clock = [this] { return now.load(); };
        return s;
    }

    void advance(std::chrono::milliseconds by) { now.store(now.load() + by); }

    std::shared_ptr<virtual_pads::testing::FakeBusLog> bus_log =
        std::make_shared<virtual_pads::testing::FakeBusLog>();
    std::shared_ptr<virtual_pads::testing::FakeBus> bus =
        std::make_shared<virtual_pads::testing::FakeBus>(bus_log);
    std::atomic<bool> bus_present{true};
    std::atomic<int> pool_connects{0};
    std::atomic<Clock::time_point> now{Clock::time_point{} + std::chrono::hours(1)};
    std::shared_ptr<RecordingInjector> injector;
    std::shared_ptr<HostEngine> engine;
};

}  // namespace vh::testing
