// Starting and stopping a hosting session: the session socket, the cipher,
// the session threads in their order, the undo of a failed start, and the
// return of every session cell to idle.

#include "host/audio_sink.hpp"
#include "host/input_host.hpp"
#include "host/lan_beacon.hpp"
#include "host/session_cursor_host.hpp"
#include "host/session_udp_rx.hpp"
#include "host/stun_keepalive.hpp"
#include "host/video_host.hpp"
#include "platform/thread_priority.hpp"
#include "reach/shortcode_codes.hpp"
#include "reach/shortcode_publish.hpp"
#include "util/thread.hpp"

namespace vh::host {
namespace {

using namespace std::chrono_literals;

// Whether this process's media threads will get their priority boost: the
// boost is per thread, so try it here and give it back.
bool media_thread_boost_available() {
    platform::MediaThreadPriority probe;
    return probe.raised();
}

// Copies the quick tunnel's status into the telemetry until the session
// stops, and asks for a new record publication when the public address changes.
void run_tunnel_watch(SharedAtomic<bool> stop, std::shared_ptr<tunnel::InternetTunnel> tunnel,
                      Cell<HostTelemetry> telemetry, SharedAtomic<bool> code_republish) {
    std::string last_url;
    while (!stop->load()) {
        const tunnel::TunnelState state = tunnel->snapshot();
        telemetry->with([&](HostTelemetry& t) {
            t.tunnel_status = state.state;
            t.internet_url = state.public_url;
            t.tunnel_error = state.error;
        });
        if (!state.public_url.empty() && state.public_url != last_url) {
            last_url = state.public_url;
            code_republish->store(true);
        }
        for (int step = 0; step < 8 && !stop->load(); ++step) std::this_thread::sleep_for(50ms);
    }
}

shortcode::PublisherSources publisher_sources(HostEngine& e, const HostConfig& config) {
    shortcode::PublisherSources s;
    s.stop = e.stop;
    s.code_republish = e.code_republish;
    s.tunnel_url = [telemetry = e.telemetry] {
        return telemetry->with([](const HostTelemetry& t) { return t.internet_url; });
    };
    s.host_code = [code = e.host_code] { return code->copy(); };
    s.addresses = [telemetry = e.telemetry] {
        return telemetry->with([](const HostTelemetry& t) {
            return shortcode::HostAddresses{t.local_ips, t.vpn_ips};
        });
    };
    s.http_port = config.http_port;
    s.udp_port = config.udp_port;
    return s;
}

// The session socket on the configured UDP port, with the buffers and receive
// time-out the session threads expect.
Result<std::shared_ptr<platform::UdpSocket>> bind_session_socket(uint16_t udp_port) {
    auto bound = platform::UdpSocket::bind(PeerAddress::ipv4({0, 0, 0, 0}, udp_port));
    if (!bound) {
        return fail("Failed binding UDP port " + std::to_string(udp_port) + ": " + bound.error());
    }
    std::shared_ptr<platform::UdpSocket> socket = *bound;
    (void)tune_udp_socket_buffers(socket->native());
    (void)socket->set_receive_timeout(25ms);
    return socket;
}

// Every session cell set for the new session before any thread starts.
void enter_session_state(HostEngine& e, const HostConfig& config,
                         const std::shared_ptr<platform::UdpSocket>& socket,
                         const protocol::SessionCipher& session_cipher) {
    // Every user shares the one socket by reference count; it closes when the
    // last of them lets go.
    e.shared_socket->set(socket);
    e.cipher->set(session_cipher);
    e.stun_public_addr->set(std::nullopt);
    e.config->set(config);
    e.stop->store(false);
    e.hosting_epoch->fetch_add(1);
    e.hosting->store(true);
    e.loss_events->store(0);
    e.code_republish->store(true);
    // Frame ids restart at 1 in every session: a NACK must never be answered
    // with a frame of the session before.
    e.frame_cache->with([](auto& cache) { cache.clear(); });
}

// The codes and the summary of what the session achieved, for the telemetry.
void publish_session_codes(HostEngine& e, const std::string& pin,
                           const OptimisationsApplied& applied) {
    const std::string code = e.host_code->copy();
    e.telemetry->with([&](HostTelemetry& t) {
        t.short_code = code;
        t.vell_code = shortcode::long_vellcode(code, pin);
        t.optim_summary = optim_summary_text(applied);
    });
}

// The quick tunnel and the thread that copies its status into the telemetry;
// without it the telemetry says why.
void start_quick_tunnel(HostEngine& e, const HostConfig& config, const std::string& pin,
                        std::vector<std::thread>& started) {
    auto opened = tunnel::InternetTunnel::start(config.http_port, pin);
    if (!opened) {
        const std::string error = opened.error();
        e.telemetry->with([&](HostTelemetry& t) {
            t.tunnel_status = "unavailable";
            t.tunnel_error = error;
        });
        return;
    }
    std::shared_ptr<tunnel::InternetTunnel> running(std::move(*opened));
    e.telemetry->with([](HostTelemetry& t) {
        t.tunnel_status = "starting";
        t.tunnel_error.clear();
    });
    e.tunnel.set(running);
    auto watch = try_spawn_named_thread(
        tunnel::kWatchThreadName,
        [stop = e.stop, running, telemetry = e.telemetry, republish = e.code_republish] {
            run_tunnel_watch(stop, running, telemetry, republish);
        });
    if (watch) started.push_back(std::move(*watch));
}

// The threads the session runs without when they cannot start: STUN keep-alive,
// then (when the tunnel is on) the quick tunnel and the short-code publisher.
void start_reach_threads(HostEngine& e, const HostConfig& config, const std::string& pin,
                         const std::shared_ptr<platform::UdpSocket>& socket,
                         std::vector<std::thread>& started) {
    if (auto t = spawn_stun_keepalive_thread(stun_keepalive_cells(e, socket)))
        started.push_back(std::move(*t));

    if (!config.enable_internet_tunnel) {
        e.telemetry->with([](HostTelemetry& t) {
            t.tunnel_status = "off";
            t.internet_url.clear();
            t.tunnel_error.clear();
        });
        return;
    }
    start_quick_tunnel(e, config, pin, started);
    if (auto pub = shortcode::start_shortcode_publisher(publisher_sources(e, config)))
        started.push_back(std::move(*pub));
}

// The threads a session needs, in their order: UDP receive, LAN beacon, audio
// (when on), video, cursor and clipboard. The first that cannot start ends the
// start with its text; the ones before it are in `started`.
Status start_required_threads(HostEngine& e, const HostConfig& config, const std::string& pin,
                              const std::shared_ptr<platform::UdpSocket>& socket,
                              const protocol::SessionCipher& session_cipher,
                              Receiver<protocol::LiveConfigUpdate> settings_rx,
                              std::vector<std::thread>& started) {
    const auto required = [&](Result<std::thread> thread, const char* what) -> Status {
        if (!thread) return fail(std::string(what) + thread.error());
        started.push_back(std::move(*thread));
        return ok();
    };
    Status status =
        required(spawn_udp_receive_loop({pin, e.shared_from_this(), socket, session_cipher}),
                 "Failed spawning UDP rx thread: ");
    if (status)
        status = required(spawn_lan_beacon_thread(lan_beacon_cells(e, config)),
                          "Failed spawning beacon thread: ");
    if (status && config.enable_audio) {
        status = required(spawn_audio_host_thread(audio_sink_cells(e), socket, session_cipher),
                          "Failed spawning audio host thread: ");
    }
    if (status) {
        status = required(spawn_video_host_thread(video_host_cells(e), config,
                                                  std::move(settings_rx), socket, session_cipher),
                          "Failed spawning video host thread: ");
    }
    if (status) {
        status = required(spawn_cursor_host(cursor_host_cells(e, socket, session_cipher)),
                          "Failed spawning cursor sync thread: ");
    }
    return status;
}

}  // namespace

Status HostEngine::start_hosting(HostConfig new_config) {
    std::lock_guard guard(lifecycle);
    if (hosting->load()) stop_hosting_locked();

    // Linux has no power-throttling setting to opt out of; what a session can get
    // is the media threads' priority boost.
    OptimisationsApplied applied;
    applied.media_thread_boost = media_thread_boost_available();
    applied.auto_bitrate = new_config.auto_bitrate;

    const std::string pin = session_pin(new_config);
    const protocol::SessionCipher session_cipher = protocol::SessionCipher::from_pin(pin);
    auto socket = bind_session_socket(new_config.udp_port);
    if (!socket) return std::move(socket).take_error();

    enter_session_state(*this, new_config, *socket, session_cipher);
    publish_session_codes(*this, pin, applied);

    // The live-settings channel to the video thread.
    auto [settings_tx, settings_rx] =
        make_bounded_channel<protocol::LiveConfigUpdate>(kLiveConfigChannelCapacity);
    live_config_tx.set(settings_tx);

    std::vector<std::thread> started;
    start_reach_threads(*this, new_config, pin, *socket, started);
    Status status = start_required_threads(*this, new_config, pin, *socket, session_cipher,
                                           std::move(settings_rx), started);
    if (!status) {
        undo_failed_start(std::move(started));
        return status;
    }

    // The handles for stop to join.
    threads.with([&](std::vector<std::thread>& held) {
        for (auto& t : held)
            if (t.joinable()) t.detach();
        held = std::move(started);
    });
    return ok();
}

void HostEngine::undo_failed_start(std::vector<std::thread> started) {
    stop->store(true);
    for (auto& t : started)
        if (t.joinable()) t.join();
    stop_hosting_locked();
}

void HostEngine::stop_hosting() {
    std::lock_guard guard(lifecycle);
    stop_hosting_locked();
}

std::optional<uint64_t> HostEngine::running_session() const {
    const uint64_t epoch = hosting_epoch->load();
    if (!session_runs(epoch)) return std::nullopt;
    return epoch;
}

bool HostEngine::session_runs(uint64_t epoch) const {
    return hosting->load() && hosting_epoch->load() == epoch;
}

void HostEngine::stop_hosting_locked() {
    stop->store(true);
    hosting->store(false);
    // The web sessions see the epoch move on; the message wakes them now.
    hosting_epoch->fetch_add(1);
    peer_control_tx.send(PeerControlSessionEnded{});
    if (auto running = tunnel.with([](auto& t) { return std::exchange(t, nullptr); }))
        running->stop();
    live_config_tx.set(std::nullopt);
    shared_socket->set(nullptr);
    stun_public_addr->set(std::nullopt);

    std::vector<std::thread> joining =
        threads.with([](auto& held) { return std::exchange(held, {}); });
    for (auto& t : joining)
        if (t.joinable()) t.join();

    input_host::release_all_held_inputs();
    peer_permissions->with([](auto& m) { m.clear(); });
    blocked_addrs->with([](auto& m) { m.clear(); });
    udp_peers->with([](auto& m) { m.clear(); });
    slots->with([](VirtualSlotAllocator& s) { s.clear(); });
    neutral_and_unplug({0, 1, 2, 3});

    const std::string code = host_code->copy();
    telemetry->with([&](HostTelemetry& t) {
        t.hosting = false;
        t.udp_clients = 0;
        t.ws_clients = 0;
        t.active_virtual_pads.clear();
        t.active_virtual_pad_slots.clear();
        t.active_peers.clear();
        t.tunnel_status = "off";
        t.short_code = code;
        t.vell_code = code;
        t.internet_url.clear();
        t.tunnel_error.clear();
    });
}

}  // namespace vh::host
