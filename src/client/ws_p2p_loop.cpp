#include "client/ws_p2p_loop.hpp"

#include <algorithm>

#include "client/host_messages.hpp"
#include "client/udp_media.hpp"
#include "client/ws_send_loop.hpp"
#include "platform/thread_priority.hpp"
#include "platform/udp_peer_socket.hpp"
#include "protocol/clock.hpp"
#include "protocol/control_payloads.hpp"
#include "protocol/packet.hpp"
#include "protocol/packet_kind.hpp"
#include "util/json_write.hpp"
#include "util/text_bytes.hpp"

namespace vh::client {
namespace {

using platform::UdpAddress;
using protocol::kind_value;
using protocol::PacketKind;

std::optional<std::string> ask_stun(platform::UdpPeerSocket& socket,
                                    const std::vector<HostPort>& servers) {
    const auto previous = socket.receive_timeout();
    (void)socket.set_receive_timeout(kStunReceiveTimeout);
    for (const HostPort& server : servers) {
        auto addresses = platform::resolve_udp(server.host, server.port);
        if (!addresses) continue;
        auto v4 = std::find_if(addresses->begin(), addresses->end(),
                               [](const UdpAddress& a) { return !a.v6; });
        if (v4 == addresses->end()) continue;
        const auto request = host::build_stun_binding_request();
        (void)socket.send_to(request, *v4);
    }
    std::optional<std::string> found;
    std::vector<uint8_t> buffer(512);
    const auto give_up = ViewerClock::now() + kStunWait;
    while (ViewerClock::now() < give_up) {
        const auto got = socket.receive(buffer);
        if (got.kind != platform::PeerReceive::Kind::data) continue;
        if (auto mapped = host::parse_stun_xor_mapped_address({buffer.data(), got.bytes})) {
            found = mapped->to_string();
            break;
        }
    }
    (void)socket.set_receive_timeout(previous.value_or(std::chrono::milliseconds(0)));
    return found;
}

class P2pThread {
  public:
    P2pThread(P2pStart start, WsSession& session, TransportContext& ctx)
        : start_(std::move(start)), session_(session), ctx_(ctx), shared_(*ctx.shared) {}

    void run() {
        platform::MediaThreadPriority priority;
        platform::UdpPeerSocket& socket = *start_.socket;
        const auto local = socket.local_address();
        if (local && local->port != 0) {
            std::optional<std::string> stun;
            if (!start_.loopback && ctx_.deps.stun_servers)
                stun = ask_stun(socket, ctx_.deps.stun_servers());
            const host::LocalIpv4Lists lists =
                ctx_.deps.local_addresses ? ctx_.deps.local_addresses() : host::LocalIpv4Lists{};
            const auto candidates =
                gather_p2p_candidates(local->port, start_.loopback, lists, stun);
            if (!candidates.empty() && !ctx_.stopping() && !session_.session_stop.load())
                (void)session_.send_text(p2p_offer_text(candidates));
        }
        (void)socket.set_receive_timeout(kP2pReceiveTimeout);

        const auto begin = ViewerClock::now();
        P2pState state(begin);
        UdpVideoReceiver video(begin);
        std::vector<uint8_t> buffer(protocol::kViewerReceiveBufferSize);
        while (!session_.session_stop.load() && !ctx_.stopping()) {
            state_step(state, ViewerClock::now());
            for (int i = 0; i < kP2pReceivesPerPass; ++i) {
                const platform::PeerReceive got = socket.receive(buffer);
                if (got.kind == platform::PeerReceive::Kind::refused ||
                    got.kind == platform::PeerReceive::Kind::truncated)
                    continue;
                if (got.kind != platform::PeerReceive::Kind::data) break;
                on_datagram({buffer.data(), got.bytes}, got.from, state, video);
            }
            nack_step(state, video, ViewerClock::now());
        }
        if (state.udp_media) {
            session_.udp_media_active.store(false);
            session_.p2p_peer.set(std::nullopt);
        }
    }

