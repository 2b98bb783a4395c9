#pragma once
// The host engine: one value per process, shared by reference count with the
// web server, the tray, the updater and every thread of a hosting session.
//
// Each field below is its own cell (a Locked value or an atomic), so a thread
// is handed exactly the cells it uses and never the whole engine.
//
// Lock order. Every operation takes the cells' locks one after another and
// never holds two at once, with one exception: the `virtual_pad_pool` cell is held while
// the pad pool's own slot lock is taken (VirtualPadPool::with_slots). The
// input bookkeeping of input_host (held map, held modifiers) and the pad
// pool's lock are taken only after the engine's table locks are released, and
// the telemetry refresh runs after them too. A socket send happens on a copy
// of the shared socket pointer, outside its lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gamepads/gamepad_state.hpp"
#include "gamepads/virtual_pad_pool.hpp"
#include "host/clipboard_watcher.hpp"
#include "host/cursor_shape.hpp"
#include "host/host_records.hpp"
#include "host/net_engine.hpp"
#include "host/pin_throttle.hpp"
#include "host/virtual_slots.hpp"
#include "media/capture_displays.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/input_event.hpp"
#include "protocol/live_config.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"
#include "protocol/video_frame.hpp"
#include "reach/tunnel.hpp"
#include "util/channel_broadcast.hpp"
#include "util/channel_mpsc.hpp"
#include "util/locked.hpp"

namespace vh::host {

using PeerAddress = platform::UdpAddress;
using MonoClock = std::function<std::chrono::steady_clock::time_point()>;
using PoolConnector = std::function<Result<std::shared_ptr<virtual_pads::VirtualPadPool>>(
    virtual_pads::RumbleSender)>;

template <class T>
using Cell = std::shared_ptr<Locked<T>>;
template <class T>
using SharedAtomic = std::shared_ptr<std::atomic<T>>;

using VideoFramePtr = std::shared_ptr<const protocol::EncodedVideoFrame>;
using AudioPacketPtr = std::shared_ptr<const std::vector<uint8_t>>;
using CursorShapePtr = std::shared_ptr<const CursorShapePacket>;

inline constexpr size_t kVideoChannelCapacity = 128;
inline constexpr size_t kAudioChannelCapacity = 128;
inline constexpr size_t kRumbleChannelCapacity = 32;
inline constexpr size_t kCursorChannelCapacity = 16;
inline constexpr size_t kPeerControlChannelCapacity = 32;
inline constexpr size_t kLiveConfigChannelCapacity = 32;
inline constexpr std::chrono::seconds kKickBlock{15};
inline constexpr float kMaxRttMs = 9999.0f;
// UDP peers a hello may register: from one IP address (any ports) and in all.
inline constexpr std::size_t kMaxUdpPeersPerAddress = 16;
inline constexpr std::size_t kMaxUdpPeers = 64;

// What the receive loop learns about a packet's source before acting on it.
enum class UdpPacketSource {
    unknown,   // no hello registered the address: nothing acts
    replayed,  // a known peer's sequence number seen before or too old: dropped
    peer,      // a known peer's new packet
};
struct UdpPacketCheck {
    UdpPacketSource source = UdpPacketSource::unknown;
    uint64_t peer_id = 0;
};

// What creating an engine asks of the machine. Tests replace what no machine
// here has (the virtual-pad bus) and the clock; everything else is the real one.
struct HostEngineSetup {
    std::function<std::vector<capture::DisplayInfo>()> list_displays;
    std::function<LocalIpv4Lists()> list_addresses;
    std::function<std::string()> load_host_code;
    std::function<bool()> cloudflared_found;
    std::function<CursorShapePtr()> current_cursor_shape;
    PoolConnector connect_pool;
    MonoClock clock;

    static HostEngineSetup system();
};

// The record that stands in for the display when none is listed.
capture::DisplayInfo placeholder_display();

// "LAN-UDP" for private, loopback and link-local IPv4 sources, else "P2P-UDP".
std::string udp_transport_label(const PeerAddress& source);

struct HostEngine : std::enable_shared_from_this<HostEngine> {
    Cell<HostConfig> config = std::make_shared<Locked<HostConfig>>();
    Cell<HostTelemetry> telemetry = std::make_shared<Locked<HostTelemetry>>();

