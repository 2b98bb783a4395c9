#include "web/ws_stream_session.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <exception>
#include <span>

#include "protocol/ws_media.hpp"
#include "util/unicode.hpp"
#include "web/admin_access.hpp"
#include "web/live_config_sync.hpp"
#include "web/pin_source.hpp"
#include "web/ws_stream_guard.hpp"
#include "web/ws_stream_messages.hpp"
#include "web/ws_stream_sender.hpp"

namespace vh::web_server {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The host's PIN as stored, byte for byte; only the offer is trimmed. A remote
// offer goes through the engine's throttle; the local administrator's never.
bool pin_matches(host::HostEngine& engine, const Request& request, std::string_view offered,
                 const std::string& host_pin) {
    if (host_pin.empty()) return true;
    const std::string_view trimmed = trim_white_space(offered);
    if (is_local_admin_request(*request.headers, request.peer))
        return host::pins_equal(trimmed, host_pin);
    return engine.check_remote_pin(pin_source_of(*request.headers, request.peer), host_pin,
                                   trimmed);
}

class StreamSession {
  public:
    StreamSession(WebSocket& ws, std::shared_ptr<AppState> state, const Request& request)
        : ws_(ws), state_(std::move(state)), engine_(state_->engine), request_(request) {}

    asio::awaitable<void> run(std::string pin) {
        host::HostEngine& e = *engine_;
        // Hosting may have stopped since the upgrade was answered.
        const std::optional<uint64_t> epoch = e.running_session();
        if (!epoch) {
            const auto reason = session_ended_reason();
            (void)co_await ws_.async_close(reason, kAwait);
            co_return;  // nothing was registered
        }
        epoch_ = *epoch;
        const std::string host_pin = e.config->with([](const auto& c) { return c.pin; });
        if (!pin_matches(e, request_, pin, host_pin)) {
            ws_.text(true);
            (void)co_await ws_.async_write(asio::buffer(kInvalidPinText), kAwait);
            co_return;  // dropped without a close frame; nothing was registered
        }
        // The display list may talk to the X server: it is read before the
        // registration, so that registering never waits.
        auto count_displays = [state = state_] {
            return std::max<std::size_t>(1, state->get_displays_cached().size());
        };
        const std::size_t displays = co_await on_blocking_pool(request_, std::move(count_displays));

        register_peer(displays);
        co_await read_loop();

        // The guard goes first: it stops the sender and releases the peer.
        guard_.reset();
        while (!link_->sender_returned) co_await link_->sender_done->wait();
    }

  private:
    void register_peer(std::size_t displays) {
        host::HostEngine& e = *engine_;
        peer_id_ = e.open_web_session();
        const host::PeerPermissions guest = e.config->with([](const auto& c) {
            return host::PeerPermissions{c.allow_guest_gamepad, c.allow_guest_keyboard,
                                         c.allow_guest_mouse};
        });
        e.peer_permissions->with([&](auto& map) { map[peer_id_] = guest; });
        e.ws_peer_rtt->with([&](auto& map) { map[peer_id_] = 0.0f; });
        e.refresh_session_telemetry(false);
        e.ws_clients->fetch_add(1);
        e.ws_media_viewers->fetch_add(1);
        guard_ = std::make_unique<WsClientGuard>(engine_, peer_id_);
        e.keyframe_requested->store(true);

        auto [replies_tx, replies_rx] = make_reply_queue();
        replies_ = std::move(replies_tx);
        StreamSenderInputs in{engine_,
                              std::move(replies_rx),
                              e.video_tx.subscribe(),
                              e.audio_tx.subscribe(),
                              e.rumble_tx.subscribe(),
                              e.cursor_tx.subscribe(),
                              e.peer_control_tx.subscribe(),
                              guard_->media_paused,
                              nullptr,
                              peer_id_,
                              epoch_};

        const auto executor = ws_.get_executor();
        link_ = std::make_shared<StreamSessionLink>();
        link_->sender_bell = Doorbell::create(executor);
        link_->sender_done = Doorbell::create(executor);
        in.link = link_;

        e.current_cursor->with([&](const host::CursorShapePtr& shape) {
            if (!shape) return;
            const auto bytes = shape->to_ws_bytes();
            (void)replies_->push({true, std::string(bytes.begin(), bytes.end())});
        });
        const host::PeerPermissions rights = e.permissions_for_peer(peer_id_);
        const uint64_t active_display = e.config->with([](const auto& c) { return c.display_id; });
        (void)replies_->push({false, start_permissions_text(active_display, displays, rights)});

        auto link = link_;
        WebSocket& ws = ws_;
        asio::co_spawn(executor, run_stream_sender(ws_, std::move(in)),
                       [link, &ws](std::exception_ptr) {
                           link->sender_ended = true;
                           link->sender_returned = true;
                           link->sender_done->ring();
                           // A sender that failed leaves no reader waiting.
                           beast::get_lowest_layer(ws).cancel();
                       });
        guard_->sender_task = [link, &ws] {
            link->stop_requested = true;
            link->sender_bell->ring();
            // A write the viewer does not take would hold the sender for ever.
            beast::get_lowest_layer(ws).cancel();
        };
    }

