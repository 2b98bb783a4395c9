#include "host/session_udp_rx.hpp"

#include "platform/thread_priority.hpp"
#include "protocol/byte_order.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace vh::host {
namespace {

using protocol::kind_value;
using protocol::PacketKind;

constexpr size_t kMaxNackIndices = 16;
// Few lost fragments are sent twice: a second loss of the same fragment
// would cost another round trip.
constexpr size_t kDoubleSendBelow = 7;

class ReceiveLoop {
  public:
    explicit ReceiveLoop(UdpRxInputs in) : in_(std::move(in)), e_(*in_.engine) {}

    void run() {
        platform::MediaThreadPriority priority;
        std::vector<uint8_t> buffer(protocol::kHostReceiveBufferSize);
        last_sweep_ = e_.clock();
        while (!e_.stop->load()) {
            const auto got = in_.socket->receive(buffer);
            // A datagram longer than the buffer was cut: it is lost.
            if (got.kind == platform::UdpReceive::Kind::data && got.bytes <= buffer.size()) {
                if (!handle({buffer.data(), got.bytes}, got.from)) continue;
            }
            sweep();
        }
    }

  private:
    // False when the pass ends without a sweep (STUN answers, blocked sources).
    bool handle(std::span<const uint8_t> datagram, const PeerAddress& from) {
        if (const auto mapped = parse_stun_xor_mapped_address(datagram)) {
            const auto address = PeerAddress::ipv4(mapped->address, mapped->port);
            e_.stun_public_addr->set(address);
            e_.telemetry->with([&](HostTelemetry& t) { t.stun_public_addr = mapped->to_string(); });
            return false;
        }
        if (e_.address_blocked(from)) return false;
        auto packet = protocol::decode_packet(datagram, in_.cipher);
        if (!packet) return true;
        dispatch(*packet, from);
        return true;
    }

    // Only a hello makes a peer. Every other kind acts only for a known peer
    // and only once per sequence number; from an unknown address a ping gets
    // its pong (no bigger than the ping) and everything else is dropped, so a
    // recorded or forged packet from elsewhere buys no media, no resends and
    // no input.
    void dispatch(const protocol::DecodedPacket& p, const PeerAddress& from) {
        const auto kind = static_cast<PacketKind>(p.kind);
        if (kind == PacketKind::Hello) return hello(p.payload, from);
        if (!protocol::host_accepts_kind(p.kind)) return;
        const UdpPacketCheck seen = e_.check_udp_packet(from, p.seq);
        if (seen.source == UdpPacketSource::replayed) return;
        if (seen.source == UdpPacketSource::unknown) {
            if (kind == PacketKind::Ping) pong(p, from);
            return;
        }
        const uint64_t id = seen.peer_id;
        const std::span<const uint8_t> payload = p.payload;
        switch (kind) {
            case PacketKind::PadState:
                if (auto state = gamepads::decode_pad_wire(payload)) {
                    state->slot = gamepads::clamp_wire_slot(state->slot);
                    e_.apply_gamepad_input_for_peer(id, *state);
                }
                break;
            case PacketKind::MouseKb:
                if (auto event = protocol::parse_mouse_kb_event(payload))
                    e_.apply_mouse_kb_for_peer(id, *event);
                break;
            case PacketKind::Ping:
                ping(p, from);
                break;
            case PacketKind::KeyframeRequest:
                note_loss();
                e_.keyframe_requested->store(true);
                break;
            case PacketKind::Nack:
                note_loss();
                resend(payload, from);
                break;
            case PacketKind::LiveConfig: {
                const PeerPermissions rights = e_.permissions_for_peer(id);
                if (!rights.keyboard && !rights.mouse) break;
                if (auto update = protocol::parse_live_config_update(payload))
                    e_.apply_live_config(*update);
                break;
            }
            case PacketKind::Clipboard: {
                const std::string_view text(reinterpret_cast<const char*>(payload.data()),
                                            payload.size());
                if (is_valid_utf8(text)) e_.apply_remote_clipboard(id, text);
                break;
            }
            default:
                break;  // kinds a host never acts on
        }
    }

    void send(uint8_t kind, std::span<const uint8_t> payload, const PeerAddress& to,
              std::optional<uint64_t> timestamp_us = std::nullopt) {
        const auto packet =
            seal_with(in_.cipher, *e_.control_seq, kind, payload, e_.stop.get(), timestamp_us);
        if (packet) (void)in_.socket->send_to(*packet, to);
    }

    void note_loss() {
        e_.loss_until_us->store(protocol::now_micros() + kLossWindowUs);
        e_.loss_events->fetch_add(1);
    }

