#pragma once
// Blocking HTTP(S) requests on libcurl: one easy handle per call, nothing shared
// between calls, so any thread may call at any time.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

struct HttpRequest {
    std::string method = "GET";
    bool tls = false;
    std::string host;        // name or address, no scheme, no port
    std::uint16_t port = 0;  // 0: the scheme's default port
    std::string path = "/";  // request target: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::vector<std::uint8_t> body;                            // empty: no body
    std::uint32_t timeout_ms = 30'000;  // for each phase: resolve, connect, send, receive
    std::string user_agent;
    // PEM bundle to trust instead of the system's; empty uses the system store.
    std::string ca_file;
    // The body is read in pieces of at most this size; reading stops once the
    // body has grown beyond max_body_bytes (the cut body is still a success).
    std::size_t read_chunk_bytes = 32'768;
    std::size_t max_body_bytes = 64u << 20;
    // When set, the body goes here piece by piece instead of into the response
    // (max_body_bytes does not apply; the sink keeps its own limit). False
    // stops reading, and what the sink took so far is the answer, as with the
    // cap.
    std::function<bool(const std::uint8_t* data, std::size_t size)> body_sink;
};

struct HttpResponse {
    std::uint16_t status = 0;  // 0 when no status could be read
    std::vector<std::uint8_t> body;
    bool body_capped = false;
};

enum class HttpFailureStage {
    init,     // the library could not give a handle
    connect,  // host or port unusable
    request,  // method or path unusable
    transfer  // sending or receiving failed (time-outs, DNS, refused, TLS)
};

struct HttpFailure {
    HttpFailureStage stage;
    std::string detail;  // the library's error text and code
};

struct HttpOutcome {
    bool ok = false;
    HttpResponse response;
    HttpFailure failure{HttpFailureStage::init, {}};
};

// Sends one request and waits for the whole response. Any status is a success;
// a failure after the response head arrived ends the body and is not reported.
HttpOutcome http_request(const HttpRequest& request);

}  // namespace vh::platform
