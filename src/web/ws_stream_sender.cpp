#include "web/ws_stream_sender.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <type_traits>

#include "protocol/byte_order.hpp"
#include "protocol/ws_media.hpp"
#include "web/bitrate_adapter.hpp"
#include "web/ws_stream_messages.hpp"

namespace vh::web_server {
namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// What one turn of the loop found.
enum class Turn { handled, idle, end };

class StreamSender {
  public:
    StreamSender(WebSocket& ws, StreamSenderInputs in) : ws_(ws), in_(std::move(in)) {}

    asio::awaitable<void> run() {
        host::HostEngine& e = *in_.engine;
        const uint32_t configured = e.config->with([](const auto& c) { return c.bitrate_kbps; });
        const uint32_t reported = e.telemetry->with([](const auto& t) { return t.bitrate_kbps; });
        bitrate_ = BitrateAdapter::start(configured, reported, e.clock());

        const auto wake = in_.link->sender_bell->waker();
        in_.replies.rx.set_waker(wake);
        in_.control.set_waker(wake);
        in_.rumble.set_waker(wake);
        in_.cursor.set_waker(wake);
        in_.video.set_waker(wake);
        in_.audio.set_waker(wake);

        // A kick sent before the control subscription existed reached no
        // receiver of this session.
        Turn turn = Turn::handled;
        if (e.web_session_kicked(in_.peer_id)) turn = co_await end_kicked();
        while (turn != Turn::end && !in_.link->stop_requested) {
            turn = co_await next_turn();
            if (turn == Turn::end) break;
            if (turn == Turn::idle && !in_.link->stop_requested)
                co_await in_.link->sender_bell->wait();
        }
        // Queued replies die here; the reader's next push fails.
        in_.replies.rx.close();
        in_.link->sender_ended = true;
        // The reader may be waiting on the viewer for ever: its read ends now.
        if (!in_.link->stop_requested) boost::beast::get_lowest_layer(ws_).cancel();
    }

  private:
    // The first ready source in the fixed order, handled.
    asio::awaitable<Turn> next_turn() {
        // Checked at every turn: the control message that says so may have
        // been lost to a lag.
        if (!in_.engine->session_runs(in_.hosting_epoch)) co_return co_await close_session();
        if (auto reply = in_.replies.try_take(); reply.received()) {
            co_return co_await write(reply->binary, asio::buffer(reply->bytes)) ? Turn::handled
                                                                                : Turn::end;
        }
        if (auto control = in_.control.try_recv(); control.status != RecvStatus::timeout) {
            if (control.status == RecvStatus::closed) co_return Turn::end;
            if (!control.received()) {
                // The messages missed are gone; only a kick among them must
                // still end the session, and the engine's record says so.
                if (in_.engine->web_session_kicked(in_.peer_id)) co_return co_await end_kicked();
                co_return Turn::handled;
            }
            co_return co_await on_control(*control);
        }
        if (auto rumble = in_.rumble.try_recv(); rumble.status != RecvStatus::timeout) {
            if (rumble.status == RecvStatus::closed) co_return Turn::end;
            if (!rumble.received()) co_return Turn::handled;
            co_return co_await on_rumble(*rumble);
        }
        if (auto cursor = in_.cursor.try_recv(); cursor.status != RecvStatus::timeout) {
            if (cursor.status == RecvStatus::closed) co_return Turn::end;
            if (!cursor.received() || !*cursor) co_return Turn::handled;
            const std::vector<uint8_t> bytes = (*cursor)->to_ws_bytes();
            co_return co_await write(true, asio::buffer(bytes)) ? Turn::handled : Turn::end;
        }
        if (auto video = in_.video.try_recv(); video.status != RecvStatus::timeout) {
            if (video.status == RecvStatus::closed) co_return Turn::end;
            if (video.status == RecvStatus::lagged) {
                on_video_lag();
                co_return Turn::handled;
            }
            co_return co_await on_video(*video);
        }
        if (auto audio = in_.audio.try_recv(); audio.status != RecvStatus::timeout) {
            if (audio.status == RecvStatus::closed) co_return Turn::end;
            if (!audio.received() || !*audio || in_.media_paused->load()) co_return Turn::handled;
            const uint8_t kind = protocol::kWsAudioPacket;
            const std::array<asio::const_buffer, 2> message{asio::buffer(&kind, 1),
                                                            asio::buffer(**audio)};
            co_return co_await write(true, message) ? Turn::handled : Turn::end;
        }
        co_return Turn::idle;
    }