    void ping(const protocol::DecodedPacket& p, const PeerAddress& from) {
        if (p.payload.size() == 4) {
            const uint32_t v = protocol::load_u32(p.payload.data());
            if (v >= 1 && v <= 9'999'999) {
                const float rtt = std::min(static_cast<float>(v) / 1000.0f, kMaxRttMs);
                const auto peer_id =
                    e_.udp_peers->with([&](auto& peers) -> std::optional<uint64_t> {
                        const auto it = peers.find(from);
                        if (it == peers.end()) return std::nullopt;
                        it->second.rtt_ms = rtt;
                        return it->second.peer_id;
                    });
                if (peer_id) {
                    e_.ws_peer_rtt->with([&](auto& map) {
                        const auto it = map.find(*peer_id);
                        if (it != map.end()) it->second = rtt;
                    });
                }
            }
        }
        pong(p, from);
    }

    void pong(const protocol::DecodedPacket& p, const PeerAddress& from) {
        send(kind_value(PacketKind::Pong), p.payload, from, p.timestamp_us);
    }

    void resend(std::span<const uint8_t> nack, const PeerAddress& from) {
        if (nack.size() <= 5) return;
        const uint32_t frame_id = protocol::load_u32(nack.data());
        const size_t n = protocol::load_u16(nack.data() + 4);
        if (n == 0 || n > kMaxNackIndices || nack.size() < 6 + 2 * n) return;
        uint64_t timestamp_us = 0;
        CachedFragments fragments;
        e_.frame_cache->with([&](const std::deque<CachedVideoFrame>& cache) {
            for (const CachedVideoFrame& frame : cache) {
                if (frame.frame_id != frame_id) continue;
                timestamp_us = frame.timestamp_us;
                // A reference to the sent frame: its payloads are cut outside the lock.
                fragments = frame.payloads;
                return;
            }
        });
        std::vector<uint16_t> wanted;
        for (size_t i = 0; i < n; ++i) {
            const uint16_t index = protocol::load_u16(nack.data() + 6 + 2 * i);
            if (index < fragments.size()) wanted.push_back(index);
        }
        const int copies = wanted.size() < kDoubleSendBelow ? 2 : 1;
        std::vector<uint8_t> payload;
        for (const uint16_t index : wanted) {
            fragments.write(index, payload);
            for (int c = 0; c < copies; ++c)
                send(kind_value(PacketKind::VideoData), payload, from, timestamp_us);
        }
    }

    void hello(std::span<const uint8_t> payload, const PeerAddress& from) {
        const HelloPayload h = parse_hello(payload);
        // Silence for a wrong PIN, for an address that is backing off, and
        // beyond the caps on peers: the guesser cannot tell them apart.
        if (!e_.check_remote_pin(PinSource::of(from), in_.pin, h.pin)) return;
        std::optional<uint64_t> bind_to;
        if (h.web_peer_id &&
            e_.ws_peer_rtt->with([&](const auto& m) { return m.count(*h.web_peer_id) != 0; }))
            bind_to = h.web_peer_id;
        const std::optional<uint64_t> admitted = e_.admit_udp_peer(from, bind_to);
        if (!admitted) return;
        const uint64_t id = *admitted;

        static constexpr uint8_t kOk[] = {'O', 'K'};
        send(kind_value(PacketKind::HelloOk), kOk, from);
        const PeerPermissions r = e_.permissions_for_peer(id);
        const uint8_t rights[3] = {uint8_t(r.gamepad), uint8_t(r.keyboard), uint8_t(r.mouse)};
        send(kind_value(PacketKind::Rights), rights, from);
        e_.current_cursor->with([&](const CursorShapePtr& shape) {
            if (!shape) return;
            const auto bytes = shape->downscaled_to(kUdpCursorSide).to_udp_payload();
            send(kind_value(PacketKind::CursorShape), bytes, from);
        });
        e_.keyframe_requested->store(true);
    }

    void sweep() {
        const auto now = e_.clock();
        if (now - last_sweep_ < std::chrono::seconds(1)) return;
        last_sweep_ = now;
        const std::vector<uint64_t> gone = e_.udp_peers->with([&](auto& peers) {
            std::vector<uint64_t> ids;
            std::erase_if(peers, [&](const auto& entry) {
                if (now - entry.second.last_seen < kPeerSilenceLimit) return false;
                ids.push_back(entry.second.peer_id);
                return true;
            });
            return ids;
        });
        for (uint64_t id : gone) e_.on_peer_disconnected(id);
    }

    UdpRxInputs in_;
    HostEngine& e_;
    std::chrono::steady_clock::time_point last_sweep_;
};

}  // namespace

void run_udp_receive_loop(UdpRxInputs inputs) {
    ReceiveLoop(std::move(inputs)).run();
}

Result<std::thread> spawn_udp_receive_loop(UdpRxInputs inputs) {
    return try_spawn_named_thread("vellharbor-udp-rx", [inputs = std::move(inputs)]() mutable {
        run_udp_receive_loop(std::move(inputs));
    });
}

}  // namespace vh::host
