#include "diag/loopback_host_config.hpp"

#include <utility>

namespace vh::diag {

host::HostConfig loopback_host_config(std::string pin, uint16_t http_port, uint16_t udp_port,
                                      bool enable_audio) {
    host::HostConfig c;
    c.enable_audio = enable_audio;
    c.enable_internet_tunnel = false;
    c.pin = std::move(pin);
    c.http_port = http_port;
    c.udp_port = udp_port;
    return c;
}

}  // namespace vh::diag
