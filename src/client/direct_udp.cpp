#include "client/direct_udp.hpp"

#include "client/host_messages.hpp"
#include "client/input_coalesce.hpp"
#include "client/pad_forward.hpp"
#include "client/udp_media.hpp"
#include "platform/udp_peer_socket.hpp"
#include "platform/wake_event.hpp"
#include "protocol/clock.hpp"
#include "protocol/control_payloads.hpp"
#include "protocol/packet.hpp"
#include "util/text_bytes.hpp"
#include "util/unicode.hpp"

namespace vh::client {
namespace {

using protocol::kind_value;
using protocol::PacketKind;

class DirectSession {
  public:
    DirectSession(TransportContext& ctx, std::shared_ptr<platform::UdpPeerSocket> socket,
                  protocol::SessionCipher cipher)
        : ctx_(ctx),
          shared_(*ctx.shared),
          socket_(std::move(socket)),
          cipher_(std::move(cipher)),
          seq_(protocol::SequenceCounter::for_viewer()) {
        // Input rings this while the loop sleeps in its receive wait, so an
        // event goes out at once instead of after the rest of the 2 ms.
        if (auto event = platform::WakeEvent::create()) {
            input_queued_ = std::move(*event);
            ctx_.channels.input_rx.set_waker([bell = input_queued_] { bell->signal(); });
        }
    }

    // False once the counter is used up.
    bool send(PacketKind kind, std::span<const uint8_t> payload) {
        auto packet = seal_packet(seq_, cipher_, kind_value(kind), payload);
        if (!packet) {
            exhausted_ = true;
            return false;
        }
        (void)socket_->send(*packet);  // a lost datagram is like any other UDP loss
        return true;
    }

    UdpSessionEnd run(std::string_view pin) {
        send(PacketKind::Hello, bytes_of(pin));
        decoder_ = VideoDecodeWorker::spawn(ctx_.shared);
        const auto start = ViewerClock::now();
        DirectUdpTimers timers(start);
        UdpVideoReceiver video(start);
        std::vector<uint8_t> buffer(protocol::kViewerReceiveBufferSize);
        std::vector<protocol::MouseKbEvent> batch;
        batch.reserve(16);

        while (!ctx_.stopping() && !exhausted_) {
            auto now = ViewerClock::now();
            if (timers.fall_back_due(now)) return UdpSessionEnd::fall_back;
            if (timers.host_gone(now, ctx_.deps.udp_silence_limit)) return UdpSessionEnd::lost;
            if (timers.take_hello_repeat(now)) send(PacketKind::Hello, bytes_of(pin));
            if (timers.take_ping(now)) {
                const auto payload =
                    protocol::write_ping_payload(ping_estimate_us(shared_.rtt_ms.copy()));
                send(PacketKind::Ping, payload);
            }
            if (timers.take_keyframe_request(now, relaxed(shared_.video_started),
                                             shared_.need_keyframe))
                send(PacketKind::KeyframeRequest, bytes_of(protocol::kKeyframeRequestPayload));

            // Cleared before the queue is drained: what comes after rings again.
            if (input_queued_) input_queued_->clear();
            while (auto event = ctx_.channels.input_rx.try_recv())
                batch.push_back(std::move(*event));
            if (!batch.empty()) {
                for (const auto& e : coalesce_mouse_kb_events(batch))
                    send(PacketKind::MouseKb, bytes_of(protocol::write_mouse_kb_event(e)));
                batch.clear();
            }
            while (auto update = ctx_.channels.live_config_rx.try_recv())
                send(PacketKind::LiveConfig, bytes_of(protocol::write_live_config_update(*update)));
            while (auto text = ctx_.channels.clipboard_rx.try_recv()) {
                if (relaxed(shared_.allow_keyboard) &&
                    text->size() <= protocol::kViewerClipboardMaxBytes)
                    send(PacketKind::Clipboard, bytes_of(*text));
            }
            if (timers.take_pad_poll(now, shared_.force_pad_poll)) {
                for (const auto& record :
                     poll_and_process_gamepads(shared_, ctx_.poller.get(), pads_, now))
                    send(PacketKind::PadState, record);
            }

            for (int attempt = 0; attempt < kUdpReceivesPerPass; ++attempt) {
                const platform::PeerReceive got = receive(buffer);
                if (got.kind == platform::PeerReceive::Kind::refused) continue;
                if (got.kind == platform::PeerReceive::Kind::truncated) continue;
                if (got.kind != platform::PeerReceive::Kind::data) break;
                auto packet = protocol::decode_packet({buffer.data(), got.bytes}, cipher_);
                if (!packet) continue;
                const auto at = ViewerClock::now();
                timers.on_packet(at);
                handle(*packet, video, at);
            }
            now = ViewerClock::now();
            for (const auto& nack : video.nacks(now))
                send(PacketKind::Nack, protocol::encode_nack_payload(nack));
            video.drain(decoder_.get());
            video.check_loss(now, shared_);
        }
        return exhausted_ ? UdpSessionEnd::restart : UdpSessionEnd::stopped;
    }

