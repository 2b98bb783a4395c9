#pragma once
// The LAN discovery list as the web server holds it: hosts heard on the LAN,
// kept up to date by the discovery listener, copied whole by the routes.
//
// The record mirrors the discovery listener's own; until that listener joins
// the build, the server state and the status reply use this declaration.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/json_write.hpp"
#include "util/locked.hpp"

namespace vh::web_server {

// One host heard on the LAN, fields in declaration order.
struct DiscoveredHost {
    std::string hostname;
    std::string ip;  // the address the beacon came from
    uint16_t http_port = 0;
    uint16_t udp_port = 0;
    std::string gpu_name;
    uint32_t width = 0;
    uint32_t height = 0;
    bool pin_required = false;
    std::string vell_code;
    std::string version;
    uint64_t last_seen_ms = 0;
    bool operator==(const DiscoveredHost&) const = default;
};

using LanHostList = std::shared_ptr<Locked<std::vector<DiscoveredHost>>>;

inline LanHostList make_empty_lan_host_list() {
    return std::make_shared<Locked<std::vector<DiscoveredHost>>>();
}

// The host object of the status reply, keys in declaration order.
void write_discovered_host(json::Writer& out, const DiscoveredHost& host);

}  // namespace vh::web_server