    BroadcastSender<VideoFramePtr> video_tx{kVideoChannelCapacity};
    BroadcastSender<AudioPacketPtr> audio_tx{kAudioChannelCapacity};
    BroadcastSender<WsTargetedRumble> rumble_tx{kRumbleChannelCapacity};
    BroadcastSender<CursorShapePtr> cursor_tx{kCursorChannelCapacity};
    BroadcastSender<WsPeerControl> peer_control_tx{kPeerControlChannelCapacity};

    Cell<CursorShapePtr> current_cursor = std::make_shared<Locked<CursorShapePtr>>();
    SharedAtomic<uint32_t> ws_clients = std::make_shared<std::atomic<uint32_t>>(0);
    SharedAtomic<uint32_t> ws_media_viewers = std::make_shared<std::atomic<uint32_t>>(0);
    Cell<std::optional<PeerAddress>> stun_public_addr =
        std::make_shared<Locked<std::optional<PeerAddress>>>();
    // The session's socket for senders outside the session threads; null
    // outside a session.
    Cell<std::shared_ptr<platform::UdpSocket>> shared_socket =
        std::make_shared<Locked<std::shared_ptr<platform::UdpSocket>>>();
    SharedAtomic<uint64_t> last_audio_activity_us = std::make_shared<std::atomic<uint64_t>>(0);
    SharedAtomic<bool> keyframe_requested = std::make_shared<std::atomic<bool>>(false);
    SharedAtomic<bool> force_capture = std::make_shared<std::atomic<bool>>(false);
    Cell<std::deque<CachedVideoFrame>> frame_cache =
        std::make_shared<Locked<std::deque<CachedVideoFrame>>>();
    SharedAtomic<uint64_t> loss_until_us = std::make_shared<std::atomic<uint64_t>>(0);
    SharedAtomic<uint32_t> loss_events = std::make_shared<std::atomic<uint32_t>>(0);
    Cell<std::string> host_code = std::make_shared<Locked<std::string>>();
    SharedAtomic<bool> code_republish = std::make_shared<std::atomic<bool>>(false);
    Cell<std::shared_ptr<virtual_pads::VirtualPadPool>> virtual_pad_pool =
        std::make_shared<Locked<std::shared_ptr<virtual_pads::VirtualPadPool>>>();
    std::optional<virtual_pads::RumbleSender> rumble_event_tx;
    SharedAtomic<uint64_t> next_peer_id = std::make_shared<std::atomic<uint64_t>>(1);
    Cell<std::map<uint64_t, float>> ws_peer_rtt =
        std::make_shared<Locked<std::map<uint64_t, float>>>();
    Cell<std::map<uint64_t, PeerPermissions>> peer_permissions =
        std::make_shared<Locked<std::map<uint64_t, PeerPermissions>>>();
    Cell<std::map<PeerAddress, std::chrono::steady_clock::time_point>> blocked_addrs =
        std::make_shared<Locked<std::map<PeerAddress, std::chrono::steady_clock::time_point>>>();
    // The web viewer sessions open now, by peer id, each true once the control
    // API has kicked it. A session learns of its kick from the control
    // broadcast, which drops the oldest messages of a session that falls
    // behind; this record is what it looks at when it has missed messages or
    // has only just subscribed. An entry lives exactly as long as its session.
    Cell<std::map<uint64_t, bool>> web_sessions =
        std::make_shared<Locked<std::map<uint64_t, bool>>>();
    Cell<ClipboardWatcher> clipboard;
    Cell<VirtualSlotAllocator> slots = std::make_shared<Locked<VirtualSlotAllocator>>();
    Cell<std::optional<protocol::SessionCipher>> cipher =
        std::make_shared<Locked<std::optional<protocol::SessionCipher>>>();
    // The host's one packet counter: random start in the host's half, no wrap.
    std::shared_ptr<protocol::SequenceCounter> control_seq;
    SharedAtomic<bool> stop = std::make_shared<std::atomic<bool>>(false);
    SharedAtomic<bool> hosting = std::make_shared<std::atomic<bool>>(false);
    // One more at every start and every stop: a web session belongs to the
    // session it joined, and ends when this moves on.
    SharedAtomic<uint64_t> hosting_epoch = std::make_shared<std::atomic<uint64_t>>(0);
    Cell<std::map<PeerAddress, UdpPeerState>> udp_peers =
        std::make_shared<Locked<std::map<PeerAddress, UdpPeerState>>>();
    // Every remote PIN check of the process, whatever the way in.
    Cell<PinThrottle> pin_throttle = std::make_shared<Locked<PinThrottle>>();
    Cell<capture::DisplayInfo> active_display = std::make_shared<Locked<capture::DisplayInfo>>();

