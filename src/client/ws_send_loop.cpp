#include "client/ws_send_loop.hpp"

#include <cstdio>

#include "client/input_coalesce.hpp"
#include "client/pad_forward.hpp"
#include "client/udp_media.hpp"
#include "platform/udp_peer_socket.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet_kind.hpp"
#include "protocol/ws_media.hpp"
#include "util/json_write.hpp"
#include "util/text_bytes.hpp"

namespace vh::client {
namespace {

using protocol::kind_value;
using protocol::PacketKind;

struct EventWriter {
    json::Writer& w;
    void operator()(const protocol::MouseMoveAbs& e) const {
        w.key("MouseMoveAbs").begin_object().field("x_norm", e.x_norm).field("y_norm", e.y_norm);
        w.end_object();
    }
    void operator()(const protocol::MouseMoveRel& e) const {
        w.key("MouseMoveRel").begin_object().field("dx", e.dx).field("dy", e.dy).end_object();
    }
    void operator()(const protocol::MouseButton& e) const {
        w.key("MouseButton").begin_object().field("button", e.button).field("down", e.down);
        w.end_object();
    }
    void operator()(const protocol::MouseWheel& e) const {
        w.key("MouseWheel").begin_object().field("delta_x", e.delta_x).field("delta_y", e.delta_y);
        w.end_object();
    }
    void operator()(const protocol::Key& e) const {
        w.key("Key").begin_object().field("down", e.down).field("extended", e.extended);
        w.field("scan", e.scan).field("vk", e.vk).end_object();
    }
};

class Sender {
  public:
    Sender(WsSession& session, TransportContext& ctx,
           std::shared_ptr<platform::UdpPeerSocket> socket)
        : session_(session), ctx_(ctx), shared_(*ctx.shared), socket_(std::move(socket)) {}

    void run() {
        if (ctx_.stopping()) {
            session_.client->close();
            return;
        }
        WsSendSchedule schedule(ViewerClock::now());
        std::vector<protocol::MouseKbEvent> batch;
        batch.reserve(16);
        while (!session_.session_stop.load()) {
            if (auto first = ctx_.channels.input_rx.recv(kSendInputWait)) {
                batch.push_back(std::move(*first));
                while (auto more = ctx_.channels.input_rx.try_recv())
                    batch.push_back(std::move(*more));
            }
            if (ctx_.stopping() || session_.session_stop.load()) break;
            const auto now = ViewerClock::now();
            std::optional<platform::UdpAddress> peer;
            if (session_.udp_media_active.load()) peer = session_.p2p_peer.copy();
            const bool udp = peer && socket_;

            if (!batch.empty()) {
                for (const auto& e : coalesce_mouse_kb_events(batch)) {
                    if (udp)
                        send_udp(*peer, PacketKind::MouseKb,
                                 bytes_of(protocol::write_mouse_kb_event(e)));
                    else if (!text(ws_mouse_kb_text(e)))
                        return end_failed();
                }
                batch.clear();
            }
            while (auto update = ctx_.channels.live_config_rx.try_recv()) {
                if (udp)
                    send_udp(*peer, PacketKind::LiveConfig,
                             bytes_of(protocol::write_live_config_update(*update)));
                else if (!text(ws_live_config_text(*update)))
                    return end_failed();
            }
            while (auto clip = ctx_.channels.clipboard_rx.try_recv()) {
                if (!relaxed(shared_.allow_keyboard)) continue;
                if (udp && clip->size() <= kP2pClipboardMaxBytes)
                    send_udp(*peer, PacketKind::Clipboard, bytes_of(*clip));
                else if (!text(ws_clipboard_text(*clip)))
                    return end_failed();
            }
            if (schedule.take_ping(now, peer.has_value())) {
                if (!text(ws_ping_text(protocol::now_micros() / 1000, shared_.rtt_ms.copy())))
                    return end_failed();
            }
            if (schedule.take_kick_second_half(now) && !text(kCodecKickH264)) return end_failed();
            if (!peer) {
                const bool started = relaxed(shared_.video_started);
                if (schedule.take_pli(now, started, shared_.need_keyframe) && !text(kPliText))
                    return end_failed();
                if (schedule.take_kick(now, started) && !text(kCodecKickJpeg)) return end_failed();
            }
            if (schedule.take_pad_poll(now, shared_.force_pad_poll)) {
                for (const auto& record :
                     poll_and_process_gamepads(shared_, ctx_.poller.get(), pads_, now)) {
                    if (udp) {
                        send_udp(*peer, PacketKind::PadState, record);
                    } else {
                        const auto message = protocol::write_ws_pad_state(record);
                        if (!session_.send_binary(message)) return end_failed();
                    }
                }
            }
        }
        if (ctx_.stopping()) session_.client->close();
    }

