#pragma once
// The benchmark's WAN impairment proxy: a UDP relay between the simulated
// player and the loopback host that holds every datagram back by a random
// one-way delay around half the simulated round-trip time and drops datagrams
// other than the session's control packets with the simulated loss rate.
//
// The random decisions come from a xorshift64 generator seeded from the loss
// rate alone, so a scenario draws the same sequence on every run. The relay
// runs on its own thread, "vellharbor-wan-proxy", and never waits on a socket:
// both are non-blocking, each round reads a bounded number of datagrams and
// then sends what is due, and a round without traffic sleeps 250 us.
//
// The deciding parts are pure (seed, step, exemption, delay) and the relay's
// round takes its clock as a parameter, so tests place datagrams at exact
// instants on real loopback sockets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/udp_socket.hpp"
#include "util/result.hpp"

namespace vh::bench_sim {

using ProxyClock = std::function<std::chrono::steady_clock::time_point()>;

inline constexpr uint64_t kWanSeedConstant = 0x9E3779B97F4A7C15ull;
// Reads per round: the player's side, then the host's side. Bounding both
// keeps delivery running at least once per round under a burst.
inline constexpr std::size_t kClientReadsPerRound = 64;
inline constexpr std::size_t kHostReadsPerRound = 128;
inline constexpr std::chrono::microseconds kIdleRoundSleep{250};
// Every datagram the session exchanges fits; a longer one is dropped uncounted.
inline constexpr std::size_t kWanReceiveBufferBytes = 4096;

// The generator's first state: the loss rate's IEEE-754 bits, shifted left by
// 16, XOR the constant above.
uint64_t wan_generator_seed(float loss_pct);

// xorshift64 (13, 7, 17). Each step yields the top 24 bits of the new state as
// a fraction in [0, 1).
struct Xorshift64 {
    uint64_t state = 0;
    float next_unit();
};

// Ping, pong, hello and hello answer (kinds 7, 8, 12, 13 behind the "VH"
// magic) are never dropped: losing them would measure the session's start-up
// and round-trip logic instead of its media path.
bool is_exempt_datagram(std::span<const uint8_t> datagram);

// One way's hold time in whole microseconds for the draw u:
// max(0, (2u - 1) * half_jitter + half_rtt) ms, in 32-bit floats, truncated.
int64_t wan_delay_us(float u, float half_rtt_ms, float half_jitter_ms);

// The decisions for every datagram read, in reading order across both
// directions: one step for the loss test (not for exempt datagrams, not when
// the loss rate is 0 or not a number), one more for the delay of a kept one.
struct ImpairmentModel {
    float loss_pct = 0;
    float half_rtt_ms = 0;
    float half_jitter_ms = 0;
    Xorshift64 generator;

    static ImpairmentModel for_link(float rtt_ms, float jitter_ms, float loss_pct);
    // The hold time of a kept datagram, or none for one dropped as lost.
    std::optional<int64_t> decide(std::span<const uint8_t> datagram);
};

struct DelayedDatagram {
    std::chrono::steady_clock::time_point due;
    uint64_t seq = 0;  // arrival number, 1, 2, 3 ... across both directions
    bool to_host = false;
    std::vector<uint8_t> bytes;
};

// Earliest due time first; equal due times in arrival order.
struct LaterDatagram {
    bool operator()(const DelayedDatagram& a, const DelayedDatagram& b) const {
        if (a.due != b.due) return a.due > b.due;
        return a.seq > b.seq;
    }
};

// The held datagrams as a binary heap: logarithmic insert and removal, and the
// earliest one moved out (not copied) when it leaves.
class DelayQueue {
  public:
    void push(DelayedDatagram datagram);
    // None when empty.
    const DelayedDatagram* earliest() const { return heap_.empty() ? nullptr : &heap_.front(); }
    // Requires a held datagram.
    DelayedDatagram pop();
    std::size_t size() const { return heap_.size(); }
    bool empty() const { return heap_.empty(); }

