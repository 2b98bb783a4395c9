#pragma once
// The public Internet services the program talks to, as settings.
//
// Built-in defaults are well-known public services; each can be replaced at
// run time by an environment variable, so tests point them at loopback
// stand-ins:
//
//   VELLHARBOR_STUN_SERVER_1   host[:port]  first STUN server (UDP, default port 3478)
//                              default stun.cloudflare.com:3478
//   VELLHARBOR_STUN_SERVER_2   host[:port]  second STUN server (UDP, default port 19302)
//                              default stun.l.google.com:19302
//   VELLHARBOR_MQTT_BROKER     host[:port]  MQTT 3.1.1 broker, plain TCP (default port 1883)
//                              default broker.hivemq.com:1883
//   VELLHARBOR_NTFY_URL        base URL     ntfy publish/subscribe service
//                              default https://ntfy.sh
//   VELLHARBOR_UPDATE_URL      base URL     the maker's update endpoint
//                              default https://vellharbor.pages.dev
//   VELLHARBOR_UPDATE_BACKUP_URL  base URL  its backup
//                              default https://vellharbor.github.io
//   VELLHARBOR_TUNNEL_SUFFIX   ".name.tld"  host suffix of quick-tunnel addresses
//                              default .trycloudflare.com
//
// A base URL is "https://host[:port]" (a trailing "/" is allowed, no path).
// "http://" is accepted only for a loopback host (127.0.0.0/8, localhost,
// [::1]), for local stand-ins: update files and host records must not travel
// unprotected over a real network. Host names take letters, digits, "-", "."
// and "_"; IPv6 addresses go in brackets. An empty variable counts as unset.
// A malformed value is ignored (the default stays) and reported once on
// standard error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vh {

struct HostPort {
    std::string host;  // a name, an IPv4 address, or an IPv6 address without brackets
    std::uint16_t port = 0;

    // "host:port", with brackets around an IPv6 address.
    std::string text() const;
    bool operator==(const HostPort&) const = default;
};

struct WebEndpoint {
    bool tls = true;
    std::string host;
    std::uint16_t port = 443;

    // "https://host" (or "http://host:port" when the port is not the scheme's own).
    std::string base_url() const;
    bool operator==(const WebEndpoint&) const = default;
};

struct PublicEndpoints {
    HostPort stun_server_1;  // asked first
    HostPort stun_server_2;
    HostPort mqtt_broker;
    WebEndpoint ntfy;
    WebEndpoint update;
    WebEndpoint update_backup;
    // Name of the service that hosts the backup, for people ("GitHub Pages").
    std::string update_backup_service;
    // Quick-tunnel addresses are "https://<label>" + this suffix.
    std::string tunnel_host_suffix;

    bool operator==(const PublicEndpoints&) const = default;
};

PublicEndpoints built_in_endpoints();

// Looks a variable up; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The defaults with every valid override from `lookup` applied; each ignored
// override adds one line to `problems` when given.
PublicEndpoints endpoints_from(const EnvLookup& lookup,
                               std::vector<std::string>* problems = nullptr);

// endpoints_from() on the process environment, read now.
PublicEndpoints endpoints_from_environment(std::vector<std::string>* problems = nullptr);

// The process's settings: the environment is read on the first call only
// (problems are printed then); later calls return the same object.
const PublicEndpoints& public_endpoints();

}  // namespace vh
