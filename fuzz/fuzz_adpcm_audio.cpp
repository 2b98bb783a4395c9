// System sound packets as a viewer receives them (over UDP, or as the
// WebSocket audio message). The first byte picks the mode:
//   even: the rest is a packet; it decodes to exactly 2 x (size - 7) samples
//         (none under 8 bytes), whose first two are the header's samples;
//   odd:  the rest is interleaved 16-bit PCM (at most one packet's worth); it
//         is coded and decoded again: the packet has F + 7 bytes for F
//         frames, the coder's step indexes stay in range and the first frame
//         comes back exactly (the rest is lossy by design).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <variant>
#include <vector>

#include "media/audio_adpcm.hpp"
#include "protocol/ws_media.hpp"

using namespace vh::audio;

namespace {

void check_packet(std::span<const uint8_t> packet) {
    const auto samples = decode_ima_adpcm_stereo(packet);
    if (packet.size() < kPacketHeaderBytes) {
        if (!samples.empty()) std::abort();
        return;
    }
    if (samples.size() != 2 * (packet.size() - 7)) std::abort();
    const auto header_sample = [&](size_t at) {
        return static_cast<int16_t>(packet[at] | (packet[at + 1] << 8));
    };
    if (samples[0] != header_sample(0) || samples[1] != header_sample(4)) std::abort();
}

void round_trip(std::span<const uint8_t> in) {
    std::vector<int16_t> pcm(std::min(in.size() / 2, kSamplesPerPacket));
    if (!pcm.empty()) std::memcpy(pcm.data(), in.data(), pcm.size() * 2);
    ImaAdpcmStereoEncoder encoder;
    const auto packet = encoder.encode_packet(pcm);
    const size_t frames = pcm.size() / 2;
    if (frames == 0) {
        if (!packet.empty()) std::abort();
        return;
    }
    if (packet.size() != frames + 7) std::abort();
    if (encoder.left_index < 0 || encoder.left_index > kMaxStepIndex || encoder.right_index < 0 ||
        encoder.right_index > kMaxStepIndex)
        std::abort();
    const auto decoded = decode_ima_adpcm_stereo(packet);
    if (decoded.size() != 2 * frames || decoded[0] != pcm[0] || decoded[1] != pcm[1]) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const uint8_t> rest(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        check_packet(rest);
        if (auto message = vh::protocol::read_ws_host_message(rest, false)) {
            if (auto* audio = std::get_if<vh::protocol::WsAudioMessage>(&*message))
                check_packet(audio->audio_packet);
        }
    } else {
        round_trip(rest);
    }
    return 0;
}
