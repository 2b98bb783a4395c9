#pragma once
// What the viewer's network thread owns and hands on to whichever transport
// carries the session, and the outside services it reaches (real ones by
// default; tests give loopback stand-ins).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/audio_playback.hpp"
#include "client/viewer_shared.hpp"
#include "client/ws_client.hpp"
#include "host/net_engine.hpp"
#include "reach/shortcode_record.hpp"
#include "util/endpoints.hpp"
#include "util/result.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::client {

struct TransportDeps {
    std::function<Result<shortcode::ShortCodeRecord>(std::string_view code, uint64_t timeout_secs)>
        resolve_shortcode;
    std::function<bool(const std::string& ip, uint16_t port)> probe_tcp;
    WsClientSettings ws_settings;
    // The viewer's own addresses for peer-to-peer candidates.
    std::function<host::LocalIpv4Lists()> local_addresses;
    // The two STUN servers, asked in this order.
    std::function<std::vector<HostPort>()> stun_servers;
    // Whether WebSocket sessions try to move their media to direct UDP
    // (benchmarks switch it off to measure the WebSocket path alone).
    bool p2p_upgrade = true;
    // How long a direct UDP host that has answered may stay silent before
    // the viewer takes it for gone (it answers a ping every 500 ms).
    std::chrono::milliseconds udp_silence_limit{3000};
};

// The real services: the short-code stores and the STUN servers of the
// endpoint settings, TCP probes, the machine's addresses.
TransportDeps default_transport_deps();

struct TransportContext {
    std::shared_ptr<ViewerShared> shared;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    std::unique_ptr<AudioPlayback> audio;
    std::shared_ptr<std::atomic<bool>> audio_muted;
    ViewerChannels channels;
    TransportDeps deps;

    bool stopping() const { return shared->stop.load(); }
};

}  // namespace vh::client