    Locked<std::optional<Sender<protocol::LiveConfigUpdate>>> live_config_tx;
    Locked<std::vector<std::thread>> threads;
    Locked<std::shared_ptr<tunnel::InternetTunnel>> tunnel;

    // Seams fixed at creation.
    PoolConnector connect_pool;
    MonoClock clock;
    // Start and stop never interleave: the tray, the page and the command
    // line may each ask at the same moment.
    std::mutex lifecycle;

    // Builds the engine and starts its rumble router. Never fails: a step
    // that fails leaves its default.
    static std::shared_ptr<HostEngine> create();
    static std::shared_ptr<HostEngine> create(HostEngineSetup setup);

    HostEngine() = default;
    HostEngine(const HostEngine&) = delete;
    HostEngine& operator=(const HostEngine&) = delete;

    // ---- session ----
    // Binds the session socket, derives the cipher and starts the session
    // threads; a running session is stopped first. A failed start leaves the
    // engine idle.
    Status start_hosting(HostConfig config);
    // Ends the session's threads and returns every session cell to idle.
    // Harmless when no session runs.
    void stop_hosting();
    // The epoch of the running session; none while no session runs.
    std::optional<uint64_t> running_session() const;
    // True while the session of `epoch` still runs.
    bool session_runs(uint64_t epoch) const;

    // ---- rights ----
    // Stored rights, else the guest defaults (stored for any id but 0).
    PeerPermissions permissions_for_peer(uint64_t peer_id);
    void set_global_permissions(PeerPermissions rights,
                                std::optional<bool> exclusive_host_input = std::nullopt,
                                std::optional<bool> allow_clipboard_sync = std::nullopt);
    // The control API's change for one peer (id other than 0).
    void set_peer_permissions(uint64_t peer_id, PeerPermissions rights);
    // Kind 16 to every UDP peer, or to the addresses of one peer.
    void push_udp_permissions(std::optional<uint64_t> target_peer_id, PeerPermissions rights);

    // ---- peers ----
    // Registers or refreshes `source` and gives its id, without the caps;
    // `bind_to` names a live web peer that the source's hello joined. The
    // receive loop goes through admit_udp_peer instead.
    uint64_t touch_udp_peer_with_id(const PeerAddress& source, std::optional<uint64_t> bind_to);
    // The hello's registration: a known address is refreshed (and its replay
    // window restarts: the viewer may have a new counter); an unknown one
    // becomes a peer unless its IP address already has 16 or the host 64.
    // None when the caps refuse it, and for a hello that was on its way while
    // the control API kicked the peer at its address or the web peer it joins.
    std::optional<uint64_t> admit_udp_peer(const PeerAddress& source,
                                           std::optional<uint64_t> bind_to);
    // A sealed packet from `source` with sequence number `seq`: a known peer
    // is refreshed and the number taken; an unknown address registers nothing.
    UdpPacketCheck check_udp_packet(const PeerAddress& source, uint32_t seq);
    uint64_t take_peer_id() { return next_peer_id->fetch_add(1); }
    // A fresh peer id for a web viewer session, entered in `web_sessions` as
    // it is taken, so a kick can never fall between the two.
    uint64_t open_web_session();
    // The session of `peer_id` has ended: its entry goes.
    void close_web_session(uint64_t peer_id);
    // True once the control API has kicked the open web session `peer_id`.
    bool web_session_kicked(uint64_t peer_id) const;
    void update_ws_peer_rtt(uint64_t peer_id, float rtt_ms);
    void on_peer_disconnected(uint64_t peer_id);
    // The control API's kick (id other than 0): its addresses are blocked for
    // 15 s, and its web session, if one is open, is marked kicked before the
    // broadcast tells it.
    void kick_peer(uint64_t peer_id);
    // True while `source` is blocked; purges expired entries on the way.
    bool address_blocked(const PeerAddress& source);

