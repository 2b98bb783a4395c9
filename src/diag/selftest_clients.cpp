#include "diag/selftest_clients.hpp"

#include <array>
#include <thread>

#include "client/ws_client.hpp"
#include "protocol/clock.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"
#include "util/text_bytes.hpp"

namespace vh::selftest {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using protocol::SessionCipher;

constexpr std::size_t kReceiveBuffer = 4096;
constexpr uint8_t kKindVideo = 1;
constexpr uint8_t kKindParity = 2;
constexpr uint8_t kKindPing = 7;
constexpr uint8_t kKindPong = 8;
constexpr uint8_t kKindKeyframe = 9;
constexpr uint8_t kKindHello = 12;
constexpr uint8_t kKindHelloOk = 13;

// The two packets every probe opens with: the hello (kind 12, never sealed)
// and its second packet. Their numbers come from a viewer's counter, which
// starts at a random point of the viewers' half of the number space, so no
// nonce of this run meets one of the host's or of another client's.
Status send_opening(platform::UdpSocket& socket, const platform::UdpAddress& to,
                    const SessionCipher& cipher, const std::string& pin, uint8_t second_kind,
                    std::string_view second_payload) {
    auto counter = protocol::SequenceCounter::for_viewer();
    const auto hello_seq = counter.next();
    const auto second_seq = counter.next();
    if (!hello_seq || !second_seq) return fail(std::string(protocol::kErrSequenceExhausted));
    const auto hello = protocol::encode_packet(kKindHello, *hello_seq, protocol::now_micros(),
                                               bytes_of(pin), cipher);
    if (auto sent = socket.send_to(hello, to); !sent) return sent;
    const auto second = protocol::encode_packet(second_kind, *second_seq, protocol::now_micros(),
                                                bytes_of(second_payload), cipher);
    return socket.send_to(second, to);
}

}  // namespace

void LossProbeFeed::on_packet(const protocol::DecodedPacket& packet, uint64_t now_us,
                              protocol::FrameAssembler::TimePoint now) {
    std::optional<protocol::EncodedVideoFrame> finished;
    switch (packet.kind) {
        case kKindVideo:
            ++data_fragments;
            if (loss_probe_drops(data_fragments)) {
                ++dropped;
                return;
            }
            finished = assembler.push_packet(packet.kind, packet.timestamp_us, packet.payload, now);
            break;
        case kKindParity:
            finished = assembler.push_packet(packet.kind, packet.timestamp_us, packet.payload, now);
            break;
        case kKindPong:
            rtt_ms = now_us >= packet.timestamp_us
                         ? static_cast<float>(now_us - packet.timestamp_us) / 1000.0f
                         : 0.0f;
            return;
        default:
            return;
    }
    if (finished) ++frames;
    while (assembler.pop_ready()) ++frames;
}

Result<UdpLossReport> udp_loss_probe(uint16_t port, const std::string& pin) {
    const SessionCipher cipher = SessionCipher::from_pin(pin);
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    if (!socket) return std::move(socket).take_error();
    const auto host = platform::UdpAddress::loopback_v4(port);
    if (auto timed = (*socket)->set_receive_timeout(50ms); !timed)
        return std::move(timed).take_error();
    if (auto sent = send_opening(**socket, host, cipher, pin, kKindPing, "P"); !sent)
        return std::move(sent).take_error();

    LossProbeFeed feed;
    std::array<uint8_t, kReceiveBuffer> buffer{};
    const auto deadline = Clock::now() + 4s;
    while (feed.frames < 30 && Clock::now() < deadline) {
        const auto got = (*socket)->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data) continue;
        // As on a connected socket: only the host's datagrams count.
        if (got.from != host || got.bytes > buffer.size()) continue;
        auto packet = protocol::decode_packet(std::span(buffer.data(), got.bytes), cipher);
        if (!packet) continue;
        feed.on_packet(*packet, protocol::now_micros(), Clock::now());
    }
    return feed.report();
}

