#include "client/ws_transport.hpp"

#include <thread>

#include "client/host_messages.hpp"
#include "client/host_text.hpp"
#include "client/udp_media.hpp"
#include "client/ws_p2p_loop.hpp"
#include "client/ws_send_loop.hpp"
#include "gamepads/pad_poller.hpp"
#include "platform/udp_peer_socket.hpp"
#include "protocol/clock.hpp"
#include "protocol/ws_media.hpp"
#include "util/thread.hpp"

namespace vh::client {
namespace {

void on_pong(const HostPong& pong, WsSession& session, ViewerShared& shared) {
    if (session.udp_media_active.load() || !pong.sent_ms) return;
    const double now_ms = double(protocol::now_micros() / 1000);
    shared.rtt_ms.set(float(std::clamp(now_ms - *pong.sent_ms, 0.0, 9999.0)));
}

void on_p2p_answer(HostP2pAnswer answer, WsSession& session) {
    if (answer.peer_id) session.p2p_peer_id.store(*answer.peer_id);
    if (!answer.candidates.empty()) session.host_candidates.set(std::move(answer.candidates));
}

void on_permissions(const HostPermissions& rights, ViewerShared& shared) {
    if (rights.displays)
        shared.display_count.store(std::max<uint32_t>(1, uint32_t(*rights.displays)),
                                   std::memory_order_relaxed);
    if (rights.active_display)
        shared.display_index.store(uint32_t(*rights.active_display), std::memory_order_relaxed);
    // The session's first message grants every right and lists the displays:
    // no toast for the rights a viewer starts with anyway.
    const bool quiet = rights.gamepad && rights.keyboard && rights.mouse && rights.lists_displays;
    apply_incoming_permissions(shared, rights.gamepad, rights.keyboard, rights.mouse, !quiet);
}

void reset_display_state(ViewerShared& shared) {
    shared.host_cursor_known.store(false);
    shared.host_cursor_visible.store(true);
    shared.host_cursor_shapeless.store(false);
    shared.video_started.store(false);
    shared.need_keyframe.store(false);
    shared.host_cursor_shape.set(std::nullopt);
    shared.cursor_reset.store(true);
}

bool is_loopback_host(std::string_view host) {
    std::string lower(host);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    return lower == "::1" || lower == "127.0.0.1" || lower == "localhost";
}

}  // namespace

bool pause_unless_stopped(const std::atomic<bool>& stop, int steps,
                          std::chrono::milliseconds step) {
    for (int i = 0; i < steps; ++i) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(step);
    }
    return !stop.load();
}

WsTextOutcome handle_ws_host_text(std::string_view text, WsSession& session,
                                  TransportContext& ctx) {
    ViewerShared& shared = *ctx.shared;
    auto message = read_host_text(text);
    if (!message) return WsTextOutcome::handled;
    if (auto* pong = std::get_if<HostPong>(&*message)) {
        on_pong(*pong, session, shared);
    } else if (auto* error = std::get_if<HostError>(&*message)) {
        shared.status_text.set("Error: " + error->message);
        shared.connect_failed.store(true);
        return WsTextOutcome::refused;
    } else if (auto* clip = std::get_if<HostClipboard>(&*message)) {
        apply_clipboard_text(shared, clip->text);
    } else if (auto* answer = std::get_if<HostP2pAnswer>(&*message)) {
        on_p2p_answer(std::move(*answer), session);
    } else if (auto* rights = std::get_if<HostPermissions>(&*message)) {
        on_permissions(*rights, shared);
    }
    return WsTextOutcome::handled;
}

