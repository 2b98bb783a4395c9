#pragma once
// The diagnostics' asynchronous WebSocket client: a viewer, a relay member
// or a controller panel for the program's own servers running in the same
// process. Coroutines on the caller's runtime await each step; nothing here
// blocks a thread.
//
// Every step runs on the client's own strand, so a client may be used from
// any executor. One background read is always outstanding: messages queue up
// as they arrive, and read() takes the next one or gives up after its
// time-out without disturbing the connection, so a loop may poll with short
// time-outs and lose nothing; one read at a time per client. Sends (and the
// close) are taken one at a time in the order they were asked for, and may
// overlap a read.
//
// GCC 12: pass no temporary with a destructor inside a co_await expression;
// name the text first (`std::string t = ...; co_await ws->send_text(std::move(t));`).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vh::diag {

namespace asio = boost::asio;

// Messages larger than this end the connection instead of being read.
inline constexpr std::size_t kLoopbackWsMessageMax = 16u << 20;
inline constexpr std::chrono::milliseconds kLoopbackWsConnectTimeout{5000};

struct LoopbackWsMessage {
    enum class Kind { text, binary, close };
    Kind kind = Kind::close;
    std::string text;            // text
    std::vector<uint8_t> bytes;  // binary

    // "Text(\"...\")", "Binary([1, 2, ...])" (at most 32 bytes shown, then
    // "..."), "Close": for failure texts that describe what arrived.
    std::string describe() const;
};

// One read: a message (a close frame, or the end of the connection, comes
// as a Close message once; later reads fail), nothing within the time-out,
// or a failure of the connection.
struct LoopbackWsRead {
    enum class Kind { message, timeout, error };
    Kind kind = Kind::timeout;
    LoopbackWsMessage message;
    std::string error;

    bool is_message() const { return kind == Kind::message; }
};

class LoopbackWsClient {
  public:
    // Opens "ws://host:port/path?query" (the host a name or an IPv4 address)
    // within 5 s. The failure text is the system's or the handshake's own,
    // such as "Connection refused" or "The WebSocket handshake was declined
    // by the remote peer".
    static asio::awaitable<Result<std::shared_ptr<LoopbackWsClient>>> connect(std::string url);

    // The next message, waiting at most `timeout`.
    asio::awaitable<LoopbackWsRead> read(std::chrono::milliseconds timeout);

    asio::awaitable<Status> send_text(std::string text);
    asio::awaitable<Status> send_binary(std::vector<uint8_t> bytes);

    // Sends a close frame (status 1000) and waits, at most 1 s, for the
    // server's; the connection is closed afterwards in any case. Later calls
    // do nothing.
    asio::awaitable<void> close();

    // Dropping the client without close() ends the TCP connection at once.
    ~LoopbackWsClient();
    LoopbackWsClient(const LoopbackWsClient&) = delete;
    LoopbackWsClient& operator=(const LoopbackWsClient&) = delete;

    struct Impl;
    explicit LoopbackWsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  private:
    std::shared_ptr<Impl> impl_;
};

// "ws://host:port/rest" into its parts; none for anything else.
struct WsUrlParts {
    std::string host;
    uint16_t port = 0;
    std::string target;  // "/" when the URL has no path
    bool operator==(const WsUrlParts&) const = default;
};
std::optional<WsUrlParts> parse_ws_url(std::string_view url);

}  // namespace vh::diag
