// Pad records on the wire: a virtual pad read by the poller, the viewer's
// network thread calling the forwarder, and a scripted host on each of the
// two transports receiving what it sends (UDP kind 4, WebSocket message 4).
#include <gtest/gtest.h>

#include <thread>

#include "client/net_thread.hpp"
#include "client/ws_transport.hpp"
#include "gamepads/gamepad_state.hpp"
#include "gamepads/pad_poller.hpp"
#include "protocol/packet_kind.hpp"
#include "reach/temp_dir.hpp"
#include "scripted_udp_host.hpp"
#include "scripted_ws_host.hpp"
#include "sdl_virtual_pads.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using gamepads::UniversalGamepadState;
using protocol::kind_value;
using protocol::PacketKind;

template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return done();
}

// The viewer's network thread with a poller, run until the test ends.
class ViewerWithPads {
  public:
    ViewerWithPads(std::shared_ptr<gamepads::UniversalGamepadPoller> poller, ConnectTarget target) {
        auto [shared, channels] = make_viewer_shared();
        shared_ = shared;
        TransportDeps deps = default_transport_deps();
        deps.local_addresses = [] { return host::LocalIpv4Lists{{"192.0.2.10"}, {}}; };
        deps.stun_servers = [] { return std::vector<HostPort>{}; };
        deps.p2p_upgrade = false;
        TransportContext ctx{shared,
                             std::move(poller),
                             std::make_unique<AudioPlayback>(),
                             std::make_shared<std::atomic<bool>>(false),
                             std::move(channels),
                             std::move(deps)};
        thread_ = std::thread([target = std::move(target), ctx = std::move(ctx)]() mutable {
            run_native_net(std::move(target), std::move(ctx));
        });
    }
    ~ViewerWithPads() {
        shared_->stop = true;
        thread_.join();
    }
    ViewerShared& shared() { return *shared_; }

  private:
    std::shared_ptr<ViewerShared> shared_;
    std::thread thread_;
};

// A scripted host with a viewer connected to it, and the pad records the
// host has received so far, in order.
struct Session {
    std::shared_ptr<void> host;
    std::unique_ptr<ViewerWithPads> viewer;
    std::function<std::vector<UniversalGamepadState>()> records;
};

using Poller = std::shared_ptr<gamepads::UniversalGamepadPoller>;

Session udp_session(Poller poller) {
    auto host = std::make_shared<testing::ScriptedUdpHost>("pads");
    host->on_packet([h = host.get()](const testing::UdpSeen& s) {
        if (s.kind != kind_value(PacketKind::Hello)) return;
        const uint8_t ok[] = {'O', 'K'};
        h->send(kind_value(PacketKind::HelloOk), ok);
    });
    ConnectTarget target{DirectTarget{"127.0.0.1", 9, host->port(), "pads"}};
    Session s;
    s.viewer = std::make_unique<ViewerWithPads>(std::move(poller), std::move(target));
    s.records = [h = host.get()] {
        std::vector<UniversalGamepadState> out;
        for (const auto& seen : h->received(kind_value(PacketKind::PadState))) {
            EXPECT_EQ(seen.payload.size(), gamepads::kPadWireSize);
            out.push_back(*gamepads::decode_pad_wire(seen.payload));
        }
        return out;
    };
    s.host = std::move(host);
    return s;
}

Session ws_session(Poller poller) {
    auto host = std::make_shared<testing::ScriptedWsHost>();
    ConnectTarget target{
        WsEndpoint{"127.0.0.1", "/ws/stream?pin=pads", "WS-Tunnel", host->port(), false}};
    Session s;
    s.viewer = std::make_unique<ViewerWithPads>(std::move(poller), std::move(target));
    s.records = [h = host.get()] {
        std::vector<UniversalGamepadState> out;
        if (h->connections() == 0) return out;
        for (const auto& m : h->received(0)) {
            if (m.text || m.bytes.empty() || m.bytes[0] != 4) continue;
            EXPECT_EQ(m.bytes.size(), 1 + gamepads::kPadWireSize);
            const auto* p = reinterpret_cast<const uint8_t*>(m.bytes.data());
            out.push_back(*gamepads::decode_pad_wire({p + 1, m.bytes.size() - 1}));
        }
        return out;
    };
    s.host = std::move(host);
    return s;
}

TEST(PadsOnTheWire, APressIsSentAndTheReleaseRequestUnplugs) {
    testing::VirtualPadBus bus;
    if (!bus.ok()) GTEST_SKIP() << bus.error();
    auto& pad = bus.attach();
    ASSERT_TRUE(pad.attached()) << bus.error();
    vh::test::TempDir dir;
    gamepads::PollerOptions o;
    const auto path = dir.path() / "controller_profiles.json";
    o.profile_path = [path] { return path; };
    o.mapping_db = [] { return gamepads::MappingDb{}; };
    o.scan = [] { return gamepads::HidScanResult{}; };
    auto poller = gamepads::UniversalGamepadPoller::start(o);
    struct StopPoller {
        gamepads::UniversalGamepadPoller& p;
        ~StopPoller() { p.stop_and_wait(); }
    } stop_poller{*poller};

    const std::pair<const char*, Session (*)(Poller)> transports[] = {
        {"direct UDP", udp_session},
        {"WebSocket", ws_session},
    };
    for (const auto& [name, start] : transports) {
        SCOPED_TRACE(name);
        pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
        ASSERT_TRUE(eventually([&] {
            const auto rows = poller->snapshot();
            return rows.size() == 1 && rows[0].state.buttons == 0;
        }));
        Session session = start(poller);

        pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
        ASSERT_TRUE(eventually([&] {
            const auto got = session.records();
            return !got.empty() && got.back().buttons == gamepads::button::south;
        })) << session.records().size();
        const auto pressed = session.records().back();
        EXPECT_EQ(pressed.slot, 0);
        EXPECT_EQ(pressed.device_kind, gamepads::device_kind::generic_hid);
        EXPECT_EQ(session.records().front(), pressed) << "a resting pad was never sent";

        // Released at the pad, then at the host by request: the unplug record
        // of the forwarded slot.
        pad.set_button(SDL_CONTROLLER_BUTTON_A, false);
        ASSERT_TRUE(eventually([&] { return session.records().back().buttons == 0; }));
        session.viewer->shared().force_pad_poll = true;
        ASSERT_TRUE(eventually([&] {
            return session.records().back().target_emulation == gamepads::emulation::release;
        }));
        const auto unplug = session.records().back();
        EXPECT_EQ(unplug.slot, 0);
        EXPECT_EQ(unplug.buttons, 0u);
    }
}

}  // namespace
}  // namespace vh::client
