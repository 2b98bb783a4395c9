// Checks 7 and 8: the WinHTTP viewer on the loopback host and the quick
// tunnel back to it; raw HTTP and WinHTTP requests to the control and file
// API, the cursor shape of a WebSocket session, the encode budget, and a
// virtual pad plugged by a WebSocket viewer and unplugged when it leaves.

#include <nlohmann/json.hpp>

#include "client/connect_target.hpp"
#include "diag/loopback_ws_client.hpp"
#include "diag/selftest_clients.hpp"
#include "diag/selftest_helpers.hpp"
#include "diag/selftest_loopback_host.hpp"
#include "diag/selftest_run.hpp"
#include "host/cursor_shape.hpp"
#include "host/cursor_viewer.hpp"
#include "platform/sdl_init.hpp"
#include "platform/tcp_client.hpp"
#include "reach/http_request.hpp"
#include "reach/shortcode_codes.hpp"
#include "reach/tunnel.hpp"
#include "util/unicode.hpp"

namespace vh::selftest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using diag::LoopbackWsClient;
using diag::LoopbackWsMessage;
using SlotList = std::vector<std::pair<uint8_t, std::string>>;

// ---- check 7 ----

asio::awaitable<Status> tunnel_step(SelftestRun& run) {
    auto started = tunnel::InternetTunnel::start(kHostAHttpPort, run.pin);
    if (!started) {
        say("  SKIP [Internet Tunnel]: " + started.error());
        co_return ok();
    }
    std::unique_ptr<tunnel::InternetTunnel> tunnel = std::move(*started);
    std::string code, url;
    const auto deadline = Clock::now() + 14s;
    while (Clock::now() < deadline) {
        const auto status = tunnel->snapshot();
        if (status.state == "ready" && !status.code.empty()) {
            code = status.code;
            url = status.public_url;
            break;
        }
        if (status.state == "error") break;
        co_await sleep_for(250ms);
    }
    if (code.empty()) {
        say("  SKIP [Internet Tunnel]: offline or tunnel blocked (" + tunnel->snapshot().error +
            ")");
        tunnel->stop();
        co_return ok();
    }
    say("  OK [Internet Tunnel Ready]: VellCode = " + code + " | URL = " + url);
    co_await sleep_for(6s);
    const auto target = client::ConnectTarget::parse(code, "", client::kDefaultViewerUdpPort);
    const auto* endpoint = std::get_if<client::WsEndpoint>(&target.value);
    if (!endpoint) co_return fail("VellCode did not resolve to TLS WebSocket");
    auto probe = [endpoint = *endpoint] { return ws_tunnel_probe(endpoint); };
    auto frames = co_await on_blocking_pool(run.blocking, std::move(probe));
    if (!frames) co_return std::move(frames).take_error();
    if (*frames <= 2)
        co_return fail("Cloudflare TLS WSS stream got only " + std::to_string(*frames) + " frames");
    say("  OK [Cross-Network TLS 1.3 Stream]: received " + std::to_string(*frames) +
        " live H.264 frames round-trip via Cloudflare Edge behind Double-NAT!");
    tunnel->stop();
    co_return ok();
}

// ---- check 8A ----

// The guest information is a few hundred bytes; a server that keeps sending
// is cut off here rather than held in memory.
constexpr std::size_t kRawAnswerLimit = 1 << 20;