  private:
    void send(PacketKind kind, std::span<const uint8_t> payload, const UdpAddress& to) {
        auto packet = seal_packet(session_.seq, session_.cipher, kind_value(kind), payload);
        if (!packet) {
            // Out of sequence numbers: this connection may seal nothing more.
            session_.session_stop.store(true);
            session_.client->close();
            return;
        }
        (void)start_.socket->send_to(*packet, to);
    }
    void send_hello(const UdpAddress& to) {
        send(PacketKind::Hello, p2p_hello_payload(start_.pin, session_.p2p_peer_id.load()), to);
    }
    void send_ping(const UdpAddress& to) {
        send(PacketKind::Ping,
             protocol::write_ping_payload(ping_estimate_us(shared_.rtt_ms.copy())), to);
    }
    void send_keyframe_request(const UdpAddress& to) {
        send(PacketKind::KeyframeRequest, bytes_of(protocol::kKeyframeRequestPayload), to);
    }

    void state_step(P2pState& s, ViewerClock::time_point now) {
        if (s.udp_media && !s.udp_quiet(now)) {
            session_.p2p_peer.with([&](std::optional<UdpAddress>& peer) {
                if (!peer) return;
                if (s.take_ping(now)) send_ping(*peer);
                const bool want = shared_.need_keyframe.exchange(false);
                if (want || (!relaxed(shared_.video_started) &&
                             now - s.last_keyframe_request >= kP2pKeyframeInterval)) {
                    s.last_keyframe_request = now;
                    send_keyframe_request(*peer);
                }
            });
            return;
        }
        if (s.udp_media) {
            fall_back(s, now);
            return;
        }
        if (s.confirming()) {
            if (s.confirm_expired(now)) {
                s.rest(now);
                return;
            }
            if (s.take_ping(now)) send_ping(*s.responding);
            if (s.take_keyframe_request(now, kConfirmKeyframeInterval))
                send_keyframe_request(*s.responding);
            return;
        }
        if (s.hold_off_running(now)) return;
        const auto candidates = session_.host_candidates.copy();
        if (candidates.empty() || !s.take_probe_cycle(now)) return;
        for (const UdpAddress& c : candidates) {
            send_hello(c);
            send(PacketKind::Ping, bytes_of(protocol::kPingProbePayload), c);
        }
    }

    void fall_back(P2pState& s, ViewerClock::time_point now) {
        s.rest(now);
        s.udp_media = false;
        session_.udp_media_active.store(false);
        session_.p2p_peer.set(std::nullopt);
        shared_.transport_label.set(start_.label);
        (void)session_.send_text(kWsVideoOn);
        (void)session_.send_text(R"({"type":"pli"})");
    }

    void switch_to_udp(P2pState& s, const UdpAddress& from) {
        session_.p2p_peer.set(from);
        session_.udp_media_active.store(true);
        shared_.transport_label.set(start_.label + std::string(kP2pLabelSuffix));
        set_toast(shared_, "P2P UDP Direct (" + from.ip_text() + ")");
        (void)session_.send_text(kWsVideoOff);
        s.udp_media = true;
    }

    void on_datagram(std::span<const uint8_t> datagram, const UdpAddress& from, P2pState& s,
                     UdpVideoReceiver& video) {
        if (host::parse_stun_xor_mapped_address(datagram)) return;  // a late STUN answer
        auto packet = protocol::decode_packet(datagram, session_.cipher);
        if (!packet) return;
        const auto now = ViewerClock::now();
        const bool hold = s.hold_off_running(now);
        if (packet->kind == kind_value(PacketKind::Pong) && packet->timestamp_us == 0) {
            if (!hold) send_hello(from);  // the host's punch: answer it
            return;
        }
        s.saw_packet(from, now);
        switch (static_cast<PacketKind>(packet->kind)) {
            case PacketKind::VideoData:
            case PacketKind::VideoParity: {
                if (hold) return;
                if (!video.push(packet->kind, packet->timestamp_us, packet->payload, now, shared_,
                                session_.decoder.get()))
                    return;
                if (!s.udp_media) switch_to_udp(s, from);
                s.last_frame = now;
                return;
            }
            case PacketKind::Audio:
                if (s.udp_media && ctx_.audio)
                    ctx_.audio->push(packet->payload, ctx_.audio_muted.get());
                return;
            case PacketKind::Rumble:
                (void)apply_rumble_payload(ctx_.poller.get(), packet->payload);
                return;
            case PacketKind::Pong:
                if (!s.udp_media) return;
                if (auto rtt =
                        protocol::pong_round_trip_us(packet->timestamp_us, protocol::now_micros()))
                    shared_.rtt_ms.set(float(std::min(double(*rtt) / 1000.0, 9999.0)));
                return;
            case PacketKind::CursorShape:
                if (s.udp_media) apply_cursor_payload(shared_, packet->payload);
                return;
            case PacketKind::Rights:
                apply_rights_payload(shared_, packet->payload);
                return;
            case PacketKind::Clipboard:
                apply_clipboard_payload(shared_, packet->payload);
                return;
            default:
                return;
        }
    }

