#pragma once
// Streamed HTTP(S) exchanges on libcurl, for file transfers of any size: the
// request body is pulled from the caller piece by piece and the response
// body handed to the caller as it arrives, so nothing is held whole. One easy
// handle per call, nothing shared, so any thread may call at any time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

struct HttpStreamRequest {
    std::string method = "GET";
    bool tls = false;
    std::string host;        // name or address, no scheme, no port
    std::uint16_t port = 0;  // 0: the scheme's default port
    std::string path = "/";  // request target: path and query
    std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
    std::string user_agent;
    // PEM bundle to trust instead of the system's; empty uses the system store.
    std::string ca_file;
    // Name resolution and connecting together.
    std::uint32_t connect_timeout_ms = 8'000;
    // The longest time nothing moves in either direction once connected,
    // waiting for the answer included; a long transfer is never cut short.
    std::uint32_t stall_timeout_ms = 30'000;
    // Pieces of the request body and of the response body are at most this long.
    std::size_t piece_bytes = 65'536;

    // A request body of exactly `body_length` bytes (sent with that
    // Content-Length), pulled from `read_body`: it fills at most `capacity`
    // bytes and returns how many (never more than are still due; 0 only at
    // the end), or a failure text that stops the exchange.
    std::optional<std::uint64_t> body_length;
    std::function<Result<std::size_t>(std::uint8_t* buffer, std::size_t capacity)> read_body;

    // The final response head (interim 1xx heads are skipped): its status and
    // its Content-Length when it gave a readable one. A failure stops the
    // exchange before any body byte is handed over.
    std::function<Status(std::uint16_t status, std::optional<std::uint64_t> content_length)>
        on_head;
    // Each piece of the response body in order; a failure stops the exchange.
    std::function<Status(const std::uint8_t* data, std::size_t size)> on_body;

    // An answer without a status line is taken as a body with status 0.
    bool allow_http09 = false;
};

// Where an exchange stopped.
enum class HttpStreamStage {
    done,         // the response came whole
    init,         // the library could not give a handle
    connect,      // host or port unusable
    request,      // method or path unusable
    before_body,  // resolving, connecting, TLS or sending the request head failed
    during_body,  // the connection failed while the request body was being sent
    after_body,   // the request went out whole and no response head came
    in_response,  // the response head came, then its body broke off
    body_source,  // read_body failed
    sink,         // on_head or on_body failed
};

struct HttpStreamOutcome {
    HttpStreamStage stage = HttpStreamStage::init;
    // Set once a final response head has come (stage done, in_response, or
    // sink after the head); status 0 for an answer without a status line.
    bool head_received = false;
    std::uint16_t status = 0;
    std::optional<std::uint64_t> content_length;
    std::uint64_t body_bytes_received = 0;
    // The library's error text and code, or the callback's failure text.
    std::string detail;

    bool ok() const { return stage == HttpStreamStage::done; }
};

// Runs one exchange to its end. Redirects are not followed: a streamed body
// cannot be sent twice, and the caller sees exactly one response head.
// Certificates are checked on TLS connections.
HttpStreamOutcome http_stream(const HttpStreamRequest& request);

}  // namespace vh::platform
