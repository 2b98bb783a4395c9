#include "diag/bench_scenario.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <optional>
#include <random>

#include "diag/bench_client.hpp"
#include "diag/loopback_host_config.hpp"
#include "diag/loopback_server.hpp"
#include "diag/loopback_ws_client.hpp"
#include "diag/wan_proxy.hpp"
#include "host/host_engine.hpp"
#include "host/net_engine.hpp"
#include "protocol/ws_media.hpp"
#include "util/json_strict.hpp"
#include "web/app_state.hpp"
#include "web/http_server.hpp"
#include "web/lan_hosts.hpp"
#include "web/web_server.hpp"

namespace vh::bench_sim {
namespace {

namespace asio = boost::asio;
using diag::LoopbackWsClient;
using diag::LoopbackWsMessage;
using diag::LoopbackWsRead;
using platform::UdpAddress;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

asio::awaitable<void> sleep_for(Clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(asio::use_awaitable);
}

// Runs `work` on the blocking pool and resumes the awaiting coroutine on its
// own executor with the result. An exception ends only the work: its text is
// the failure. Not a coroutine itself, so no argument lives in a frame.
template <class T, class F>
asio::awaitable<Result<T>> on_blocking(const BlockingPool& pool, F work) {
    auto initiate = [pool](auto handler, F job) {
        auto guard = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), job = std::move(job),
                          guard = std::move(guard)]() mutable {
            std::optional<Result<T>> result;
            try {
                result.emplace(job());
            } catch (const std::exception& e) {
                result.emplace(fail(std::string("blocking worker failed: ") + e.what()));
            } catch (...) {
                result.emplace(fail("blocking worker failed"));
            }
            auto back = guard.get_executor();
            asio::dispatch(back,
                           [handler = std::move(handler), result = std::move(*result)]() mutable {
                               std::move(handler)(std::move(result));
                           });
        });
    };
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(Result<T>)>(
        std::move(initiate), asio::use_awaitable, std::move(work));
}

bool is_text(const LoopbackWsRead& read) {
    return read.is_message() && read.message.kind == LoopbackWsMessage::Kind::text;
}

bool is_rumble(const LoopbackWsRead& read) {
    return read.is_message() && read.message.kind == LoopbackWsMessage::Kind::binary &&
           read.message.bytes.size() >= 4 && read.message.bytes[0] == 3;
}

bool ended(const LoopbackWsRead& read) {
    return read.kind == LoopbackWsRead::Kind::error ||
           (read.is_message() && read.message.kind == LoopbackWsMessage::Kind::close);
}

// Reads and discards until nothing arrives for 30 ms or the stream ends.
asio::awaitable<void> drain(LoopbackWsClient& ws) {
    for (;;) {
        const LoopbackWsRead read = co_await ws.read(kDrainQuiet);
        if (read.kind == LoopbackWsRead::Kind::timeout || ended(read)) co_return;
    }
}

std::size_t occupied_pad_slots(host::HostEngine& engine) {
    return engine.telemetry->with(
        [](const host::HostTelemetry& t) { return t.active_virtual_pad_slots.size(); });
}

Clock::duration link_drain_time(const BenchScenario& scenario) {
    const float longest_hold_ms = std::max(0.0f, (scenario.rtt_ms + scenario.jitter_ms) / 2.0f);
    return std::chrono::microseconds(static_cast<int64_t>(longest_hold_ms * 1000.0f)) +
           kLinkDrainMargin;
}

uint32_t uniform_below(uint32_t bound) {
    // Rejection keeps every value equally likely.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            value = std::random_device{}();
        if (value < limit) return value % bound;
    }
}

// The parts a scenario stops in its teardown and after the answer time-out.
struct RunningHost {
    std::shared_ptr<host::HostEngine> engine;
    std::unique_ptr<diag::LoopbackServerTask> server;

    asio::awaitable<void> stop(const BlockingPool& pool) {
        auto work = [engine = engine, server = server.get()]() -> Status {
            engine->stop_hosting();
            if (server) server->abort();
            return ok();
        };
        (void)co_await on_blocking<void>(pool, std::move(work));
    }
};

}  // namespace

std::string draw_session_pin() {
    char text[8];
    std::snprintf(text, sizeof text, "%06u", unsigned(uniform_below(1'000'000)));
    return text;
}

gamepads::UniversalGamepadState player_b_first_pad() {
    gamepads::UniversalGamepadState s;
    s.slot = 0;
    s.device_kind = 2;
    s.target_emulation = gamepads::emulation::xbox360;
    s.buttons = 0x00000001;
    s.lx = 16000;
    return s;
}