void handle_ws_host_binary(std::span<const uint8_t> message, WsSession& session,
                           TransportContext& ctx) {
    auto read = protocol::read_ws_host_message(message, session.udp_media_active.load());
    if (!read) return;
    if (auto* video = std::get_if<protocol::WsVideoFrameMessage>(&*read)) {
        if (session.decoder) session.decoder->enqueue(std::move(video->frame));
    } else if (auto* sound = std::get_if<protocol::WsAudioMessage>(&*read)) {
        if (ctx.audio) ctx.audio->push(sound->audio_packet, ctx.audio_muted.get());
    } else if (auto* rumble = std::get_if<protocol::WsRumbleMessage>(&*read)) {
        if (ctx.poller)
            ctx.poller->send_rumble_local(rumble->pad_index, rumble->large_motor,
                                          rumble->small_motor);
    } else if (auto* cursor = std::get_if<protocol::WsCursorShapeMessage>(&*read)) {
        apply_cursor_payload(*ctx.shared, cursor->cursor_udp_form);
    }
}

void run_ws_transport_loop(const WsEndpoint& endpoint, TransportContext& ctx) {
    ViewerShared& shared = *ctx.shared;
    if (ctx.stopping()) return;
    const std::string pin = WsEndpoint::extract_pin(endpoint.path);
    const bool loopback = is_loopback_host(endpoint.host);
    uint32_t attempt = 0;
    for (;;) {
        if (shared.connect_failed.load()) return;
        ++attempt;
        shared.transport_label.set(endpoint.label);
        shared.status_text.set(attempt == 1 ? "Connecting " + endpoint.host + "..."
                                            : "Reconnecting (#" + std::to_string(attempt) + ")...");
        reset_display_state(shared);

        auto client = BeastWsClient::connect(endpoint, ctx.deps.ws_settings);
        if (!client) {
            shared.status_text.set("Connect error: " + client.error() + " (retrying...)");
            if (!pause_unless_stopped(shared.stop, kConnectRetrySteps)) return;
            continue;
        }
        shared.status_text.set("Waiting for video keyframe...");
        auto session = std::make_shared<WsSession>(*client, protocol::SessionCipher::from_pin(pin));
        (void)session->send_text(R"({"type":"pli"})");
        session->decoder = VideoDecodeWorker::spawn(ctx.shared);

        // The P2P path needs a socket; without one the session runs on the
        // WebSocket alone.
        std::optional<std::thread> p2p_thread;
        std::shared_ptr<platform::UdpPeerSocket> send_socket;
        std::shared_ptr<platform::UdpPeerSocket> socket;
        if (ctx.deps.p2p_upgrade) {
            if (auto bound = platform::UdpPeerSocket::bind_any()) socket = std::move(*bound);
        }
        if (socket) {
            (void)host::tune_udp_socket_buffers(socket->native());
            if (auto dup = socket->duplicate()) send_socket = std::move(*dup);
            P2pStart start{endpoint.label, pin, std::move(socket), loopback};
            auto spawned = try_spawn_named_thread(
                "vellharbor-ws-p2p", [start = std::move(start), session, &ctx]() mutable {
                    run_ws_p2p_loop(std::move(start), *session, ctx);
                });
            if (spawned) p2p_thread.emplace(std::move(*spawned));
        }
        auto sender = try_spawn_named_thread("vellharbor-ws-send", [session, send_socket, &ctx] {
            run_ws_send_loop(*session, ctx, send_socket);
        });

        // Without a send thread nothing would answer the host's needs (pings,
        // input, keyframe requests): end this session and try again.
        if (sender) {
            for (;;) {
                if (ctx.stopping()) break;
                auto message = session->client->recv_message();
                if (!message || message->kind == WsMessage::Kind::Close) break;
                if (message->kind == WsMessage::Kind::Text) {
                    if (handle_ws_host_text(message->text, *session, ctx) == WsTextOutcome::refused)
                        break;
                } else {
                    handle_ws_host_binary(message->bytes, *session, ctx);
                }
            }
        }

        session->session_stop.store(true);
        session->client->close();
        if (sender) sender->join();
        if (p2p_thread) p2p_thread->join();
        session->decoder->shutdown();
        session.reset();

        if (!ctx.stopping() && !shared.connect_failed.load()) {
            shared.fps.set(0.0f);
            shared.status_text.set(std::string(kConnectionLostText));
            pause_unless_stopped(shared.stop, kLostRetrySteps);
        }
        if (ctx.stopping()) return;
    }
}

}  // namespace vh::client
