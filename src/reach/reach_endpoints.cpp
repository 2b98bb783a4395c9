#include "reach/reach_endpoints.hpp"

#include "util/endpoints.hpp"

namespace vh::shortcode {

StoreEndpoints configured_store_endpoints() {
    const PublicEndpoints& settings = public_endpoints();
    StoreEndpoints e;
    e.broker = MqttBroker{settings.mqtt_broker.host, settings.mqtt_broker.port};
    e.ntfy = NtfyService{settings.ntfy.tls, settings.ntfy.host, settings.ntfy.port, {}};
    return e;
}

}  // namespace vh::shortcode

namespace vh::tunnel {

std::string configured_tunnel_suffix() {
    return public_endpoints().tunnel_host_suffix;
}

}  // namespace vh::tunnel
