#pragma once
// What the user asked the viewer to connect to: one free-form text (typed,
// pasted from the host's page, or carried by a vellharbor:// link) and an
// optional PIN, read into a short code to look up, a host address for the
// direct UDP transport, or a WebSocket endpoint on a host's web server.
// Reading never fails; an unreachable target fails later, in the transport.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "util/percent_decode.hpp"

namespace vh::client {

inline constexpr uint16_t kDefaultViewerUdpPort = 9792;
inline constexpr uint16_t kDefaultWebPort = 9790;
inline constexpr uint16_t kDefaultTlsPort = 443;

inline constexpr std::string_view kLabelInternet = "WSS-Internet";
inline constexpr std::string_view kLabelTunnel = "WS-Tunnel";

struct WsEndpoint {
    std::string host;  // without scheme, port or path
    std::string path;  // begins with "/", query included
    std::string label;
    uint16_t port = 0;
    bool tls = false;

    // The PIN carried by the path's "pin=" query piece, percent-decoded ('+'
    // is a blank) and trimmed; empty when there is none.
    static std::string extract_pin(std::string_view path);
    bool operator==(const WsEndpoint&) const = default;
};

struct ShortCodeTarget {
    std::string code;  // XXXX-XXXX
    std::string pin;
    uint16_t udp_port = kDefaultViewerUdpPort;
    bool operator==(const ShortCodeTarget&) const = default;
};

struct DirectTarget {
    std::string host;
    uint16_t tcp_port = kDefaultWebPort;  // the host's web server: fall-back and uploads
    uint16_t udp_port = kDefaultViewerUdpPort;
    std::string pin;
    bool operator==(const DirectTarget&) const = default;
};

struct ConnectTarget {
    std::variant<ShortCodeTarget, WsEndpoint, DirectTarget> value;

    // `tunnel_suffix` is the quick-tunnel host suffix with its leading dot
    // (".trycloudflare.com"); the one-argument-shorter form reads the setting.
    static ConnectTarget parse(std::string_view target, std::string_view pin, uint16_t udp_port,
                               std::string_view tunnel_suffix);
    static ConnectTarget parse(std::string_view target, std::string_view pin, uint16_t udp_port);

    bool operator==(const ConnectTarget&) const = default;
};

// The PIN as it may stand in a query: trimmed, every byte outside A-Z a-z 0-9
// - . _ ~ percent-encoded, so that any PIN reaches the host unchanged (the
// host decodes the query) and both ends derive the same key from it.
std::string url_encode_pin(std::string_view pin);

// %XX sequences decoded, '+' a blank in a query (util/percent_decode.hpp).
using vh::percent_decode;

}  // namespace vh::client
