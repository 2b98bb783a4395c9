#pragma once
// Whether a host's web server answers at a numeric address: one TCP connect
// with a short time-out, closed at once. No name lookup: a record's address
// list is tried entry by entry, and a name could stall each try.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace vh::file_share {

inline constexpr std::chrono::milliseconds kTcpProbeTimeout{180};

// `ip` is an IPv4 address, or an IPv6 address in brackets; anything else
// (a name, a malformed text) is not reachable.
bool probe_tcp_reachable(std::string_view ip, uint16_t port);

}  // namespace vh::file_share
