#pragma once
// A scripted /ws/stream host on 127.0.0.1 (port chosen by the kernel), plain
// or TLS, built on Beast: it records what each connection sends, lets the
// test send text and binary messages and close, and can misbehave (answer
// the upgrade with another status, stop reading).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vh::testing {

struct WsSeen {
    bool text = false;
    std::string bytes;
    std::chrono::steady_clock::time_point at;
};

struct ScriptedWsOptions {
    std::string bind_address = "127.0.0.1";
    int upgrade_status = 101;   // anything else: a plain HTTP answer with this status
    bool read_messages = true;  // false: never read after the upgrade
    // Held before answering every upgrade but the first, so that what the
    // viewer shows while it reconnects stays up long enough to be seen.
    std::chrono::milliseconds reconnect_upgrade_delay{0};
    std::optional<std::filesystem::path> tls_cert, tls_key;
    // Sent right after the upgrade.
    std::vector<std::string> greeting_texts;
    // Called (on the server's thread) for every text received, with the
    // connection's index; may send through the server.
    std::function<void(size_t connection, const std::string& text)> on_text;
};

class ScriptedWsHost {
  public:
    explicit ScriptedWsHost(ScriptedWsOptions options = {});
    ~ScriptedWsHost();
    ScriptedWsHost(const ScriptedWsHost&) = delete;
    ScriptedWsHost& operator=(const ScriptedWsHost&) = delete;

    uint16_t port() const { return port_; }
    size_t connections() const;
    // Request targets (path and query) of the upgrades, in order.
    std::vector<std::string> targets() const;
    std::vector<std::string> user_agents() const;
    std::vector<WsSeen> received(size_t connection) const;
    std::vector<std::string> texts(size_t connection) const;
    // Close frames received (with their code) on that connection.
    std::vector<int> close_codes(size_t connection) const;
    bool connection_ended(size_t connection) const;

    void send_text(size_t connection, std::string text);
    void send_binary(size_t connection, std::vector<uint8_t> bytes, size_t fragment_bytes = 0);
    void close(size_t connection);
    // Drops the TCP connection without a close frame.
    void drop(size_t connection);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
    uint16_t port_ = 0;
};

}  // namespace vh::testing
