#include "host/audio_sink.hpp"

#include <algorithm>

#include "media/audio_host.hpp"
#include "protocol/clock.hpp"
#include "protocol/packet.hpp"

namespace vh::host {
namespace {

constexpr size_t kAudioHeaderBytes = 8;
constexpr size_t kShortestSoundPacket = 17;

// What one session's sink keeps between packets. Only the capture thread
// calls the sink, so nothing here needs a lock.
struct SinkState {
    SinkState(AudioSinkCells c, std::shared_ptr<platform::UdpSocket> s,
              const protocol::SessionCipher& k)
        : cells(std::move(c)), socket(std::move(s)), cipher(k) {}

    AudioSinkCells cells;
    std::shared_ptr<platform::UdpSocket> socket;
    protocol::SessionCipher cipher;
    uint64_t packets = 0;
    std::vector<PeerAddress> peers;  // reused: no allocation per packet
    std::vector<uint8_t> sealed;     // reused likewise

    void handle(std::vector<uint8_t> packet);
    void send_to_peers(std::span<const uint8_t> packet);
};

void SinkState::handle(std::vector<uint8_t> packet) {
    const uint64_t n = ++packets;
    if (n % kAudioTelemetryEvery == 0)
        cells.telemetry->with([n](HostTelemetry& t) { t.audio_packets_sent = n; });

    if (audio_packet_has_sound(packet)) cells.last_audio_activity_us->store(protocol::now_micros());

    AudioPacketPtr shared;
    if (cells.ws_media_viewers->load() > 0 && cells.audio_tx.receiver_count() > 0) {
        shared = std::make_shared<const std::vector<uint8_t>>(std::move(packet));
        cells.audio_tx.send(shared);
    }
    send_to_peers(shared ? std::span<const uint8_t>(*shared) : std::span<const uint8_t>(packet));
}

void SinkState::send_to_peers(std::span<const uint8_t> packet) {
    if (!socket) return;
    peers.clear();
    cells.udp_peers->with([&](const auto& table) {
        for (const auto& entry : table) peers.push_back(entry.first);
    });
    if (peers.empty()) return;
    auto seq = cells.control_seq->next();
    if (!seq) {
        // A repeated number would repeat a nonce under the session key.
        cells.stop->store(true);
        return;
    }
    protocol::encode_packet_into(sealed, protocol::kind_value(protocol::PacketKind::Audio), *seq,
                                 protocol::now_micros(), packet, cipher);
    for (const auto& peer : peers) (void)socket->send_to(sealed, peer);
}

}  // namespace

AudioSinkCells audio_sink_cells(const HostEngine& engine) {
    return AudioSinkCells{engine.telemetry,
                          engine.last_audio_activity_us,
                          engine.ws_media_viewers,
                          engine.audio_tx,
                          engine.udp_peers,
                          engine.control_seq,
                          engine.stop};
}

bool audio_packet_has_sound(std::span<const uint8_t> packet) {
    if (packet.size() < kShortestSoundPacket) return false;
    return std::any_of(packet.begin() + kAudioHeaderBytes, packet.end(),
                       [](uint8_t b) { return b != 0x00 && b != 0x88; });
}

audio::AudioSink make_host_audio_sink(AudioSinkCells cells,
                                      std::shared_ptr<platform::UdpSocket> socket,
                                      protocol::SessionCipher cipher) {
    auto state = std::make_shared<SinkState>(std::move(cells), std::move(socket), cipher);
    return [state](std::vector<uint8_t> packet) { state->handle(std::move(packet)); };
}

Result<std::thread> spawn_audio_host_thread(AudioSinkCells cells,
                                            std::shared_ptr<platform::UdpSocket> socket,
                                            protocol::SessionCipher cipher) {
    SharedAtomic<bool> stop = cells.stop;
    return audio::start_audio_host(
        std::move(stop),
        make_host_audio_sink(std::move(cells), std::move(socket), std::move(cipher)));
}

}  // namespace vh::host