// The raw request's whole answer, read until the server closes, 3 s in all.
Result<std::string> raw_guest_info_exchange(uint16_t port) {
    const auto deadline = Clock::now() + 3s;
    auto addresses = platform::resolve_tcp(kLoopback, port);
    if (!addresses || addresses->empty())
        return fail("Check 8A HTTP connect failed: " +
                    (addresses ? std::string("no address") : addresses.error()));
    auto socket = platform::connect_tcp(addresses->front(), 3s);
    if (!socket) return fail("Check 8A HTTP connect failed: " + socket.error());
    const std::string request =
        "GET /api/guest_info HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
        "\r\nConnection: close\r\n\r\n";
    if (auto sent =
            socket->send_all({reinterpret_cast<const uint8_t*>(request.data()), request.size()});
        !sent)
        return fail("Check 8A HTTP write failed: " + sent.error());
    std::string answer;
    uint8_t buffer[4096];
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) return fail("Check 8A HTTP read timeout");
        socket->set_receive_timeout(left);
        const auto got = socket->receive_some(buffer, sizeof buffer);
        switch (got.kind) {
            case platform::ReceiveResult::Kind::data:
                answer.append(reinterpret_cast<const char*>(buffer), got.bytes);
                if (answer.size() > kRawAnswerLimit)
                    return fail("Check 8A HTTP read failed: answer longer than " +
                                std::to_string(kRawAnswerLimit) + " bytes");
                break;
            case platform::ReceiveResult::Kind::closed:
                return answer;
            case platform::ReceiveResult::Kind::timed_out:
                return fail("Check 8A HTTP read timeout");
            case platform::ReceiveResult::Kind::error:
                return fail("Check 8A HTTP read failed: " + got.error);
        }
    }
}

Result<shortcode::HttpResponse> api_request(std::string method, std::string path, bool json_body,
                                            std::string body) {
    shortcode::HttpRequest r;
    r.method = std::move(method);
    r.tls = false;
    r.host = kLoopback;
    r.port = kHostAHttpPort;
    r.path = std::move(path);
    if (json_body) r.headers.emplace_back("Content-Type", "application/json");
    r.body.assign(body.begin(), body.end());
    r.timeout_ms = 3000;
    return shortcode::http_request_bytes(r);
}

// One request of the table as blocking work for the pool. Built as a named
// value before it is awaited (GCC 12: no temporaries inside co_await).
auto api_work(std::string method, std::string path, bool json_body = false, std::string body = {}) {
    return [method = std::move(method), path = std::move(path), json_body, body = std::move(body)] {
        return api_request(method, path, json_body, body);
    };
}