    ~DirectSession() {
        // The channel outlives this session (a WebSocket fall-back takes it over).
        if (input_queued_) ctx_.channels.input_rx.set_waker({});
        if (decoder_) decoder_->shutdown();
    }

  private:
    // Up to the socket's time-out; `woken` (not data) when input was queued.
    platform::PeerReceive receive(std::span<uint8_t> buffer) {
        return input_queued_ ? socket_->receive(buffer, *input_queued_) : socket_->receive(buffer);
    }

    void handle(const protocol::DecodedPacket& p, UdpVideoReceiver& video,
                ViewerClock::time_point now) {
        switch (static_cast<PacketKind>(p.kind)) {
            case PacketKind::VideoData:
            case PacketKind::VideoParity:
                video.push(p.kind, p.timestamp_us, p.payload, now, shared_, decoder_.get());
                return;
            case PacketKind::Audio:
                if (ctx_.audio) ctx_.audio->push(p.payload, ctx_.audio_muted.get());
                return;
            case PacketKind::Rumble:
                (void)apply_rumble_payload(ctx_.poller.get(), p.payload);
                return;
            case PacketKind::Pong:
                if (auto rtt = protocol::pong_round_trip_us(p.timestamp_us, protocol::now_micros()))
                    shared_.rtt_ms.set(float(double(*rtt) / 1000.0));
                return;
            case PacketKind::CursorShape:
                apply_cursor_payload(shared_, p.payload);
                return;
            case PacketKind::Rights:
                apply_rights_payload(shared_, p.payload);
                return;
            case PacketKind::Clipboard:
                apply_clipboard_payload(shared_, p.payload);
                return;
            default:
                return;
        }
    }

    TransportContext& ctx_;
    ViewerShared& shared_;
    std::shared_ptr<platform::UdpPeerSocket> socket_;
    protocol::SessionCipher cipher_;
    protocol::SequenceCounter seq_;
    std::unique_ptr<VideoDecodeWorker> decoder_;
    PadForwardState pads_;
    std::shared_ptr<platform::WakeEvent> input_queued_;
    bool exhausted_ = false;
};

}  // namespace

bool DirectUdpTimers::fall_back_due(ViewerClock::time_point now) const {
    return !packet_received && now - loop_start > kUdpFallBackAfter;
}

bool DirectUdpTimers::host_gone(ViewerClock::time_point now,
                                std::chrono::milliseconds limit) const {
    return packet_received && now - last_packet > limit;
}

bool DirectUdpTimers::take_hello_repeat(ViewerClock::time_point now) {
    if (packet_received || now - loop_start >= kUdpFallBackAfter) return false;
    if (now - last_hello < kUdpHelloRepeatInterval) return false;
    last_hello = now;
    return true;
}

bool DirectUdpTimers::take_ping(ViewerClock::time_point now) {
    if (now - last_ping < kUdpPingInterval) return false;
    last_ping = now;
    return true;
}

bool DirectUdpTimers::take_keyframe_request(ViewerClock::time_point now, bool video_started,
                                            std::atomic<bool>& need_keyframe) {
    const bool periodic = !video_started && now - last_keyframe_request >= kUdpKeyframeInterval;
    if (!periodic && !need_keyframe.exchange(false)) return false;
    last_keyframe_request = now;
    return true;
}

bool DirectUdpTimers::take_pad_poll(ViewerClock::time_point now,
                                    std::atomic<bool>& force_pad_poll) {
    if (now - last_pad_poll < kPadPollInterval && !force_pad_poll.load()) return false;
    last_pad_poll = now;
    return true;
}

WsEndpoint fall_back_endpoint(const DirectTarget& target) {
    const std::string_view pin = trim_white_space(target.pin);
    WsEndpoint e;
    e.host = target.host;
    e.path = pin.empty() ? std::string("/ws/stream") : "/ws/stream?pin=" + url_encode_pin(pin);
    e.label = "WS-Fallback";
    e.port = target.tcp_port;
    e.tls = false;
    return e;
}

UdpSessionEnd run_direct_udp_session(const DirectTarget& target, TransportContext& ctx) {
    const std::string pin(trim_white_space(target.pin));
    protocol::SessionCipher cipher = protocol::SessionCipher::from_pin(pin);
    auto socket = platform::UdpPeerSocket::bind_any();
    if (!socket) return UdpSessionEnd::fall_back;
    (void)host::tune_udp_socket_buffers((*socket)->native());
    auto addresses = platform::resolve_udp(target.host, target.udp_port);
    if (!addresses) return UdpSessionEnd::fall_back;
    bool connected = false;
    for (const auto& address : *addresses) {
        if ((*socket)->connect(address)) {
            connected = true;
            break;
        }
    }
    if (!connected) return UdpSessionEnd::fall_back;
    (void)(*socket)->set_receive_timeout(kUdpReceiveTimeout);
    if (ctx.stopping()) return UdpSessionEnd::stopped;
    DirectSession session(ctx, std::move(*socket), std::move(cipher));
    return session.run(pin);
}

}  // namespace vh::client