    asio::awaitable<Turn> on_control(const host::WsPeerControl& message) {
        host::HostEngine& e = *in_.engine;
        if (const auto* p = std::get_if<host::PeerControlPermissions>(&message)) {
            if (p->peer_id && *p->peer_id != in_.peer_id) co_return Turn::handled;
            const std::string text = permissions_text(*p);
            co_return co_await write(false, asio::buffer(text)) ? Turn::handled : Turn::end;
        }
        if (const auto* c = std::get_if<host::PeerControlClipboard>(&message)) {
            if (c->origin_peer_id == in_.peer_id) co_return Turn::handled;
            if (!e.config->with([](const auto& config) { return config.allow_clipboard_sync; }))
                co_return Turn::handled;
            if (!e.permissions_for_peer(in_.peer_id).keyboard) co_return Turn::handled;
            const std::string text = clipboard_text(c->text);
            co_return co_await write(false, asio::buffer(text)) ? Turn::handled : Turn::end;
        }
        if (std::holds_alternative<host::PeerControlSessionEnded>(message))
            co_return co_await close_session();
        const auto& kick = std::get<host::PeerControlKick>(message);
        if (kick.peer_id != in_.peer_id) co_return Turn::handled;
        co_return co_await end_kicked();
    }

    // The kicked viewer's last message; the session ends after it.
    asio::awaitable<Turn> end_kicked() {
        const std::string text = kick_text();
        (void)co_await write(false, asio::buffer(text));
        co_return Turn::end;
    }

    // Hosting stopped: the viewer is told with a close frame (answered or
    // not within kSessionCloseTimeout) and the session ends.
    asio::awaitable<Turn> close_session() {
        const auto reason = session_ended_reason();
        (void)co_await ws_.async_close(reason, kAwait);
        co_return Turn::end;
    }

    asio::awaitable<Turn> on_rumble(const host::WsTargetedRumble& r) {
        if (r.target_peer_id && *r.target_peer_id != in_.peer_id) co_return Turn::handled;
        const auto bytes = protocol::write_ws_rumble(r.pad_index, r.large_motor, r.small_motor);
        co_return co_await write(true, asio::buffer(bytes)) ? Turn::handled : Turn::end;
    }

    asio::awaitable<Turn> on_video(const host::VideoFramePtr& frame) {
        if (!frame) co_return Turn::handled;
        if (in_.media_paused->load()) {
            awaiting_keyframe_ = true;
            co_return Turn::handled;
        }
        if (awaiting_keyframe_ && !frame->is_keyframe) co_return Turn::handled;
        awaiting_keyframe_ = false;
        // The header and the shared frame data in one gather write: the frame
        // is never copied, whatever the number of viewers.
        const auto header = ws_video_header(*frame);
        const std::array<asio::const_buffer, 2> message{asio::buffer(header),
                                                        asio::buffer(frame->data)};
        if (!co_await write(true, message)) co_return Turn::end;
        raise_bitrate();
        co_return Turn::handled;
    }

    void raise_bitrate() {
        host::HostEngine& e = *in_.engine;
        const auto [automatic, configured] =
            e.config->with([](const auto& c) { return std::pair(c.auto_bitrate, c.bitrate_kbps); });
        const auto raised = bitrate_.on_frame_written(automatic, configured, e.clock());
        if (!raised) return;
        protocol::LiveConfigUpdate update;
        update.bitrate_kbps = *raised;
        // The video thread may be busy or gone; a raise it misses is dropped.
        e.live_config_tx.with([&](auto& sender) {
            if (sender) (void)sender->try_send(update);
        });
    }

    void on_video_lag() {
        awaiting_keyframe_ = true;
        if (in_.media_paused->load()) return;
        host::HostEngine& e = *in_.engine;
        e.keyframe_requested->store(true);
        const auto [automatic, configured] =
            e.config->with([](const auto& c) { return std::pair(c.auto_bitrate, c.bitrate_kbps); });
        const auto lowered = bitrate_.on_video_lag(automatic, configured, e.clock());
        if (!lowered) return;
        protocol::LiveConfigUpdate update;
        update.bitrate_kbps = *lowered;
        update.request_keyframe = true;
        e.apply_live_config(update);
    }

    template <class Buffers>
    asio::awaitable<bool> write(bool binary, const Buffers& buffers) {
        ws_.binary(binary);
        auto [ec, written] = co_await ws_.async_write(buffers, kAwait);
        co_return !ec;
    }

    WebSocket& ws_;
    StreamSenderInputs in_;
    BitrateAdapter bitrate_;
    bool awaiting_keyframe_ = true;
};

}  // namespace

boost::beast::websocket::close_reason session_ended_reason() {
    return {boost::beast::websocket::close_code::going_away, "Hosting stopped"};
}

std::array<uint8_t, 19> ws_video_header(const protocol::EncodedVideoFrame& frame) {
    std::array<uint8_t, protocol::kWsVideoHeaderSize> h{};
    h[0] = protocol::kWsVideoFrame;
    h[1] = frame.codec;
    h[2] = frame.is_keyframe ? 1 : 0;
    protocol::store_u16(h.data() + 3, frame.width);
    protocol::store_u16(h.data() + 5, frame.height);
    protocol::store_u32(h.data() + 7, frame.frame_id);
    protocol::store_u64(h.data() + 11, frame.timestamp_us);
    return h;
}

asio::awaitable<void> run_stream_sender(WebSocket& ws, StreamSenderInputs in) {
    StreamSender sender(ws, std::move(in));
    co_await sender.run();
}

}  // namespace vh::web_server
