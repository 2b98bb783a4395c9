#pragma once
// Turning what a user typed to name another host (a short code, a tunnel
// name, a URL, an address, a vellharbor:// link with its PIN) into the HTTP
// endpoint of that host's web server, with the PIN to send there.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/lan_discovered_host.hpp"
#include "reach/shortcode_record.hpp"
#include "util/result.hpp"

namespace vh::file_share {

// The port of a host's web server when nothing else says.
inline constexpr uint16_t kDefaultHttpPort = 9790;
// How long a short code's record is waited for.
inline constexpr uint64_t kRecordLookupSeconds = 5;

struct HttpEndpoint {
    std::string host;  // as it goes into the request; an IPv6 address keeps its brackets
    uint16_t port = kDefaultHttpPort;
    bool tls = false;
    bool operator==(const HttpEndpoint&) const = default;
};

// An endpoint with the PIN that the file requests send there: the one the
// target carried when the caller gave none.
struct ResolvedEndpoint {
    HttpEndpoint endpoint;
    std::string pin;
    bool operator==(const ResolvedEndpoint&) const = default;
};

// What the resolution asks of the world; tests replace the record lookup.
struct EndpointLookups {
    // The sealed record behind a normalised short code.
    std::function<Result<shortcode::ShortCodeRecord>(const std::string& code)> record;
    // Whether a numeric address answers on a port.
    std::function<bool(const std::string& ip, uint16_t port)> probe;
    // ".name.tld" of quick-tunnel hosts.
    std::string tunnel_suffix;
};

// The record lookup of the short-code stores (5 s), the 180 ms TCP probe and
// the tunnel suffix setting.
EndpointLookups default_endpoint_lookups();

// Blocking: a short code can take the record lookup's 5 s and 180 ms per
// probed address. Failures: "Thiếu địa chỉ hoặc Mã VellCode", "Không tìm thấy
// địa chỉ mạng của máy chủ", "URL không hợp lệ: {url}", and the record
// lookup's own text. Anything that is neither a code, a URL nor a tunnel name
// becomes host and port as typed, without a check.
Result<ResolvedEndpoint> resolve_http_endpoint_for_target(
    std::string_view target, std::string_view pin, const std::vector<host::DiscoveredHost>& lan,
    const EndpointLookups& lookups = default_endpoint_lookups());

// Scheme (https:// and wss:// mean TLS), host and port of a URL; path and
// query dropped; port 443 with TLS and 9790 without when none is given.
// Failure: "URL không hợp lệ: {url}" when no host is left.
Result<ResolvedEndpoint> parse_url_to_http_ep(std::string_view url, std::string_view pin);

}  // namespace vh::file_share
