#pragma once
// A scripted UDP host built on our own packet code: it records every packet
// a viewer sends (opened with its PIN's cipher), hands each to the test's
// handler (which answers hellos and pings where the test wants a host that
// does), and sends whatever the test tells it (video frames cut into
// fragments with parity, with chosen fragments left out).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/udp_socket.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"
#include "protocol/video_frame.hpp"

namespace vh::testing {

struct UdpSeen {
    uint8_t kind = 0;
    uint32_t seq = 0;
    uint64_t timestamp_us = 0;
    std::vector<uint8_t> payload;
    platform::UdpAddress from;
    std::chrono::steady_clock::time_point at;
};

class ScriptedUdpHost {
  public:
    explicit ScriptedUdpHost(std::string pin);
    ~ScriptedUdpHost();

    uint16_t port() const { return address_.port; }
    platform::UdpAddress address() const { return address_; }
    std::vector<UdpSeen> received() const;
    std::vector<UdpSeen> received(uint8_t kind) const;
    std::optional<platform::UdpAddress> viewer() const;

    // Called on the host's thread for each packet that opened.
    void on_packet(std::function<void(const UdpSeen&)> handler);

    void send(uint8_t kind, std::span<const uint8_t> payload,
              std::optional<platform::UdpAddress> to = std::nullopt,
              std::optional<uint64_t> timestamp_us = std::nullopt);
    // Sealed with another key (the viewer must drop it).
    void send_sealed_with(const protocol::SessionCipher& cipher, uint8_t kind,
                          std::span<const uint8_t> payload);
    // The frame's fragments and parity (groups of `group`), minus the data
    // fragments whose indices are in `skip`.
    void send_frame(const protocol::EncodedVideoFrame& frame, const std::set<uint16_t>& skip = {},
                    uint8_t group = 4, std::optional<platform::UdpAddress> to = std::nullopt);
    // Only the data fragments with these indices (a NACK answer).
    void send_fragments(const protocol::EncodedVideoFrame& frame, const std::set<uint16_t>& only,
                        uint8_t group = 4);

  private:
    void run();

    protocol::SessionCipher cipher_;
    protocol::SequenceCounter seq_ = protocol::SequenceCounter::for_host();
    std::shared_ptr<platform::UdpSocket> socket_;
    platform::UdpAddress address_;
    mutable std::mutex mutex_;
    std::vector<UdpSeen> seen_;
    std::optional<platform::UdpAddress> viewer_;
    std::function<void(const UdpSeen&)> handler_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace vh::testing
