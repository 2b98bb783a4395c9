#include "scripted_udp_host.hpp"

#include "protocol/clock.hpp"
#include "protocol/packet.hpp"

namespace vh::testing {

using namespace std::chrono_literals;

ScriptedUdpHost::ScriptedUdpHost(std::string pin)
    : cipher_(protocol::SessionCipher::from_pin(pin)) {
    auto socket = platform::UdpSocket::bind(platform::UdpAddress::loopback_v4(0));
    if (!socket) return;
    socket_ = *socket;
    (void)socket_->set_receive_timeout(5ms);
    address_ = *socket_->local_address();
    thread_ = std::thread([this] { run(); });
}

ScriptedUdpHost::~ScriptedUdpHost() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void ScriptedUdpHost::run() {
    std::vector<uint8_t> buffer(4096);
    while (!stop_) {
        const auto got = socket_->receive(buffer);
        if (got.kind != platform::UdpReceive::Kind::data || got.bytes > buffer.size()) continue;
        auto packet = protocol::decode_packet({buffer.data(), got.bytes}, cipher_);
        if (!packet) continue;
        UdpSeen seen{packet->kind,
                     packet->seq,
                     packet->timestamp_us,
                     std::move(packet->payload),
                     got.from,
                     std::chrono::steady_clock::now()};
        std::function<void(const UdpSeen&)> handler;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
            viewer_ = got.from;
            handler = handler_;
        }
        if (handler) handler(seen);
    }
}

std::vector<UdpSeen> ScriptedUdpHost::received() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<UdpSeen> ScriptedUdpHost::received(uint8_t kind) const {
    std::vector<UdpSeen> out;
    for (auto& s : received())
        if (s.kind == kind) out.push_back(s);
    return out;
}

std::optional<platform::UdpAddress> ScriptedUdpHost::viewer() const {
    std::lock_guard lock(mutex_);
    return viewer_;
}

void ScriptedUdpHost::on_packet(std::function<void(const UdpSeen&)> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void ScriptedUdpHost::send(uint8_t kind, std::span<const uint8_t> payload,
                           std::optional<platform::UdpAddress> to,
                           std::optional<uint64_t> timestamp_us) {
    const auto where = to ? to : viewer();
    if (!where) return;
    const auto datagram = protocol::encode_packet(
        kind, *seq_.next(), timestamp_us.value_or(protocol::now_micros()), payload, cipher_);
    (void)socket_->send_to(datagram, *where);
}

void ScriptedUdpHost::send_sealed_with(const protocol::SessionCipher& cipher, uint8_t kind,
                                       std::span<const uint8_t> payload) {
    const auto where = viewer();
    if (!where) return;
    const auto datagram =
        protocol::encode_packet(kind, *seq_.next(), protocol::now_micros(), payload, cipher);
    (void)socket_->send_to(datagram, *where);
}

void ScriptedUdpHost::send_frame(const protocol::EncodedVideoFrame& frame,
                                 const std::set<uint16_t>& skip, uint8_t group,
                                 std::optional<platform::UdpAddress> to) {
    auto packets = protocol::fragment_video_frame(frame, group);
    if (!packets) return;
    for (const auto& p : *packets) {
        if (p.kind == 1) {
            const auto view = protocol::read_data_fragment(p.payload);
            if (view && skip.count(view->index)) continue;
        }
        send(p.kind, p.payload, to, frame.timestamp_us);
    }
}

void ScriptedUdpHost::send_fragments(const protocol::EncodedVideoFrame& frame,
                                     const std::set<uint16_t>& only, uint8_t group) {
    auto packets = protocol::fragment_video_frame(frame, group);
    if (!packets) return;
    for (const auto& p : *packets) {
        if (p.kind != 1) continue;
        const auto view = protocol::read_data_fragment(p.payload);
        if (view && only.count(view->index))
            send(p.kind, p.payload, std::nullopt, frame.timestamp_us);
    }
}

}  // namespace vh::testing