  private:
    std::vector<DelayedDatagram> heap_;
};

// Counters the benchmark prints.
struct ProxyCounters {
    std::atomic<uint64_t> packets{0};  // datagrams read and counted
    std::atomic<uint64_t> lost{0};     // datagrams dropped as simulated loss
};

// The relay's state; owned by one thread (or by a test that runs rounds).
class WanRelay {
  public:
    // Binds both sockets on 127.0.0.1 (system-chosen ports), tunes their
    // buffers and makes them non-blocking. Fails with "WAN proxy client bind
    // failed: {}", "WAN proxy host bind failed: {}" or "WAN proxy local_addr
    // failed: {}".
    static Result<std::unique_ptr<WanRelay>> open(const platform::UdpAddress& host_addr,
                                                  float rtt_ms, float jitter_ms, float loss_pct);

    // One round: the player's side, the host's side, then delivery of what is
    // due at one reading of `clock`. True when it read or sent anything.
    bool run_round(const ProxyClock& clock);

    platform::UdpAddress listen_addr() const { return listen_addr_; }
    // The host-facing socket's own address (the source the host sees).
    std::optional<platform::UdpAddress> host_side_addr() const {
        return host_side_->local_address();
    }
    std::optional<platform::UdpAddress> client_addr() const { return client_addr_; }
    std::size_t held() const { return queue_.size(); }
    const std::shared_ptr<ProxyCounters>& counters() const { return counters_; }

  private:
    WanRelay() = default;
    // Reads up to `limit` datagrams from one side; true when any was read.
    bool read_side(bool from_client, std::size_t limit, const ProxyClock& clock);
    bool deliver_due(std::chrono::steady_clock::time_point now);

    std::shared_ptr<platform::UdpSocket> client_side_;
    std::shared_ptr<platform::UdpSocket> host_side_;
    platform::UdpAddress host_addr_;
    platform::UdpAddress listen_addr_;
    std::optional<platform::UdpAddress> client_addr_;
    ImpairmentModel model_;
    DelayQueue queue_;
    uint64_t arrivals_ = 0;
    std::vector<uint8_t> buffer_ = std::vector<uint8_t>(kWanReceiveBufferBytes);
    std::shared_ptr<ProxyCounters> counters_ = std::make_shared<ProxyCounters>();
};

// The handle a scenario keeps. Releasing it stops and joins the thread; held
// datagrams are discarded and the sockets closed.
class WanUdpProxy {
  public:
    // "Failed spawning WAN proxy thread: {}" besides the relay's own texts.
    static Result<WanUdpProxy> start(const platform::UdpAddress& host_addr, float rtt_ms,
                                     float jitter_ms, float loss_pct,
                                     ProxyClock clock = std::chrono::steady_clock::now);

    WanUdpProxy(WanUdpProxy&&) noexcept = default;
    WanUdpProxy& operator=(WanUdpProxy&& other) noexcept;
    WanUdpProxy(const WanUdpProxy&) = delete;
    WanUdpProxy& operator=(const WanUdpProxy&) = delete;
    ~WanUdpProxy();

    platform::UdpAddress listen_addr() const { return listen_addr_; }
    // Sets the stop flag and joins the thread; safe to call again.
    void stop_and_join();
    // Final once the thread has been joined.
    uint64_t packets() const { return counters_->packets.load(); }
    uint64_t lost() const { return counters_->lost.load(); }

  private:
    WanUdpProxy() = default;

    platform::UdpAddress listen_addr_;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<ProxyCounters> counters_;
    std::optional<std::thread> thread_;
};

// The relay thread's body: rounds until `stop` is set (looked at before the
// first round too), sleeping 250 us after a round without traffic.
void run_wan_relay(WanRelay& relay, const std::atomic<bool>& stop, const ProxyClock& clock);

}  // namespace vh::bench_sim