    void nack_step(P2pState& s, UdpVideoReceiver& video, ViewerClock::time_point now) {
        session_.p2p_peer.with([&](std::optional<UdpAddress>& peer) {
            std::optional<UdpAddress> target = peer ? peer : s.responding;
            if (!target) return;
            for (const auto& nack : video.nacks(now))
                send(PacketKind::Nack, protocol::encode_nack_payload(nack), *target);
        });
        if (s.udp_media) {
            video.drain(session_.decoder.get());
            video.check_loss(now, shared_);
        }
    }

    P2pStart start_;
    WsSession& session_;
    TransportContext& ctx_;
    ViewerShared& shared_;
};

}  // namespace

bool P2pState::take_probe_cycle(ViewerClock::time_point now) {
    const auto interval =
        probe_cycles < kFastProbeCycles
            ? std::chrono::duration_cast<std::chrono::milliseconds>(kProbeFastInterval)
            : std::chrono::duration_cast<std::chrono::milliseconds>(kProbeSlowInterval);
    if (now - last_probe < interval) return false;
    last_probe = now;
    if (probe_cycles != UINT32_MAX) ++probe_cycles;
    return true;
}

bool P2pState::take_ping(ViewerClock::time_point now) {
    if (now - last_ping < kP2pPingInterval) return false;
    last_ping = now;
    return true;
}

bool P2pState::take_keyframe_request(ViewerClock::time_point now,
                                     std::chrono::milliseconds interval) {
    if (now - last_keyframe_request < interval) return false;
    last_keyframe_request = now;
    return true;
}

void P2pState::saw_packet(const platform::UdpAddress& from, ViewerClock::time_point now) {
    if (hold_off_running(now) || udp_media) return;
    if (responding == from) return;
    responding = from;
    first_seen = now;
}

void P2pState::rest(ViewerClock::time_point now) {
    hold_off = now + kHoldOff;
    probe_cycles = 0;
    responding.reset();
}

std::vector<std::string> gather_p2p_candidates(uint16_t port, bool loopback,
                                               const host::LocalIpv4Lists& lists,
                                               const std::optional<std::string>& stun_address) {
    std::vector<std::string> out;
    std::string suffix = std::to_string(port);
    suffix.insert(suffix.begin(), ':');
    if (loopback) out.push_back("127.0.0.1" + suffix);
    const auto add_local = [&](const std::string& entry) {
        const std::string address(address_of_entry(entry));
        if (address.size() > 15 || !host::parse_dotted_ipv4(address)) return;
        if (address.starts_with("127.") || address == "0.0.0.0") return;
        const std::string candidate = address + suffix;
        if (std::find(out.begin(), out.end(), candidate) != out.end()) return;
        if (out.size() < kMaxLocalCandidates) out.push_back(candidate);
    };
    for (const auto& e : lists.lan) add_local(e);
    for (const auto& e : lists.vpn) add_local(e);
    if (!loopback && stun_address && std::find(out.begin(), out.end(), *stun_address) == out.end())
        out.push_back(*stun_address);
    return out;
}

std::string p2p_offer_text(const std::vector<std::string>& candidates) {
    json::Writer w;
    w.begin_object().key("candidates").begin_array();
    for (const auto& c : candidates) w.value(c);
    w.end_array().field("type", "p2p_offer").end_object();
    return std::move(w).take();
}

std::vector<uint8_t> p2p_hello_payload(std::string_view pin, uint64_t peer_id) {
    std::vector<uint8_t> out(pin.begin(), pin.end());
    if (peer_id != 0) {
        out.push_back(0);
        const std::string id = std::to_string(peer_id);
        out.insert(out.end(), id.begin(), id.end());
    }
    return out;
}

void run_ws_p2p_loop(P2pStart start, WsSession& session, TransportContext& ctx) {
    P2pThread(std::move(start), session, ctx).run();
}

}  // namespace vh::client