  private:
    bool text(std::string_view message) { return session_.send_text(message).ok(); }

    void send_udp(const platform::UdpAddress& peer, PacketKind kind,
                  std::span<const uint8_t> payload) {
        auto packet = seal_packet(session_.seq, session_.cipher, kind_value(kind), payload);
        if (!packet) {
            // Out of sequence numbers: this connection may seal nothing more.
            return end_failed();
        }
        (void)socket_->send_to(*packet, peer);
    }

    // A failed send leaves the connection's state unknown; closing it makes
    // the receive loop see the end at once and connect again.
    void end_failed() {
        session_.session_stop.store(true);
        session_.client->close();
    }

    WsSession& session_;
    TransportContext& ctx_;
    ViewerShared& shared_;
    std::shared_ptr<platform::UdpPeerSocket> socket_;
    PadForwardState pads_;
};

}  // namespace

bool WsSendSchedule::take_ping(ViewerClock::time_point now, bool udp_peer) {
    if (now - last_ping < (udp_peer ? kP2pPingInterval : kWsPingInterval)) return false;
    last_ping = now;
    return true;
}

bool WsSendSchedule::take_kick_second_half(ViewerClock::time_point now) {
    if (!kick_pending || now < kick_deadline) return false;
    kick_pending = false;
    return true;
}

bool WsSendSchedule::take_pli(ViewerClock::time_point now, bool video_started,
                              std::atomic<bool>& need_keyframe) {
    const bool periodic = !video_started && now - last_pli >= kWsPliInterval;
    if (!periodic && !need_keyframe.exchange(false)) return false;
    last_pli = now;
    return true;
}

bool WsSendSchedule::take_kick(ViewerClock::time_point now, bool video_started) {
    if (video_started || now - start < kCodecKickAfter) return false;
    if (kicked && now - last_kick < kCodecKickRepeat) return false;
    kicked = true;
    last_kick = now;
    kick_pending = true;
    kick_deadline = now + kCodecKickSecondHalf;
    return true;
}

bool WsSendSchedule::take_pad_poll(ViewerClock::time_point now, std::atomic<bool>& force_pad_poll) {
    if (now - last_pad_poll < kPadPollInterval && !force_pad_poll.load()) return false;
    last_pad_poll = now;
    return true;
}

std::string ws_mouse_kb_text(const protocol::MouseKbEvent& event) {
    json::Writer w;
    w.begin_object().key("event").begin_object();
    std::visit(EventWriter{w}, event);
    w.end_object().field("type", "mouse_kb").end_object();
    return std::move(w).take();
}

std::string ws_live_config_text(const protocol::LiveConfigUpdate& u) {
    json::Writer w;
    w.begin_object().key("config").begin_object();
    w.field("bitrate_kbps", u.bitrate_kbps).field("codec", u.codec);
    w.field("display_id", u.display_id).field("jpeg_444", u.jpeg_444);
    w.field("request_keyframe", u.request_keyframe).field("target_emulation", u.target_emulation);
    w.field("target_fps", u.target_fps).end_object();
    w.field("type", "live_config").end_object();
    return std::move(w).take();
}

std::string ws_clipboard_text(std::string_view text) {
    json::Writer w;
    w.begin_object().field("text", text).field("type", "clipboard").end_object();
    return std::move(w).take();
}

std::string ws_ping_text(uint64_t unix_ms, float rtt_ms) {
    char rtt[32];
    std::snprintf(rtt, sizeof rtt, "%.1f", double(rtt_ms));
    return R"({"type":"ping","t":)" + std::to_string(unix_ms) + R"(,"rtt_ms":)" + rtt + "}";
}

void run_ws_send_loop(WsSession& session, TransportContext& ctx,
                      std::shared_ptr<platform::UdpPeerSocket> socket) {
    Sender(session, ctx, std::move(socket)).run();
}

}  // namespace vh::client
