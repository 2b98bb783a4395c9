#pragma once
// The viewer's blocking WebSocket client: one connection to one WsEndpoint
// (plain or TLS), whole messages in, text and binary messages out, closed
// exactly once. Built on Boost.Beast with its own io_context on a private
// thread; every member blocks the calling thread until its step is done.
//
// Concurrency: one thread receives at a time (a receive lock); any thread may
// send while another receives, but sends are not serialised here, so callers
// that send from several threads hold their own lock around each send.
// close() may come from any thread, acts once, ends a blocked receive, and
// never waits behind a stuck send: after a grace period it closes the TCP
// connection under it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/connect_target.hpp"
#include "util/result.hpp"

namespace vh::client {

struct WsMessage {
    enum class Kind { Text, Binary, Close };
    Kind kind = Kind::Close;
    std::string text;            // Text
    std::vector<uint8_t> bytes;  // Binary
};

inline constexpr std::string_view kWsUserAgent = "VellHarbor/1.4";
inline constexpr size_t kWsMessageMax = 8u << 20;
inline constexpr std::string_view kErrWsMessageTooBig =
    "WebSocket message exceeded 8 MB safety bound";

struct WsClientSettings {
    std::chrono::milliseconds resolve_timeout{4000};
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds send_timeout{5000};
    // Longest wait for the upgrade answer and, once open, for any data from
    // the host (it answers pings every 0.5 to 0.6 s).
    std::chrono::milliseconds receive_timeout{12000};
    std::chrono::milliseconds close_grace{1000};
    size_t message_max = kWsMessageMax;
    // PEM authorities to trust instead of the system's; empty: the setting
    // VELLHARBOR_CA_FILE when set, else the system's.
    std::string ca_file;
};

class WsClient {
  public:
    // Failures: "WinHttpSendRequest({host}:{port}) failed: {why}" when the
    // name, the TCP connection or TLS fail; "WinHttpWebSocketCompleteUpgrade
    // failed on {host}:{port} (server did not return 101)" when the server
    // answers the upgrade otherwise; "WinHttpReceiveResponse failed: {why}"
    // when no answer comes.
    static Result<std::shared_ptr<WsClient>> connect(const WsEndpoint& endpoint,
                                                     const WsClientSettings& settings = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // One whole message, Close when the host closed (or we did), or
    // "WinHttpWebSocketReceive error {why}" / the 8 MB text.
    Result<WsMessage> recv_message();
    Status send_text(std::string_view text);
    Status send_binary(std::span<const uint8_t> bytes);
    // Sends one close frame (status 1000) the first time; later calls do nothing.
    void close();
    bool closed() const;

    struct Impl;

  private:
    explicit WsClient(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

}  // namespace vh::client