    // ---- PIN ----
    // A remote attempt with `offered` against the host's PIN `host_pin`: true
    // for an open host (nothing counted), else through the throttle on the
    // engine's clock. The local administrator is never passed here.
    bool check_remote_pin(const PinSource& source, std::string_view host_pin,
                          std::string_view offered);

    // ---- input, clipboard and settings from peers ----
    // Input and clipboard text reach the desktop only while a session runs,
    // whoever calls; outside one, a peer has no business with this machine.
    void apply_mouse_kb_for_peer(uint64_t peer_id, const protocol::MouseKbEvent& event);
    void apply_gamepad_input_for_peer(uint64_t peer_id, gamepads::UniversalGamepadState state);
    void apply_remote_clipboard(uint64_t peer_id, std::string_view text);
    void apply_live_config(const protocol::LiveConfigUpdate& update);

    // ---- pads ----
    void unplug_all_virtual_pads();

    // ---- peer-to-peer paths (a web viewer's upgrade to UDP) ----
    // At most 8 addresses the session socket may be reached on.
    std::vector<PeerAddress> gather_host_p2p_candidates(bool include_loopback) const;
    // STUN requests while the public address is unknown, then two punch
    // probes to each of the first 8 usable candidates.
    void send_udp_hole_punch_probes(std::span<const PeerAddress> candidates) const;

    // ---- telemetry ----
    void refresh_session_telemetry(bool refresh_pads);
    HostTelemetry telemetry_snapshot() const { return telemetry->copy(); }

    // ---- sealing ----
    // One sealed packet under the session cipher with the next sequence number
    // of the host; none when the numbers are used up, which also tells the
    // session threads to end.
    std::optional<std::vector<uint8_t>> seal_packet(
        uint8_t kind, std::span<const uint8_t> payload,
        std::optional<uint64_t> timestamp_us = std::nullopt);

  private:
    void stop_hosting_locked();
    // A start whose required thread failed: stops and joins what it started and
    // returns every session cell to idle.
    void undo_failed_start(std::vector<std::thread> started);
    void free_peer_slots(uint64_t peer_id, std::vector<uint8_t>* freed = nullptr);
    void neutral_and_unplug(const std::vector<uint8_t>& slot_numbers);
    void withdraw_rights(uint64_t peer_id, const PeerPermissions& rights);
};

// The cells the rumble router works on.
struct RumbleRouterCells {
    Cell<VirtualSlotAllocator> slots;
    Cell<std::map<PeerAddress, UdpPeerState>> udp_peers;
    Cell<std::shared_ptr<platform::UdpSocket>> shared_socket;
    Cell<std::optional<protocol::SessionCipher>> cipher;
    BroadcastSender<WsTargetedRumble> rumble_tx;
    std::shared_ptr<protocol::SequenceCounter> control_seq;
    SharedAtomic<bool> stop;
};

// Routes one rumble event: kind 6 to the UDP owner of its slot, else the
// broadcast to the web sessions.
void route_rumble_event(RumbleRouterCells& cells, const virtual_pads::RumbleEvent& event);
// The router's loop: ends when every sender of the queue is gone.
void run_rumble_router(RumbleRouterCells cells, Receiver<virtual_pads::RumbleEvent> events);

// One packet sealed with a copy of `cipher` and the next value of `seq`,
// stamped now unless a timestamp is given; none (and `stop` set, when given)
// once the counter is used up.
std::optional<std::vector<uint8_t>> seal_with(
    const Locked<std::optional<protocol::SessionCipher>>& cipher, protocol::SequenceCounter& seq,
    uint8_t kind, std::span<const uint8_t> payload, std::atomic<bool>* stop,
    std::optional<uint64_t> timestamp_us = std::nullopt);
// The same with a cipher the calling thread holds its own copy of.
std::optional<std::vector<uint8_t>> seal_with(const protocol::SessionCipher& cipher,
                                              protocol::SequenceCounter& seq, uint8_t kind,
                                              std::span<const uint8_t> payload,
                                              std::atomic<bool>* stop,
                                              std::optional<uint64_t> timestamp_us = std::nullopt);

}  // namespace vh::host
