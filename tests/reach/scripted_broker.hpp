#pragma once
// A loopback TCP server that plays one scripted MQTT conversation per
// connection, for broker behaviour that a real broker will not show on demand
// (refusals, packets split across reads).

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace vh::test {

class BrokerConnection {
  public:
    explicit BrokerConnection(int fd) : fd_(fd) {}
    // One whole MQTT packet from the client, or nothing when it went away.
    std::optional<std::vector<std::uint8_t>> read_packet();
    void send(const std::vector<std::uint8_t>& bytes);

  private:
    bool read_exact(std::uint8_t* out, std::size_t n);
    int fd_;
};

class ScriptedBroker {
  public:
    using Script = std::function<void(BrokerConnection&)>;
    explicit ScriptedBroker(Script script);
    ~ScriptedBroker();
    bool started() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    int connections() const { return connections_.load(); }

  private:
    Script script_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace vh::test
