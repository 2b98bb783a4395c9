#pragma once
// A viewer of the host's UDP stream built from the project's own pieces: the
// packet cipher, the frame assembler with its NACKs, and the H.264 decoder.
// It joins with a PIN, keeps the decoded pictures it was sent, counts audio
// and cursor packets, answers loss with NACKs and can send input and pads.
// Tests and the stream benchmark use it as the far end of a session.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/frame_assembler.hpp"
#include "protocol/input_event.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"

namespace vh::testing {

struct ViewerPicture {
    std::vector<uint8_t> nv12;  // tight NV12, width x height
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t frame_id = 0;
    uint64_t timestamp_us = 0;
};

struct LoopbackViewerOptions {
    platform::UdpAddress host;
    std::string pin;
    double drop_probability = 0;  // of each received video packet, to test recovery
    bool keep_access_units = false;
    // Called on the viewer's thread for each decoded picture.
    std::function<void(const ViewerPicture&)> on_picture;
};

class LoopbackViewer {
  public:
    static Result<std::unique_ptr<LoopbackViewer>> start(LoopbackViewerOptions options);
    ~LoopbackViewer();

    // True once the host answered the hello.
    bool joined() const { return joined_.load(); }
    uint64_t frames_decoded() const { return frames_decoded_.load(); }
    uint64_t audio_packets() const { return audio_packets_.load(); }
    uint64_t cursor_shapes() const { return cursor_shapes_.load(); }
    uint64_t nacks_sent() const { return nacks_sent_.load(); }
    uint64_t decode_errors() const { return decode_errors_.load(); }
    uint64_t repaired_fragments() const { return repaired_.load(); }
    uint64_t pongs() const { return pongs_.load(); }
    std::optional<ViewerPicture> last_picture() const;
    // The assembled access units, in delivery order (with keep_access_units).
    std::vector<std::vector<uint8_t>> access_units() const;

    void send_input(const protocol::MouseKbEvent& event);
    void send_pad(const gamepads::UniversalGamepadState& state);
    void send_keyframe_request();
    // Reports `rtt_us` to the host as the viewer's round-trip estimate.
    void send_ping(uint32_t rtt_us);

  private:
    LoopbackViewer() = default;
    void run();
    void send(uint8_t kind, std::span<const uint8_t> payload);
    void on_video(uint8_t kind, uint64_t timestamp_us, std::span<const uint8_t> payload);

    LoopbackViewerOptions options_;
    std::shared_ptr<platform::UdpSocket> socket_;
    protocol::SessionCipher cipher_;
    std::unique_ptr<protocol::SequenceCounter> seq_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> joined_{false};
    std::atomic<uint64_t> frames_decoded_{0}, audio_packets_{0}, cursor_shapes_{0}, nacks_sent_{0},
        decode_errors_{0}, repaired_{0}, pongs_{0};
    mutable std::mutex mutex_;
    std::optional<ViewerPicture> last_picture_;
    std::vector<std::vector<uint8_t>> access_units_;
    std::thread thread_;
};

}  // namespace vh::testing
