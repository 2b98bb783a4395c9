/*
 * Picks the route to the host and keeps a transport running on it. A short code is first resolved
 * to a direct or WebSocket target; a WebSocket target goes straight to its loop, while a direct
 * one repeats UDP sessions until one asks for the fallback or ends for good. Progress and failures
 * reach the window only through ViewerShared, as status text, label, endpoint and flags.
 */
#include "client/net_thread.hpp"

#include "client/direct_udp.hpp"
#include "client/udp_media.hpp"
#include "client/ws_transport.hpp"
#include "platform/thread_priority.hpp"

namespace vh::client {
namespace {

// The text goes in before the flag, so a reader that sees connect_failed finds the reason already
// there.
void failed(ViewerShared& shared, std::string status) {
    shared.status_text.set(std::move(status));
    shared.connect_failed.store(true);
}

// The statistics give way to the news, and the next session starts afresh.
void say_connection_lost(ViewerShared& shared) {
    shared.fps.set(0.0f);
    shared.status_text.set(std::string(kConnectionLostText));
    shared.video_started.store(false);
    shared.need_keyframe.store(false);
}

std::string no_route_text(const std::string& code) {
    return "Lỗi: VellCode " + code + " chưa có đường truyền sẵn sàng";
}

void run_ws(const WsEndpoint& endpoint, TransportContext& ctx) {
    ctx.shared->host_http_endpoint.set(file_share::ResolvedEndpoint{
        file_share::HttpEndpoint{endpoint.host, endpoint.port, endpoint.tls},
        WsEndpoint::extract_pin(endpoint.path)});
    run_ws_transport_loop(endpoint, ctx);
}

}  // namespace

std::optional<ConnectTarget> resolve_short_code_target(const ShortCodeTarget& target,
                                                       TransportContext& ctx) {
    ViewerShared& shared = *ctx.shared;
    shared.status_text.set("Đang tìm máy chủ VellCode " + target.code + "...");
    auto record = ctx.deps.resolve_shortcode(target.code, kShortCodeResolveSecs);
    if (!record) {
        failed(shared, "Lỗi: " + record.error());
        return std::nullopt;
    }
    // The record's port wins unless it is 0: a record with 0 and a target with 5000 give 5000, a
    // record with 6000 gives 6000.
    const uint16_t udp_port = record->udp_port != 0 ? record->udp_port : target.udp_port;

    // VPN addresses first: a VPN reaches the host wherever both machines are.
    std::vector<std::string_view> entries;
    for (const auto& e : record->vpn_ips) entries.push_back(e);
    for (const auto& e : record->lan_ips) entries.push_back(e);
    for (std::string_view entry : entries) {
        const std::string address(address_of_entry(entry));
        // Entries that are not dotted IPv4 are skipped without a probe, and the first address to
        // answer on the HTTP port wins. If VPN entry A is silent while VPN entry B and LAN entry C
        // would answer, B is taken and C is never probed.
        if (!is_dotted_ipv4(address) || !ctx.deps.probe_tcp(address, record->http_port)) continue;
        shared.host_http_endpoint.set(file_share::ResolvedEndpoint{
            file_share::HttpEndpoint{address, record->http_port, false}, target.pin});
        shared.transport_label.set("LAN-UDP");
        return ConnectTarget{DirectTarget{address, record->http_port, udp_port, target.pin}};
    }

    // Reached only when no address answered, so a reachable direct route is preferred to the
    // tunnel.
    if (!record->tunnel_url.empty()) {
        ConnectTarget parsed =
            ConnectTarget::parse(record->tunnel_url, target.pin, target.udp_port);
        if (std::holds_alternative<ShortCodeTarget>(parsed.value)) {
            // A tunnel address that reads as a code again leads nowhere.
            failed(shared, no_route_text(target.code));
            return std::nullopt;
        }
        if (const auto* ws = std::get_if<WsEndpoint>(&parsed.value))
            shared.host_http_endpoint.set(
                file_share::ResolvedEndpoint{file_share::HttpEndpoint{ws->host, ws->port, ws->tls},
                                             WsEndpoint::extract_pin(ws->path)});
        return parsed;
    }

    // Without a tunnel the first LAN entry is still worth a UDP session, although no probe
    // succeeded. A record with nothing but silent VPN entries ends in the failure below.
    if (!record->lan_ips.empty()) {
        const std::string& first = record->lan_ips.front();
        shared.host_http_endpoint.set(file_share::ResolvedEndpoint{
            file_share::HttpEndpoint{first, record->http_port, false}, target.pin});
        return ConnectTarget{DirectTarget{first, record->http_port, udp_port, target.pin}};
    }

    failed(shared, no_route_text(target.code));
    return std::nullopt;
}

void run_native_net(ConnectTarget target, TransportContext ctx) {
    platform::MediaThreadPriority priority;
    if (const auto* code = std::get_if<ShortCodeTarget>(&target.value)) {
        auto resolved = resolve_short_code_target(*code, ctx);
        if (!resolved) return;
        // This overwrites the variant that `code` points into, so `code` must not be used
        // afterwards. The new value is never another short code, which is why the std::get below
        // cannot throw.
        target = std::move(*resolved);
    }
    if (const auto* ws = std::get_if<WsEndpoint>(&target.value)) {
        run_ws(*ws, ctx);
        return;
    }
    const DirectTarget direct = std::get<DirectTarget>(target.value);
    ctx.shared->host_http_endpoint.set(file_share::ResolvedEndpoint{
        file_share::HttpEndpoint{direct.host, direct.tcp_port, false}, direct.pin});
    for (;;) {
        const UdpSessionEnd end = run_direct_udp_session(direct, ctx);
        // Checked before the session's result, so closing the window is not reported as a lost
        // connection.
        if (ctx.stopping()) return;
        // A restart goes round at once, without the pause or the status text of a lost connection.
        if (end == UdpSessionEnd::restart) continue;
        if (end == UdpSessionEnd::lost) {
            say_connection_lost(*ctx.shared);
            if (!pause_unless_stopped(ctx.shared->stop, kLostRetrySteps)) return;
            continue;  // a hello again; a host still silent then means the WebSocket
        }
        // Any result not handled above ends the thread's work; only fall_back goes on to the
        // WebSocket.
        if (end != UdpSessionEnd::fall_back) return;
        break;
    }
    const WsEndpoint endpoint = fall_back_endpoint(direct);
    ctx.shared->transport_label.set(endpoint.label);
    // Calls the loop directly, not through run_ws, so host_http_endpoint keeps the direct host,
    // port and pin set above.
    run_ws_transport_loop(endpoint, ctx);
}

}  // namespace vh::client
