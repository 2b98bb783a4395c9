#include "host/host_engine.hpp"

#include "host/cursor_read.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet.hpp"
#include "reach/shortcode_codes.hpp"
#include "util/thread.hpp"

namespace vh::host {

HostEngineSetup HostEngineSetup::system() {
    HostEngineSetup s;
    s.list_displays = [] { return capture::enumerate_displays(); };
    s.list_addresses = [] { return get_local_and_vpn_ipv4s(); };
    s.load_host_code = [] { return shortcode::load_or_create_host_code(); };
    s.cloudflared_found = [] { return tunnel::find_cloudflared().has_value(); };
    s.current_cursor_shape = [] { return HostCursorTracker().poll_change(); };
    s.connect_pool = [](virtual_pads::RumbleSender sender) {
        return virtual_pads::VirtualPadPool::connect(std::move(sender));
    };
    s.clock = [] { return std::chrono::steady_clock::now(); };
    return s;
}

capture::DisplayInfo placeholder_display() {
    capture::DisplayInfo d;
    d.id = 0;
    d.adapter_index = 0;
    d.output_index = 0;
    d.gpu_name = "Default";
    d.vendor_id = 0;
    d.monitor_name = "DISPLAY1";
    d.left = 0;
    d.top = 0;
    d.width = 1920;
    d.height = 1080;
    d.is_primary = true;
    return d;
}

std::string udp_transport_label(const PeerAddress& source) {
    if (source.v6) return "P2P-UDP";
    const auto& ip = source.ip;
    const bool lan = ip[0] == 10 || ip[0] == 127 || (ip[0] == 169 && ip[1] == 254) ||
                     (ip[0] == 172 && (ip[1] & 0xF0) == 16) || (ip[0] == 192 && ip[1] == 168);
    return lan ? "LAN-UDP" : "P2P-UDP";
}

std::shared_ptr<HostEngine> HostEngine::create() {
    return create(HostEngineSetup::system());
}

std::shared_ptr<HostEngine> HostEngine::create(HostEngineSetup setup) {
    const HostEngineSetup defaults = HostEngineSetup::system();
    if (!setup.list_displays) setup.list_displays = defaults.list_displays;
    if (!setup.list_addresses) setup.list_addresses = defaults.list_addresses;
    if (!setup.load_host_code) setup.load_host_code = defaults.load_host_code;
    if (!setup.cloudflared_found) setup.cloudflared_found = defaults.cloudflared_found;
    if (!setup.current_cursor_shape) setup.current_cursor_shape = defaults.current_cursor_shape;
    if (!setup.connect_pool) setup.connect_pool = defaults.connect_pool;
    if (!setup.clock) setup.clock = defaults.clock;

    auto engine = std::make_shared<HostEngine>();
    HostEngine& e = *engine;
    e.connect_pool = setup.connect_pool;
    e.clock = setup.clock;

    // 1. The broadcast channels exist from construction; each web session
    //    subscribes its own receiver.
    // 2. The cursor shape as it is now.
    e.current_cursor->set(setup.current_cursor_shape());

    // 3. The rumble queue and the session tables (empty from construction).
    auto [rumble_tx, rumble_rx] = make_unbounded_channel<virtual_pads::RumbleEvent>();
    e.rumble_event_tx = rumble_tx;
    e.control_seq = std::shared_ptr<protocol::SequenceCounter>(
        new protocol::SequenceCounter(protocol::SequenceCounter::for_host()));

    // 4. The rumble router lives as long as a sender of its queue does.
    RumbleRouterCells router{e.slots,     e.udp_peers,   e.shared_socket, e.cipher,
                             e.rumble_tx, e.control_seq, e.stop};
    auto thread =
        try_spawn_named_thread("vellharbor-rumble-router",
                               [router = std::move(router), rx = std::move(rumble_rx)]() mutable {
                                   run_rumble_router(std::move(router), std::move(rx));
                               });
    if (thread) thread->detach();

    // 5. The display to capture first.
    const auto displays = setup.list_displays();
    const capture::DisplayInfo active = displays.empty() ? placeholder_display() : displays[0];
    e.active_display->set(active);

    // 6-8. Addresses, host code, tunnel program.
    const LocalIpv4Lists addresses = setup.list_addresses();
    const std::string code = setup.load_host_code();
    e.host_code->set(code);
    const bool tunnel_available = setup.cloudflared_found();

    // 9. The virtual pad pool, when the bus answers; else on demand.
    auto pool = setup.connect_pool(rumble_tx);
    if (pool) e.virtual_pad_pool->set(*pool);

    // 10. Settings and status at their creation values.
    HostTelemetry t;
    t.width = active.width;
    t.height = active.height;
    t.local_ips = addresses.lan;
    t.vpn_ips = addresses.vpn;
    t.tunnel_available = tunnel_available;
    t.tunnel_status = "off";
    t.vell_code = code;
    t.short_code = code;
    // Nothing has been applied before a session starts; the summary claims
    // only what a start achieves.
    t.optim_summary = optim_summary_text({.auto_bitrate = HostConfig{}.auto_bitrate});
    e.telemetry->set(std::move(t));
    e.clipboard = std::make_shared<Locked<ClipboardWatcher>>();
    return engine;
}

PeerPermissions HostEngine::permissions_for_peer(uint64_t peer_id) {
    const auto stored = peer_permissions->with([&](auto& map) -> std::optional<PeerPermissions> {
        const auto it = map.find(peer_id);
        if (it == map.end()) return std::nullopt;
        return it->second;
    });
    if (stored) return *stored;
    const PeerPermissions defaults = config->with([](const HostConfig& c) {
        return PeerPermissions{c.allow_guest_gamepad, c.allow_guest_keyboard, c.allow_guest_mouse};
    });
    if (peer_id != 0) peer_permissions->with([&](auto& map) { map.emplace(peer_id, defaults); });
    return defaults;
}

bool HostEngine::address_blocked(const PeerAddress& source) {
    const auto now = clock();
    return blocked_addrs->with([&](auto& map) {
        std::erase_if(map, [&](const auto& entry) { return entry.second <= now; });
        return map.count(source) != 0;
    });
}

std::optional<std::vector<uint8_t>> seal_with(const protocol::SessionCipher& cipher,
                                              protocol::SequenceCounter& seq, uint8_t kind,
                                              std::span<const uint8_t> payload,
                                              std::atomic<bool>* stop,
                                              std::optional<uint64_t> timestamp_us) {
    auto number = seq.next();
    if (!number) {
        // Reusing a sequence number would repeat a nonce under the session
        // key: the session ends instead.
        if (stop != nullptr) stop->store(true);
        return std::nullopt;
    }
    return protocol::encode_packet(kind, *number, timestamp_us.value_or(protocol::now_micros()),
                                   payload, cipher);
}

std::optional<std::vector<uint8_t>> seal_with(
    const Locked<std::optional<protocol::SessionCipher>>& cipher, protocol::SequenceCounter& seq,
    uint8_t kind, std::span<const uint8_t> payload, std::atomic<bool>* stop,
    std::optional<uint64_t> timestamp_us) {
    // A copy, so the lock is not held while sealing; the copy wipes its key.
    const protocol::SessionCipher key =
        cipher.with([](const auto& c) { return c.value_or(protocol::SessionCipher{}); });
    return seal_with(key, seq, kind, payload, stop, timestamp_us);
}

std::optional<std::vector<uint8_t>> HostEngine::seal_packet(uint8_t kind,
                                                            std::span<const uint8_t> payload,
                                                            std::optional<uint64_t> timestamp_us) {
    return seal_with(*cipher, *control_seq, kind, payload, stop.get(), timestamp_us);
}

}  // namespace vh::host
