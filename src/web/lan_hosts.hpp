#pragma once
// The LAN discovery list as the web server holds it: hosts heard on the LAN,
// kept up to date by the discovery listener, copied whole by the routes.

#include <memory>
#include <vector>

#include "host/lan_discovery.hpp"

namespace vh::web_server {

using DiscoveredHost = host::DiscoveredHost;
using LanHostList = host::DiscoveredHostList;

// What the self-test and the benchmark hand the state: no listener, no hosts.
inline LanHostList make_empty_lan_host_list() {
    return std::make_shared<Locked<std::vector<DiscoveredHost>>>();
}

}  // namespace vh::web_server