Result<WsProbeReport> ws_local_probe(const client::WsEndpoint& endpoint, bool h264_expected) {
    auto ws = client::BeastWsClient::connect(endpoint);
    if (!ws) return std::move(ws).take_error();
    auto& client = **ws;
    if (auto sent = client.send_text(R"({"type":"pli"})"); !sent)
        return std::move(sent).take_error();
    if (auto sent = client.send_text(R"({"type":"ping","t":12345.67})"); !sent)
        return std::move(sent).take_error();

    WsProbeReport report;
    const auto deadline = Clock::now() + 3s;
    while (Clock::now() < deadline) {
        if (report.frames >= 5 && report.pong_ok && (!h264_expected || report.sps)) break;
        auto got = client.recv_message();
        if (!got) break;
        if (got->kind == client::WsMessage::Kind::Close) break;
        if (got->kind == client::WsMessage::Kind::Binary) {
            const auto& b = got->bytes;
            if (b.size() >= 20 && b[0] == 1) {
                ++report.frames;
                if (b[1] == 1 && !report.sps)
                    report.sps = detect_h264_sps_profile(std::span(b).subspan(19));
            }
        } else {
            auto verdict = verify_float_pong(got->text, 12345.67);
            if (!verdict) {
                client.close();
                return std::move(verdict).take_error();
            }
            if (*verdict) report.pong_ok = true;
        }
    }
    client.close();
    return report;
}

Result<uint64_t> ws_tunnel_probe(const client::WsEndpoint& endpoint, const ProbeSleep& sleep) {
    std::shared_ptr<client::BeastWsClient> ws;
    for (int attempt = 1;; ++attempt) {
        auto connected = client::BeastWsClient::connect(endpoint);
        if (connected) {
            ws = std::move(*connected);
            break;
        }
        if (attempt == 6) return std::move(connected).take_error();
        if (sleep) {
            sleep(2s);
        } else {
            std::this_thread::sleep_for(2s);
        }
    }
    if (auto sent = ws->send_text(R"({"type":"pli"})"); !sent) return std::move(sent).take_error();
    uint64_t frames = 0;
    const auto deadline = Clock::now() + 6s;
    while (frames < 5 && Clock::now() < deadline) {
        auto got = ws->recv_message();
        if (!got) continue;
        if (got->kind == client::WsMessage::Kind::Binary && !got->bytes.empty() &&
            got->bytes[0] == 1)
            ++frames;
    }
    ws->close();
    return frames;
}

Result<P2pProbeReport> p2p_udp_probe(std::shared_ptr<platform::UdpSocket> socket,
                                     const platform::UdpAddress& host, const std::string& pin) {
    const SessionCipher cipher = SessionCipher::from_pin(pin);
    P2pProbeReport report;
    std::array<uint8_t, kReceiveBuffer> buffer{};
    const auto is_punch = [](const protocol::DecodedPacket& p) {
        return p.kind == kKindPong && p.timestamp_us == 0;
    };
    for (int i = 0; i < 4; ++i) {
        const auto got = socket->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data) break;
        if (got.bytes > buffer.size()) continue;
        auto packet = protocol::decode_packet(std::span(buffer.data(), got.bytes), cipher);
        if (packet && is_punch(*packet)) report.punch_seen = true;
    }
    if (auto sent = send_opening(*socket, host, cipher, pin, kKindKeyframe, "K"); !sent)
        return std::move(sent).take_error();

    protocol::FrameAssembler assembler;
    const auto deadline = Clock::now() + 3s;
    while (!(report.frames >= 5 && report.auth_ok) && Clock::now() < deadline) {
        const auto got = socket->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data || got.bytes > buffer.size()) continue;
        auto packet = protocol::decode_packet(std::span(buffer.data(), got.bytes), cipher);
        if (!packet) continue;
        switch (packet->kind) {
            case kKindVideo:
            case kKindParity:
                if (assembler.push_packet(packet->kind, packet->timestamp_us, packet->payload))
                    ++report.frames;
                while (assembler.pop_ready()) ++report.frames;
                break;
            case kKindPong:
                if (packet->timestamp_us == 0) report.punch_seen = true;
                break;
            case kKindHelloOk:
                report.auth_ok = true;
                break;
            default:
                break;
        }
    }
    return report;
}

}  // namespace vh::selftest
