#pragma once
// One host heard on the LAN, which is at the same time the beacon's JSON
// object: the beacon writes it, the discovery listener reads it back.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_strict.hpp"
#include "util/json_write.hpp"
#include "util/locked.hpp"
#include "util/result.hpp"

namespace vh::host {

// Beacons travel to this UDP port, where every server-mode process listens.
inline constexpr uint16_t kLanDiscoveryPort = 9791;
// A datagram longer than this is no beacon.
inline constexpr size_t kMaxBeaconBytes = 2048;
inline constexpr const char* kBeaconVersion = "2.3.0";
inline constexpr const char* kFallbackBeaconHostName = "VellHarbor-PC";

struct DiscoveredHost {
    std::string hostname;
    std::string ip;  // in the list: the sender's address as the listener saw it
    uint16_t http_port = 0;
    uint16_t udp_port = 0;
    std::string gpu_name;
    uint32_t width = 0;  // the active display's desktop pixels, not the stream size
    uint32_t height = 0;
    bool pin_required = false;
    std::string vell_code;  // the host code in display form
    std::string version;
    uint64_t last_seen_ms = 0;  // in the list: time since its last beacon

    bool operator==(const DiscoveredHost&) const = default;
};

// The hosts heard on the LAN, shared by the discovery listener (which replaces
// it whole) and its readers (which copy it under its lock).
using DiscoveredHostList = std::shared_ptr<Locked<std::vector<DiscoveredHost>>>;

// The object with its eleven keys in declaration order, or the array of its
// eleven values in that order. Every key is required; unknown keys are
// skipped. Errors name "struct DiscoveredHost".
Result<DiscoveredHost> read_discovered_host(const json::Value& value);
// One datagram's whole content: one JSON value, white space around it allowed,
// read strictly (a repeated key or trailing content refuses it).
Result<DiscoveredHost> parse_discovered_host(std::string_view datagram);

void write_discovered_host(json::Writer& out, const DiscoveredHost& host);
// The compact JSON the beacon sends.
std::string discovered_host_json(const DiscoveredHost& host);

}  // namespace vh::host