gamepads::UniversalGamepadState player_c_pad() {
    gamepads::UniversalGamepadState s;
    s.slot = 0;
    s.device_kind = 2;
    s.target_emulation = gamepads::emulation::dualshock4;
    s.buttons = 0x00000002;
    s.rx = -18000;
    return s;
}

std::vector<uint8_t> ws_pad_message(const gamepads::UniversalGamepadState& state) {
    const auto message = protocol::write_ws_pad_state(gamepads::encode_pad_wire(state));
    return {message.begin(), message.end()};
}

std::string p2p_offer_text(const UdpAddress& candidate) {
    return R"({"candidates":[")" + candidate.to_string() + R"("],"type":"p2p_offer"})";
}

std::optional<uint64_t> p2p_answer_peer_id(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto type = parsed->find("type");
    if (type == parsed->end() || !type->is_string() || type->get<std::string>() != "p2p_answer")
        return std::nullopt;
    const auto id = parsed->find("peer_id");
    if (id == parsed->end() || !id->is_number_integer()) return std::nullopt;
    if (id->is_number_unsigned()) return id->get<uint64_t>();
    const int64_t value = id->get<int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<uint64_t>(value);
}

namespace {

// The loopback host, capturing every frame so that a still screen still gives
// a full-rate stream, then the web server on a loopback port of its own.
// Answers the server's port.
asio::awaitable<Result<uint16_t>> start_host_and_server(
    RunningHost& running, const std::string& pin, uint16_t host_udp_port,
    const std::shared_ptr<gamepads::UniversalGamepadPoller>& poller, const BlockingPool& pool) {
    running.engine = host::HostEngine::create();
    running.engine->force_capture->store(true);
    {
        // No HTTP port of the session's own: the scenario serves the router itself.
        auto start = [engine = running.engine,
                      config = diag::loopback_host_config(pin, 0, host_udp_port, false)] {
            return engine->start_hosting(config);
        };
        Status started = co_await on_blocking<void>(pool, std::move(start));
        if (!started) co_return std::move(started).take_error();
    }
    uint16_t http_port = 0;
    {
        auto state = web_server::AppState::create(running.engine, poller,
                                                  web_server::make_empty_lan_host_list());
        auto listener = web_server::bind_http_listener("127.0.0.1:0");
        if (!listener) co_return fail("Bench HTTP bind failed: " + listener.error());
        http_port = listener->local.port();
        auto served =
            diag::spawn_loopback_server(std::move(*listener), web_server::build_router(state));
        if (!served) co_return std::move(served).take_error();
        running.server = std::move(*served);
    }
    co_await sleep_for(kServerSettle);
    co_return http_port;
}

// Player B joins over WebSocket; its first pad takes virtual slot 0.
asio::awaitable<Result<std::shared_ptr<LoopbackWsClient>>> join_player_b(const std::string& url) {
    std::string target = url;
    auto connected = co_await LoopbackWsClient::connect(std::move(target));
    if (!connected) co_return fail("Machine B WS connect failed: " + connected.error());
    std::shared_ptr<LoopbackWsClient> player_b = std::move(*connected);
    auto pad = ws_pad_message(player_b_first_pad());
    Status sent = co_await player_b->send_binary(std::move(pad));
    if (!sent) co_return fail("Machine B initial WS gamepad send failed: " + sent.error());
    co_return player_b;
}

// Player B's own UDP socket and the peer id the host gave it.
struct DirectUdp {
    std::shared_ptr<platform::UdpSocket> socket;
    uint64_t peer_id = 0;
};

// Player B's upgrade to direct UDP: the offer, the host's answer (an id of 0
// counts as none; without one the host is stopped), then WebSocket video
// paused.
asio::awaitable<Result<DirectUdp>> upgrade_to_direct_udp(LoopbackWsClient& player_b,
                                                         RunningHost& running,
                                                         const BlockingPool& pool) {
    auto udp = platform::UdpSocket::bind(UdpAddress::loopback_v4(0));
    if (!udp) co_return std::move(udp).take_error();
    host::tune_udp_socket_buffers((*udp)->native());
    (void)(*udp)->set_receive_timeout(kBenchReceiveTimeout);
    const auto udp_local = (*udp)->local_address();
    if (!udp_local) co_return fail("the system reported no local address for the UDP socket");
    {
        std::string offer = p2p_offer_text(*udp_local);
        Status sent = co_await player_b.send_text(std::move(offer));
        if (!sent) co_return fail("Machine B p2p_offer failed: " + sent.error());
    }
    uint64_t peer_id = 0;
    const auto answer_deadline = Clock::now() + kAnswerWait;
    while (peer_id == 0 && Clock::now() < answer_deadline) {
        const LoopbackWsRead read = co_await player_b.read(kAnswerPoll);
        if (is_text(read)) {
            if (auto id = p2p_answer_peer_id(read.message.text)) peer_id = *id;
        } else if (ended(read)) {
            // Ignored like any other message; the wait keeps its pace.
            co_await sleep_for(kAnswerPoll);
        }
    }
    if (peer_id == 0) {
        co_await running.stop(pool);
        co_return fail("p2p_answer did not return non-zero peer_id");
    }
    {
        std::string pause(kPauseWsVideo);
        Status sent = co_await player_b.send_text(std::move(pause));
        if (!sent) co_return fail("ws_video_mode pause failed: " + sent.error());
    }
    co_return DirectUdp{std::move(*udp), peer_id};
}

// The co-op player stays on WebSocket; its pad is virtual slot 1.
asio::awaitable<Result<std::shared_ptr<LoopbackWsClient>>> join_coop_player(
    const std::string& url) {
    std::string target = url;
    auto connected = co_await LoopbackWsClient::connect(std::move(target));
    if (!connected) co_return fail("Machine C WS connect failed: " + connected.error());
    std::shared_ptr<LoopbackWsClient> player_c = std::move(*connected);
    std::string pause(kPauseWsVideo);
    (void)co_await player_c->send_text(std::move(pause));
    auto pad = ws_pad_message(player_c_pad());
    (void)co_await player_c->send_binary(std::move(pad));
    co_await sleep_for(kCoopSettle);
    co_return player_c;
}

// Rumble from the game on C's pad must reach C and only C.
asio::awaitable<bool> coop_rumble_reaches_only_c(host::HostEngine& engine,
                                                 LoopbackWsClient& player_b,
                                                 LoopbackWsClient& player_c) {
    co_await drain(player_b);
    co_await drain(player_c);
    if (engine.rumble_event_tx)
        (void)engine.rumble_event_tx->try_send(
            virtual_pads::RumbleEvent{kCoopRumbleSlot, kCoopRumbleLarge, kCoopRumbleSmall});
    const auto injected = Clock::now();
    bool c_got = false;
    while (!c_got && Clock::now() - injected < kRumbleWait) {
        const LoopbackWsRead read = co_await player_c.read(kRumblePoll);
        if (is_rumble(read)) {
            const auto& b = read.message.bytes;
            c_got = b[1] == 0 && b[2] == kCoopRumbleLarge && b[3] == kCoopRumbleSmall;
        } else if (ended(read)) {
            break;
        }
    }
    const LoopbackWsRead at_b = co_await player_b.read(kRumblePoll);
    co_return c_got && !is_rumble(at_b);
}

// How long the host took to unplug the players' pads once they left, and how
// many it left plugged.
struct Departure {
    float unplug_ms = 0;
    std::size_t remaining = 0;
};

// The players leave; the host must unplug their pads.
asio::awaitable<Departure> players_leave(std::shared_ptr<LoopbackWsClient>& player_b,
                                         std::shared_ptr<LoopbackWsClient>& player_c,
                                         host::HostEngine& engine) {
    const auto t0 = Clock::now();
    co_await player_b->close();
    player_b.reset();
    if (player_c) {
        co_await player_c->close();
        player_c.reset();
    }
    const auto unplug_deadline = Clock::now() + kUnplugWait;
    while (occupied_pad_slots(engine) != 0 && Clock::now() < unplug_deadline)
        co_await sleep_for(kUnplugPoll);
    const auto unplug_us =
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
    co_return Departure{static_cast<float>(unplug_us) / 1000.0f, occupied_pad_slots(engine)};
}

// The scenario's line of figures from what each side measured.
ScenarioResult scenario_result(const BenchScenario& scenario, const ClientStats& stats,
                               WanUdpProxy& proxy, float capture_ms, float encode_ms,
                               float disconnect_unplug_ms, bool coop_rumble_isolated) {
    ScenarioResult r;
    r.name = std::string(scenario.name);
    r.target_rtt_ms = scenario.rtt_ms;
    r.loss_pct = scenario.loss_pct;
    r.frames = stats.frames;
    r.fec_recovered = stats.fec_recovered;
    r.dropped_frames = stats.dropped_frames;
    r.pad_records_sent = stats.pad_records_sent;
    r.ghost_pads = stats.ghost_pads;
    r.fps = stats.fps;
    r.decode_p50_ms = stats.decode_p50_ms;
    r.e2e_p50_ms = stats.e2e_p50_ms;
    r.e2e_p95_ms = stats.e2e_p95_ms;
    r.e2e_p99_ms = stats.e2e_p99_ms;
    r.frame_gap_p95_ms = stats.frame_gap_p95_ms;
    r.keyframe_requests = stats.keyframe_requests;
    r.rumble_call_p99_us = stats.rumble_call_p99_us;
    r.rtt_ms = stats.rtt_ms;
    r.proxy_packets = proxy.packets();
    r.proxy_lost = proxy.lost();
    r.host_capture_ms = capture_ms;
    r.host_encode_ms = encode_ms;
    r.glass_p50_ms = capture_ms + encode_ms + stats.e2e_p50_ms;
    r.glass_p95_ms = capture_ms + encode_ms + stats.e2e_p95_ms;
    r.disconnect_unplug_ms = disconnect_unplug_ms;
    r.coop_rumble_isolated = coop_rumble_isolated;
    return r;
}

}  // namespace

