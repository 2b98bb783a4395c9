#pragma once
// The program's one blocking HTTP(S) client call, used for the ntfy store, the
// updater, remote file lists and the self-test. Each call has its own
// connection and keeps nothing, so any thread may call it at any time.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vh::shortcode {

struct HttpRequest {
    std::string method = "GET";
    bool tls = false;
    std::string host;        // name or address, no scheme, no port
    std::uint16_t port = 0;  // 0: 443 with TLS, else 80
    std::string path = "/";  // path and query
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::vector<std::uint8_t> body;                            // empty: no body
    std::uint32_t timeout_ms = 30'000;  // for each of resolve, connect, send and receive
    // PEM file of authorities to trust in place of the system's (a private
    // service or a test stand-in); empty: $VELLHARBOR_CA_FILE when set, else
    // the system's trust store.
    std::string ca_file;
    // When set, the body is handed here as it arrives and the response's body
    // stays empty; kHttpBodyCap does not apply, the sink keeps its own limit.
    // False stops reading; the answer is then what the sink took so far.
    std::function<bool(const std::uint8_t* data, std::size_t size)> body_sink;
};

struct HttpResponse {
    std::uint16_t status = 0;  // 0 when the answer had no readable status
    std::vector<std::uint8_t> body;
};

inline constexpr const char* kHttpUserAgent = "VellHarbor/2.1";
// Reading stops once the body has grown beyond this; the cut body is returned.
inline constexpr std::size_t kHttpBodyCap = 67'108'864;
inline constexpr std::size_t kHttpReadBuffer = 32'768;

// Any status is a success; callers test it themselves. Failures:
// "WinHttpOpen failed", "WinHttpConnect({host}:{port}) failed",
// "WinHttpOpenRequest failed", "WinHTTP {method} {host}:{port}{path} failed: {error}".
Result<HttpResponse> http_request_bytes(const HttpRequest& request);

}  // namespace vh::shortcode