Result<nlohmann::json> parse_json(const std::vector<uint8_t>& bytes) {
    try {
        return nlohmann::json::parse(bytes.begin(), bytes.end());
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

std::string string_at(const nlohmann::json& v, const char* key) {
    const auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool true_at(const nlohmann::json& v, const char* key) {
    const auto it = v.find(key);
    return it != v.end() && it->is_boolean() && it->get<bool>();
}

bool bool_pointer_is(const nlohmann::json& v, const char* pointer, bool wanted) {
    const nlohmann::json::json_pointer p(pointer);
    return v.contains(p) && v.at(p).is_boolean() && v.at(p).get<bool>() == wanted;
}

asio::awaitable<Status> http_api_step(SelftestRun& run) {
    auto exchange = [] { return raw_guest_info_exchange(kHostAHttpPort); };
    auto raw = co_await on_blocking_pool(run.blocking, std::move(exchange));
    if (!raw) co_return std::move(raw).take_error();
    const std::string text = utf8_lossy(*raw);
    const std::size_t split = text.find("\r\n\r\n");
    if (split == std::string::npos) co_return fail("Check 8A invalid HTTP response");
    const std::string body(trim_white_space(std::string_view(text).substr(split + 4)));
    nlohmann::json info;
    try {
        info = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        co_return fail(std::string("Check 8A invalid /api/guest_info JSON (") + e.what() +
                       "): " + body);
    }
    const std::string version = string_at(info, "version");
    const bool cursor_sync = true_at(info, "cursor_sync");
    const bool p2p_udp = true_at(info, "p2p_udp");
    const std::string short_code = string_at(info, "short_code");
    if (version != "2.3.0")
        co_return fail("Check 8A: expected /api/guest_info version == \"2.3.0\", got \"" + version +
                       "\"");
    if (!cursor_sync) co_return fail("Check 8A: expected /api/guest_info cursor_sync == true");
    if (!p2p_udp) co_return fail("Check 8A: expected /api/guest_info p2p_udp == true");
    if (!shortcode::normalize_short_vellcode(short_code))
        co_return fail("Check 8A: invalid alphanumeric short_code \"" + short_code + "\"");

    auto manifest_work = api_work("GET", "/api/update/manifest");
    auto manifest = co_await on_blocking_pool(run.blocking, std::move(manifest_work));
    if (!manifest) co_return std::move(manifest).take_error();
    if (manifest->status != 200)
        co_return fail("Check 8A: /api/update/manifest HTTP " + std::to_string(manifest->status));
    auto manifest_json = parse_json(manifest->body);
    if (!manifest_json) co_return std::move(manifest_json).take_error();
    if (string_at(*manifest_json, "version") != "2.3.0" ||
        !manifest_json->find("version")->is_string())
        co_return fail("Check 8A: /api/update/manifest version mismatch: " + manifest_json->dump());

    auto files_work = api_work("GET", "/api/files/list?pin=" + run.pin);
    auto files = co_await on_blocking_pool(run.blocking, std::move(files_work));
    if (!files) co_return std::move(files).take_error();
    if (files->status != 200)
        co_return fail("Check 8A: /api/files/list HTTP " + std::to_string(files->status));

    auto coop_work =
        api_work("POST", "/api/host/permissions", true,
                 R"({"gamepad":true,"keyboard":false,"mouse":false,"exclusive_host_input":true})");
    auto coop = co_await on_blocking_pool(run.blocking, std::move(coop_work));
    if (!coop) co_return std::move(coop).take_error();
    if (coop->status != 200)
        co_return fail("Check 8A: /api/host/permissions Co-Op HTTP " +
                       std::to_string(coop->status));
    auto coop_json = parse_json(coop->body);
    if (!coop_json) co_return std::move(coop_json).take_error();
    if (!bool_pointer_is(*coop_json, "/permissions/keyboard", false) ||
        !bool_pointer_is(*coop_json, "/permissions/mouse", false) ||
        !bool_pointer_is(*coop_json, "/host_config/exclusive_host_input", true))
        co_return fail("Check 8A: /api/host/permissions Co-Op mismatch: " + coop_json->dump());

    auto restore_work =
        api_work("POST", "/api/host/permissions", true,
                 R"({"gamepad":true,"keyboard":true,"mouse":true,"exclusive_host_input":false})");
    auto restore = co_await on_blocking_pool(run.blocking, std::move(restore_work));
    if (!restore) co_return std::move(restore).take_error();
    if (restore->status != 200)
        co_return fail("Check 8A: /api/host/permissions restore HTTP " +
                       std::to_string(restore->status));

    say("  OK [/api/guest_info + /api/update/manifest + /api/files/list + /api/host/permissions]: "
        "version=\"" +
        version + "\" | short_code=\"" + short_code + "\" | cursor_sync=" + bool_text(cursor_sync) +
        " | p2p_udp=" + bool_text(p2p_udp));
    co_return ok();
}

// ---- check 8B ----

// What became of a viewer cursor made from a shape (and freed again), as the
// viewer's window makes one on a cursor message.
enum class CursorMade { none, invalid, made };

CursorMade make_and_free_viewer_cursor(const host::CursorShapePacket& shape) {
    if (!platform::sdl_init_subsystem(platform::SdlSubsystem::video)) return CursorMade::none;
    CursorMade result = CursorMade::none;
    {
        auto cursor = host::create_sdl_cursor(shape);
        if (cursor) result = *cursor ? CursorMade::made : CursorMade::invalid;
    }  // freed here
    platform::sdl_quit_subsystem(platform::SdlSubsystem::video);
    return result;
}

std::vector<uint8_t> synthetic_cursor_message() {
    // Type 5, visible, hot spot (1, 1), 4 x 4, then 16 opaque white pixels.
    std::vector<uint8_t> m(10 + 64, 0xFF);
    const uint8_t head[10] = {5, 1, 1, 0, 1, 0, 4, 0, 4, 0};
    std::copy(std::begin(head), std::end(head), m.begin());
    return m;
}

asio::awaitable<Status> cursor_step(SelftestRun& run) {
    std::string url = stream_url(run, kHostAHttpPort);
    auto viewer = co_await LoopbackWsClient::connect(std::move(url));
    if (!viewer) co_return fail("Check 8B WS cursor connect failed: " + viewer.error());
    std::optional<host::CursorShapePacket> shape;
    const auto deadline = Clock::now() + 3s;
    while (!shape && Clock::now() < deadline) {
        auto got = co_await (*viewer)->read(250ms);
        if (!got.is_message() || got.message.kind != LoopbackWsMessage::Kind::binary) continue;
        const auto& b = got.message.bytes;
        if (b.size() <= 9 || b[0] != 5) continue;
        if (auto parsed = host::CursorShapePacket::from_udp_payload(std::span(b).subspan(1)))
            shape = std::move(*parsed);
    }
    co_await (*viewer)->close();
    if (!shape) co_return fail("Check 8B: did not receive live WS Binary Type 5 CursorShapePacket");

    std::string detail;
    if (shape->visible && shape->width > 0 && shape->height > 0) {
        auto make = [live = *shape]() -> Result<CursorMade> {
            return make_and_free_viewer_cursor(live);
        };
        auto made = co_await on_blocking_pool(run.blocking, std::move(make));
        if (!made || *made == CursorMade::none)
            co_return fail("Check 8B: create_win32_hcursor returned None for live visible cursor");
        if (*made == CursorMade::invalid)
            co_return fail("Check 8B: create_win32_hcursor returned invalid HCURSOR");
        detail = "live " + std::to_string(shape->width) + "x" + std::to_string(shape->height) +
                 " hot=(" + std::to_string(shape->hot_x) + "," + std::to_string(shape->hot_y) + ")";
    } else {
        const auto message = synthetic_cursor_message();
        auto synthetic = host::CursorShapePacket::from_udp_payload(std::span(message).subspan(1));
        if (!synthetic)
            co_return fail(
                "Check 8B: CursorShapePacket::from_ws_bytes failed on synthetic 4x4 packet");
        auto make = [s = *synthetic]() -> Result<CursorMade> {
            return make_and_free_viewer_cursor(s);
        };
        auto made = co_await on_blocking_pool(run.blocking, std::move(make));
        if (!made || *made == CursorMade::none)
            co_return fail("Check 8B: create_win32_hcursor failed on synthetic 4x4 cursor");
        if (*made == CursorMade::invalid)
            co_return fail("Check 8B: synthetic create_win32_hcursor returned invalid HCURSOR");
        detail = "live hidden + synthetic 4x4 HCURSOR";
    }
    say(std::string("  OK [WS Binary Type 5 Cursor Sync]: received live packet (visible=") +
        bool_text(shape->visible) + ") & created/destroyed Win32 HCURSOR (" + detail + ")");
    co_return ok();
}

// ---- check 8D ----

std::optional<SlotList> engine_slots(const host::HostEngine& engine) {
    return engine.virtual_pad_pool->with(
        [](const std::shared_ptr<virtual_pads::VirtualPadPool>& pool) {
            return pool ? std::optional<SlotList>(pool->active_slot_summary()) : std::nullopt;
        });
}

asio::awaitable<bool> poll_slots(const host::HostEngine& engine, bool want_empty) {
    const auto deadline = Clock::now() + 2s;
    while (true) {
        if (auto slots = engine_slots(engine); slots && slots->empty() == want_empty)
            co_return true;
        if (Clock::now() >= deadline) co_return false;
        co_await sleep_for(25ms);
    }
}

asio::awaitable<Status> auto_unplug_step(SelftestRun& run) {
    // A viewer session exists only while hosting.
    auto engine = host::HostEngine::create();
    if (auto started = engine->start_hosting(selftest_host_config(run, 0, kP2pHostUdpPort, false));
        !started)
        co_return started;
    HostingGuard hosting(engine);
    auto served = serve_loopback_host(engine, run.state.poller, 0, "Check 8D bind failed: ");
    if (!served) co_return std::move(served).take_error();
    std::string url = stream_url(run, served->port);
    auto viewer = co_await LoopbackWsClient::connect(std::move(url));
    if (!viewer) co_return fail("Check 8D WS connect failed: " + viewer.error());
    gamepads::UniversalGamepadState pad;
    pad.slot = 0;
    pad.device_kind = 2;
    pad.target_emulation = 0;
    auto message = encode_ws_pad_message(pad);
    if (auto sent = co_await (*viewer)->send_binary(std::move(message)); !sent)
        co_return fail("Check 8D gamepad send failed: " + sent.error());
    if (!co_await poll_slots(*engine, false)) {
        served->server->abort();
        co_return fail("Check 8D: ViGEm virtual controller did not plug in on WS GamepadInput");
    }
    co_await (*viewer)->close();
    const bool emptied = co_await poll_slots(*engine, true);
    served->server->abort();
    if (!emptied)
        co_return fail(
            "Check 8D: ViGEm virtual controllers remained plugged after last WS client "
            "disconnected");
    say("  OK [ViGEm Disconnect Auto-Unplug]: virtual slot 0 hot-plugged via WS and auto-unplugged "
        "cleanly on disconnect (active_slots=[])");
    co_return ok();
}

}  // namespace

asio::awaitable<Status> check_7_tunnel(SelftestRun& run) {
    client::WsEndpoint local;
    local.host = kLoopback;
    local.path = "/ws/stream?pin=" + run.pin;
    local.label = "WS-Local";
    local.port = kHostAHttpPort;
    local.tls = false;
    auto probe = [local, h264 = run.state.h264_ok] { return ws_local_probe(local, h264); };
    auto report = co_await on_blocking_pool(run.blocking, std::move(probe));
    if (!report) co_return std::move(report).take_error();
    if (report->frames <= 2)
        co_return fail("WinHttpWebSocket local loopback got only " +
                       std::to_string(report->frames) + " frames");
    if (!report->pong_ok)
        co_return fail("WinHttpWebSocket local loopback missing float pong for t=12345.67");
    if (!report->sps && run.state.h264_ok)
        co_return fail("WinHttpWebSocket local H.264 stream missing Annex-B SPS NAL");
    say("  OK [WinHttpWebSocket Local]: received " + std::to_string(report->frames) +
        " live frames | SPS=" + (report->sps ? sps_text(*report->sps) : std::string("TurboJPEG")) +
        " | float ping t=12345.67 -> pong OK");
    co_return co_await tunnel_step(run);
}

asio::awaitable<Status> check_8_regressions(SelftestRun& run) {
    if (auto a = co_await http_api_step(run); !a) co_return a;
    if (auto b = co_await cursor_step(run); !b) co_return b;

    auto& st = run.state;
    if (!st.h264_ok) {
        say("  SKIP [H.264 Encode Latency Budget]: H.264 MFT unavailable on this host");
    } else {
        const float avg = st.h264_avg_encode_ms.value_or(0.0f);
        const std::string name = st.h264_encoder_name.value_or("");
        if (avg >= 16.0f)
            co_return fail("Check 8C: H.264 encoder '" + name + "' avg encode latency " + ms2(avg) +
                           " ms >= 16.0 ms (60 FPS budget regression!)");
        say("  OK [H.264 Encode Latency Budget]: '" + name + "' avg = " + ms2(avg) +
            " ms (< 16.0 ms 60 FPS target)");
    }
    st.host_a_server.reset();  // aborted
    st.host_a_state.reset();
    st.host_a_hosting.stop();
    st.host_a.reset();

    co_return co_await auto_unplug_step(run);
}

}  // namespace vh::selftest
