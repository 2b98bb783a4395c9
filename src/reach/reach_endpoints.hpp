#pragma once
// Where the two public short-code stores are, and the quick tunnel's suffix: an MQTT broker (plain
// TCP) and an ntfy service (HTTPS). Taken from the endpoint settings, so tests and private
// deployments can point them elsewhere.

#include <cstdint>
#include <string>

#include "reach/mqtt_client.hpp"

namespace vh::shortcode {

struct NtfyService {
    bool tls = true;
    std::string host;
    std::uint16_t port = 443;
    std::string ca_file;  // authorities to trust instead of the system's; empty: system
};

struct StoreEndpoints {
    MqttBroker broker;
    NtfyService ntfy;
};

StoreEndpoints configured_store_endpoints();

}  // namespace vh::shortcode

namespace vh::tunnel {

// The domain suffix, with its leading dot, of quick-tunnel host names.
std::string configured_tunnel_suffix();

}  // namespace vh::tunnel

namespace vh::shortcode {}  // namespace vh::shortcode
