#pragma once
// The host engine's records: the hosting settings, the status snapshot, the
// peer records and the messages the engine broadcasts to web sessions.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/replay_window.hpp"
#include "protocol/video_frame.hpp"
#include "util/json_strict.hpp"
#include "util/json_write.hpp"
#include "util/result.hpp"

namespace vh::host {

// The hosting settings, read and written as JSON with these 21 keys in this
// order. Field defaults are the values at engine creation.
struct HostConfig {
    uint64_t display_id = 0;
    uint32_t target_width = 1920;
    uint32_t target_height = 1080;
    uint32_t target_fps = 60;
    uint32_t bitrate_kbps = 25000;
    bool auto_bitrate = true;
    bool prefer_h264 = true;
    bool jpeg_444 = false;
    bool enable_audio = true;
    bool enable_internet_tunnel = true;
    bool allow_file_share = true;
    bool allow_guest_gamepad = true;
    bool allow_guest_keyboard = true;
    bool allow_guest_mouse = true;
    bool exclusive_host_input = false;
    bool allow_clipboard_sync = true;
    std::string pin;
    uint16_t http_port = 9790;
    uint16_t udp_port = 9792;
    std::string relay_url;
    std::string relay_room;

    bool operator==(const HostConfig&) const = default;
};

// Required keys make the whole object fail when absent; the seven others
// take their defaults. A present key must hold its type (null included).
// Unknown keys are ignored.
Result<HostConfig> read_host_config(const json::Value& value);
Result<HostConfig> parse_host_config(std::string_view json);
void write_host_config(json::Writer& out, const HostConfig& config);

// The PIN as the session uses it: white space at either end does not count,
// so a PIN of blanks is no PIN, and the session shows no protection it lacks.
std::string session_pin(const HostConfig& config);

// The rights of one peer.
struct PeerPermissions {
    bool gamepad = true;
    bool keyboard = true;
    bool mouse = true;
    bool operator==(const PeerPermissions&) const = default;
};

// One entry of the status snapshot's peer list.
struct SessionPeerInfo {
    uint64_t peer_id = 0;
    std::string transport;  // "WS", "LAN-UDP", "P2P-UDP", "WS+LAN-UDP", "WS+P2P-UDP"
    float rtt_ms = 0;
    std::vector<uint8_t> pad_slots;  // ascending
    bool allow_gamepad = true;
    bool allow_keyboard = true;
    bool allow_mouse = true;
    bool operator==(const SessionPeerInfo&) const = default;
};

// The status snapshot that the page polls and the tray shows; copied whole by
// readers. Written as JSON with these 26 keys in this order.
struct HostTelemetry {
    bool hosting = false;
    std::string encoder_name;
    std::string capture_backend;
    uint32_t width = 0;
    uint32_t height = 0;
    float fps = 0;
    float encode_ms = 0;
    float capture_ms = 0;
    uint32_t bitrate_kbps = 0;
    uint64_t udp_clients = 0;
    uint64_t ws_clients = 0;
    uint64_t frames_sent = 0;
    uint64_t audio_packets_sent = 0;
    std::vector<std::string> active_virtual_pads;
    std::vector<std::string> local_ips;
    std::vector<std::string> vpn_ips;
    std::optional<std::string> stun_public_addr;
    bool tunnel_available = false;
    std::string tunnel_status = "off";
    std::string vell_code;
    std::string short_code;
    std::string optim_summary;
    std::string internet_url;
    std::string tunnel_error;
    std::vector<std::string> active_virtual_pad_slots;
    std::vector<SessionPeerInfo> active_peers;