    asio::awaitable<void> read_loop() {
        beast::flat_buffer buffer;
        while (!link_->sender_ended) {
            buffer.clear();
            auto [ec, n] = co_await ws_.async_read(buffer, kAwait);
            if (link_->sender_ended || ec) break;
            // Nothing of a session that has ended reaches this machine; the
            // sender closes the connection.
            if (!engine_->session_runs(epoch_)) break;
            // Nor anything of a kicked viewer: its sender may be stuck in a
            // write it never takes, and would never hear of the kick.
            if (engine_->web_session_kicked(peer_id_)) break;
            const auto data = buffer.cdata();
            const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data.data()),
                                                 data.size());
            const bool go_on = ws_.got_text() ? co_await on_text(bytes) : on_binary(bytes);
            if (!go_on) break;
        }
    }

    // False when the session must end (a reply found the queue full or closed).
    bool reply(WsOutgoing message) { return replies_->push(std::move(message)); }

    asio::awaitable<bool> on_text(std::span<const uint8_t> bytes) {
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        auto command = read_viewer_text(text);
        if (!command) co_return true;
        host::HostEngine& e = *engine_;
        if (std::holds_alternative<ViewerKeyframeRequest>(*command)) {
            e.keyframe_requested->store(true);
        } else if (auto* ping = std::get_if<ViewerPing>(&*command)) {
            if (ping->rtt_ms) e.update_ws_peer_rtt(peer_id_, *ping->rtt_ms);
            co_return reply({false, pong_text(ping->t)});
        } else if (auto* pad = std::get_if<ViewerGamepad>(&*command)) {
            e.apply_gamepad_input_for_peer(peer_id_, pad->state);
        } else if (auto* input = std::get_if<ViewerMouseKb>(&*command)) {
            e.apply_mouse_kb_for_peer(peer_id_, input->event);
        } else if (auto* clip = std::get_if<ViewerClipboard>(&*command)) {
            // The clipboard write retries while another program holds it.
            auto write = [engine = engine_, id = peer_id_, text = std::move(clip->text)] {
                engine->apply_remote_clipboard(id, text);
                return true;
            };
            (void)co_await on_blocking_pool(request_, std::move(write));
        } else if (auto* offer = std::get_if<ViewerP2pOffer>(&*command)) {
            // The probes look the STUN servers up by name first.
            auto punch = [engine = engine_, offer = std::move(*offer)] {
                engine->send_udp_hole_punch_probes(offer.candidates);
                return engine->gather_host_p2p_candidates(offer.include_loopback);
            };
            const auto answers = co_await on_blocking_pool(request_, std::move(punch));
            const uint16_t udp_port = e.config->with([](const auto& c) { return c.udp_port; });
            co_return reply({false, p2p_answer_text(answers, peer_id_, udp_port)});
        } else if (auto* live = std::get_if<ViewerLiveConfig>(&*command)) {
            const host::PeerPermissions rights = e.permissions_for_peer(peer_id_);
            if (rights.keyboard || rights.mouse) {
                sync_host_config_from_live_update(e, live->update);
                e.apply_live_config(live->update);
            }
        } else if (auto* mode = std::get_if<ViewerVideoMode>(&*command)) {
            guard_->set_media_paused(mode->paused);
        }
        co_return true;
    }

    bool on_binary(std::span<const uint8_t> bytes) {
        auto message = protocol::read_ws_viewer_message(bytes);
        if (!message) return true;
        host::HostEngine& e = *engine_;
        if (auto* pad = std::get_if<protocol::WsPadStateMessage>(&*message)) {
            auto state = gamepads::decode_pad_wire(pad->record);
            if (!state) return true;
            state->slot = gamepads::clamp_wire_slot(state->slot);
            e.apply_gamepad_input_for_peer(peer_id_, *state);
        } else if (auto* input = std::get_if<protocol::WsInputEventMessage>(&*message)) {
            e.apply_mouse_kb_for_peer(peer_id_, input->event);
        } else if (auto* echo = std::get_if<protocol::WsEchoRequestMessage>(&*message)) {
            return reply({true, std::string(echo->reply.begin(), echo->reply.end())});
        } else {
            e.keyframe_requested->store(true);
        }
        return true;
    }

    WebSocket& ws_;
    std::shared_ptr<AppState> state_;
    std::shared_ptr<host::HostEngine> engine_;
    const Request& request_;
    uint64_t peer_id_ = 0;
    uint64_t epoch_ = 0;  // the hosting session joined
    std::unique_ptr<WsClientGuard> guard_;
    std::optional<ReplyQueueSender> replies_;
    std::shared_ptr<StreamSessionLink> link_;
};

}  // namespace

std::optional<Reply> refuse_stream_unless_hosting(const AppState& state) {
    if (state.engine->running_session()) return std::nullopt;
    return Reply::text(http::status::service_unavailable, kNotHostingText);
}

void configure_session_socket(WebSocket& ws) {
    websocket::stream_base::timeout none{};
    none.handshake_timeout = kSessionCloseTimeout;
    none.idle_timeout = websocket::stream_base::none();
    none.keep_alive_pings = false;
    ws.set_option(none);
    ws.auto_fragment(false);
}

asio::awaitable<void> handle_ws_stream(WebSocket& ws, std::shared_ptr<AppState> state,
                                       std::string pin, const Request& request) {
    configure_session_socket(ws);
    StreamSession session(ws, std::move(state), request);
    co_await session.run(std::move(pin));
}

asio::awaitable<void> ws_stream_handler(Request& request, WebSocket& ws,
                                        std::shared_ptr<AppState> state) {
    const auto it = request.query.find("pin");
    std::string pin = it == request.query.end() ? std::string() : it->second;
    co_await handle_ws_stream(ws, std::move(state), std::move(pin), request);
}

}  // namespace vh::web_server
