#pragma once
// The host's audio sink: what the audio capture thread calls with every
// finished ADPCM packet. It notes when the host last played sound (the
// capturer's staleness rule listens for it), publishes the packet to the
// WebSocket viewers and sends it, sealed once, to every UDP peer.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <thread>
#include <vector>

#include "host/host_engine.hpp"
#include "media/audio_capture_packetizer.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/session_cipher.hpp"
#include "util/result.hpp"

namespace vh::host {

// The engine cells the sink and its supervisor thread use.
struct AudioSinkCells {
    Cell<HostTelemetry> telemetry;
    SharedAtomic<uint64_t> last_audio_activity_us;
    SharedAtomic<uint32_t> ws_media_viewers;
    BroadcastSender<AudioPacketPtr> audio_tx;
    Cell<std::map<PeerAddress, UdpPeerState>> udp_peers;
    std::shared_ptr<protocol::SequenceCounter> control_seq;
    // The session's stop flag: the supervisor waits for it, and the sink sets
    // it when the sequence numbers are used up.
    SharedAtomic<bool> stop;
};
AudioSinkCells audio_sink_cells(const HostEngine& engine);

// Telemetry's audio_packets_sent is written every this many packets.
inline constexpr uint64_t kAudioTelemetryEvery = 50;

// True when the packet carries sound: a byte after the 8-byte header that is
// neither 0x00 nor 0x88 (the codes silence encodes to). Packets of 16 bytes or
// fewer never count.
bool audio_packet_has_sound(std::span<const uint8_t> packet);

// One session's sink; its packet counter starts at 0. `socket` may be null
// (no UDP sending, as when duplicating the session socket failed).
audio::AudioSink make_host_audio_sink(AudioSinkCells cells,
                                      std::shared_ptr<platform::UdpSocket> socket,
                                      protocol::SessionCipher cipher);

// Starts "vellharbor-audio-host" with a fresh sink; it runs the capture until
// the session's stop flag is set. The caller joins it after setting the flag.
// The failure text is the system's, for "Failed spawning audio host thread: {}".
Result<std::thread> spawn_audio_host_thread(AudioSinkCells cells,
                                            std::shared_ptr<platform::UdpSocket> socket,
                                            protocol::SessionCipher cipher);

}  // namespace vh::host
