#include "reach/reach_endpoints.hpp"

namespace vh::shortcode {

StoreEndpoints configured_store_endpoints() {
    StoreEndpoints e;
    e.broker = MqttBroker{"broker.hivemq.com", 1883};
    e.ntfy = NtfyService{true, "ntfy.sh", 443, {}};
    return e;
}

}  // namespace vh::shortcode

namespace vh::tunnel {

std::string configured_tunnel_suffix() {
    return ".trycloudflare.com";
}

}  // namespace vh::tunnel