asio::awaitable<Result<ScenarioResult>> run_one_scenario(
    BenchScenario scenario, std::shared_ptr<gamepads::UniversalGamepadPoller> poller,
    uint16_t host_udp_port, BlockingPool pool) {
    const std::string pin = draw_session_pin();
    RunningHost running;
    auto http_port = co_await start_host_and_server(running, pin, host_udp_port, poller, pool);
    if (!http_port) co_return std::move(http_port).take_error();
    const auto& engine = running.engine;

    // The network between player B and the host.
    auto proxy = WanUdpProxy::start(UdpAddress::loopback_v4(host_udp_port), scenario.rtt_ms,
                                    scenario.jitter_ms, scenario.loss_pct);
    if (!proxy) co_return std::move(proxy).take_error();

    const std::string url =
        "ws://127.0.0.1:" + std::to_string(*http_port) + "/ws/stream?pin=" + pin;
    auto joined = co_await join_player_b(url);
    if (!joined) co_return std::move(joined).take_error();
    std::shared_ptr<LoopbackWsClient> player_b = std::move(*joined);

    auto direct = co_await upgrade_to_direct_udp(*player_b, running, pool);
    if (!direct) co_return std::move(direct).take_error();

    std::shared_ptr<LoopbackWsClient> player_c;
    if (scenario.coop) {
        auto coop = co_await join_coop_player(url);
        if (!coop) co_return std::move(coop).take_error();
        player_c = std::move(*coop);
    }

    // The measurement window on a blocking worker.
    ClientStats stats;
    {
        BenchClientArgs args;
        args.proxy_addr = proxy->listen_addr();
        args.pin = pin;
        args.socket = std::move(direct->socket);
        args.engine = engine;
        args.poller = poller;
        args.peer_id = direct->peer_id;
        args.duration_secs = scenario.duration_secs;
        args.players = scenario.coop ? 2 : 1;
        auto window = [args = std::move(args)]() mutable {
            return run_bench_client(std::move(args));
        };
        auto measured = co_await on_blocking<ClientStats>(pool, std::move(window));
        if (!measured) co_return std::move(measured).take_error();
        stats = std::move(*measured);
    }

    bool coop_rumble_isolated = true;
    if (player_c)
        coop_rumble_isolated = co_await coop_rumble_reaches_only_c(*engine, *player_b, *player_c);

    // The host's own timing of its last frame.
    const auto [capture_ms, encode_ms] = engine->telemetry->with([](const host::HostTelemetry& t) {
        return std::pair{t.capture_ms, t.encode_ms};
    });

    // Player B's last pad records may still be held by the proxy. Landing
    // after B's session has ended, they would come from an address the host
    // has just forgotten, register it as a new peer and plug a pad nobody
    // unplugs: the check below would count it as orphaned. The longest
    // one-way hold, with room for the host to take them, lets them land first.
    co_await sleep_for(link_drain_time(scenario));

    const Departure departure = co_await players_leave(player_b, player_c, *engine);

    // Teardown.
    proxy->stop_and_join();
    co_await running.stop(pool);
    if (departure.remaining != 0)
        co_return fail("Scenario '" + std::string(scenario.name) + "' left " +
                       std::to_string(departure.remaining) +
                       " orphaned ViGEm virtual pads after disconnect!");
    co_return scenario_result(scenario, stats, *proxy, capture_ms, encode_ms, departure.unplug_ms,
                              coop_rumble_isolated);
}

}  // namespace vh::bench_sim