    bool operator==(const HostTelemetry&) const = default;
};

void write_session_peer_info(json::Writer& out, const SessionPeerInfo& peer);
void write_host_telemetry(json::Writer& out, const HostTelemetry& telemetry);

// What the latency settings of a session achieved on this machine. The
// summary names only what took effect, so the page never claims an
// optimisation the machine did not grant.
struct OptimisationsApplied {
    bool power_throttling_opt_out = false;  // no such setting on Linux
    bool media_thread_boost = false;        // the media threads' nice boost
    bool gpu_priority = false;              // no GPU scheduling priority here
    bool auto_bitrate = false;
};
// The parts that hold, joined by " · ": "Anti-EcoQoS", "Nice -10 media
// threads", "GPU +7", "Auto-Bitrate"; "—" when none did.
std::string optim_summary_text(const OptimisationsApplied& applied);

// One UDP peer, keyed in the engine by its source address.
struct UdpPeerState {
    std::string transport;  // "LAN-UDP" or "P2P-UDP", fixed at creation
    std::chrono::steady_clock::time_point last_seen;
    uint64_t peer_id = 0;
    float rtt_ms = 0;  // at most 9999
    // The sequence numbers of the sealed packets taken from this address.
    ReplayWindow replay;
};

// The kind 1 payloads of one cached frame, in index order. The sender's
// entries share the frame it sent and cut a payload from it when a NACK asks
// for one, so caching a frame copies none of its bytes; an entry can also
// hold payloads given as bytes.
class CachedFragments {
  public:
    using Payload = std::vector<uint8_t>;

    CachedFragments() = default;
    CachedFragments(std::initializer_list<Payload> payloads) : given_(payloads) {}
    // The data fragments `plan` cuts from `frame`.
    CachedFragments(std::shared_ptr<const protocol::EncodedVideoFrame> frame,
                    const protocol::FragmentPlan& plan)
        : frame_(std::move(frame)), plan_(plan) {}

    size_t size() const { return frame_ ? plan_.count : given_.size(); }
    bool empty() const { return size() == 0; }
    // Payload `index` (below size()) into `out`, reusing its room.
    void write(size_t index, Payload& out) const;
    Payload operator[](size_t index) const {
        Payload out;
        write(index, out);
        return out;
    }
    // Appends a payload given as bytes; only to an entry that shares no frame.
    void push_back(Payload payload) { given_.push_back(std::move(payload)); }

    class const_iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Payload;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Payload;
        const_iterator(const CachedFragments* of, size_t at) : of_(of), at_(at) {}
        Payload operator*() const { return (*of_)[at_]; }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        bool operator==(const const_iterator& o) const { return at_ == o.at_; }

      private:
        const CachedFragments* of_;
        size_t at_;
    };
    using iterator = const_iterator;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    bool operator==(const std::vector<Payload>& payloads) const;

  private:
    std::shared_ptr<const protocol::EncodedVideoFrame> frame_;
    protocol::FragmentPlan plan_;
    std::vector<Payload> given_;
};

// One frame sent over UDP, kept for NACK resends.
struct CachedVideoFrame {
    uint64_t timestamp_us = 0;
    uint32_t frame_id = 0;
    CachedFragments payloads;  // kind 1 payloads in index order
};
inline constexpr size_t kFrameCacheFrames = 16;

// Messages from the engine to the web sessions (channel `peer_control_tx`).
struct PeerControlPermissions {
    std::optional<uint64_t> peer_id;  // none: every session
    bool gamepad = false;
    bool keyboard = false;
    bool mouse = false;
    bool operator==(const PeerControlPermissions&) const = default;
};
struct PeerControlClipboard {
    std::string text;
    uint64_t origin_peer_id = 0;  // 0: the host's own clipboard
    bool operator==(const PeerControlClipboard&) const = default;
};
struct PeerControlKick {
    uint64_t peer_id = 0;
    bool operator==(const PeerControlKick&) const = default;
};
// The hosting session ended: every web session of it closes.
struct PeerControlSessionEnded {
    bool operator==(const PeerControlSessionEnded&) const = default;
};
using WsPeerControl = std::variant<PeerControlPermissions, PeerControlClipboard, PeerControlKick,
                                   PeerControlSessionEnded>;

// What a kicked web viewer is told before its session closes.
inline constexpr const char* kKickMessage = "Chủ máy đã ngắt kết nối phiên của bạn";

// Rumble for the web sessions (channel `rumble_tx`).
struct WsTargetedRumble {
    std::optional<uint64_t> target_peer_id;  // none: every web session
    uint8_t pad_index = 0;
    uint8_t large_motor = 0;
    uint8_t small_motor = 0;
    bool operator==(const WsTargetedRumble&) const = default;
};

}  // namespace vh::host
