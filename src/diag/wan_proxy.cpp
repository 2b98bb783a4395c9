#include "diag/wan_proxy.hpp"

#include <algorithm>
#include <bit>

#include "platform/net_udp_tuning.hpp"
#include "platform/socket_nonblocking.hpp"
#include "protocol/packet.hpp"
#include "util/thread.hpp"

namespace vh::bench_sim {

using platform::UdpAddress;
using platform::UdpReceive;
using platform::UdpSocket;
using Clock = std::chrono::steady_clock;

uint64_t wan_generator_seed(float loss_pct) {
    const uint64_t bits = std::bit_cast<uint32_t>(loss_pct);
    return (bits << 16) ^ kWanSeedConstant;
}

float Xorshift64::next_unit() {
    uint64_t x = state;
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    state = x;
    return static_cast<float>(x >> 40) / 16777216.0f;
}

bool is_exempt_datagram(std::span<const uint8_t> datagram) {
    if (datagram.size() < 4) return false;
    if (datagram[0] != protocol::kPacketMagic0 || datagram[1] != protocol::kPacketMagic1)
        return false;
    switch (datagram[3]) {
        case 7:
        case 8:
        case 12:
        case 13:
            return true;
        default:
            return false;
    }
}

int64_t wan_delay_us(float u, float half_rtt_ms, float half_jitter_ms) {
    const float delay_ms = std::max(0.0f, (2.0f * u - 1.0f) * half_jitter_ms + half_rtt_ms);
    return static_cast<int64_t>(delay_ms * 1000.0f);
}

ImpairmentModel ImpairmentModel::for_link(float rtt_ms, float jitter_ms, float loss_pct) {
    ImpairmentModel model;
    model.loss_pct = loss_pct;
    model.half_rtt_ms = rtt_ms / 2.0f;
    model.half_jitter_ms = jitter_ms / 2.0f;
    model.generator.state = wan_generator_seed(loss_pct);
    return model;
}

std::optional<int64_t> ImpairmentModel::decide(std::span<const uint8_t> datagram) {
    // A loss rate that is not a number fails this test too: nothing is drawn.
    if (!is_exempt_datagram(datagram) && loss_pct > 0.0f) {
        const float u = generator.next_unit();
        if (loss_pct > u * 100.0f) return std::nullopt;
    }
    return wan_delay_us(generator.next_unit(), half_rtt_ms, half_jitter_ms);
}

void DelayQueue::push(DelayedDatagram datagram) {
    heap_.push_back(std::move(datagram));
    std::push_heap(heap_.begin(), heap_.end(), LaterDatagram{});
}

DelayedDatagram DelayQueue::pop() {
    std::pop_heap(heap_.begin(), heap_.end(), LaterDatagram{});
    DelayedDatagram out = std::move(heap_.back());
    heap_.pop_back();
    return out;
}

Result<std::unique_ptr<WanRelay>> WanRelay::open(const UdpAddress& host_addr, float rtt_ms,
                                                 float jitter_ms, float loss_pct) {
    const UdpAddress any_loopback = UdpAddress::loopback_v4(0);
    auto client_side = UdpSocket::bind(any_loopback);
    if (!client_side) return fail("WAN proxy client bind failed: " + client_side.error());
    auto host_side = UdpSocket::bind(any_loopback);
    if (!host_side) return fail("WAN proxy host bind failed: " + host_side.error());
    for (const auto& socket : {*client_side, *host_side}) {
        // Failures leave the system's default buffers and blocking mode; the
        // relay still works, only less smoothly under a burst.
        platform::tune_udp_socket_buffers(socket->native());
        (void)platform::set_socket_nonblocking(socket->native());
    }
    const auto local = (*client_side)->local_address();
    if (!local) return fail("WAN proxy local_addr failed: the system reported no local address");

    std::unique_ptr<WanRelay> relay(new WanRelay());
    relay->client_side_ = std::move(*client_side);
    relay->host_side_ = std::move(*host_side);
    relay->host_addr_ = host_addr;
    relay->listen_addr_ = *local;
    relay->model_ = ImpairmentModel::for_link(rtt_ms, jitter_ms, loss_pct);
    return relay;
}

bool WanRelay::read_side(bool from_client, std::size_t limit, const ProxyClock& clock) {
    UdpSocket& socket = from_client ? *client_side_ : *host_side_;
    // Until the player has spoken there is nobody to forward the host's
    // datagrams to: they are read and thrown away without counting.
    const bool discard = !from_client && !client_addr_;
    bool any = false;
    for (std::size_t i = 0; i < limit; ++i) {
        const UdpReceive got = socket.receive(buffer_);
        if (got.kind != UdpReceive::Kind::data) break;
        any = true;
        // A datagram longer than the buffer arrives cut; forwarding the cut
        // bytes would corrupt it. It is lost uncounted and, like the receive
        // error it is elsewhere, ends this side's part of the round.
        if (got.bytes > buffer_.size()) break;
        if (discard) continue;
        if (from_client) client_addr_ = got.from;
        counters_->packets.fetch_add(1, std::memory_order_relaxed);
        const std::span<const uint8_t> bytes(buffer_.data(), got.bytes);
        const auto delay = model_.decide(bytes);
        if (!delay) {
            counters_->lost.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        DelayedDatagram held;
        held.due = clock() + std::chrono::microseconds(*delay);
        held.seq = ++arrivals_;
        held.to_host = from_client;
        held.bytes.assign(bytes.begin(), bytes.end());
        queue_.push(std::move(held));
    }
    return any;
}

bool WanRelay::deliver_due(Clock::time_point now) {
    bool any = false;
    while (const DelayedDatagram* next = queue_.earliest()) {
        if (next->due > now) break;
        const DelayedDatagram out = queue_.pop();
        any = true;
        // Replies go to the player's latest source address; send errors
        // (a full buffer, a closed port) lose the datagram, as a network would.
        if (out.to_host) {
            (void)host_side_->send_to(out.bytes, host_addr_);
        } else if (client_addr_) {
            (void)client_side_->send_to(out.bytes, *client_addr_);
        }
    }
    return any;
}

bool WanRelay::run_round(const ProxyClock& clock) {
    const bool read_client = read_side(true, kClientReadsPerRound, clock);
    const bool read_host = read_side(false, kHostReadsPerRound, clock);
    const bool delivered = deliver_due(clock());
    return read_client || read_host || delivered;
}

void run_wan_relay(WanRelay& relay, const std::atomic<bool>& stop, const ProxyClock& clock) {
    while (!stop.load(std::memory_order_acquire)) {
        if (!relay.run_round(clock)) std::this_thread::sleep_for(kIdleRoundSleep);
    }
}

Result<WanUdpProxy> WanUdpProxy::start(const UdpAddress& host_addr, float rtt_ms, float jitter_ms,
                                       float loss_pct, ProxyClock clock) {
    auto relay = WanRelay::open(host_addr, rtt_ms, jitter_ms, loss_pct);
    if (!relay) return std::move(relay).take_error();
    WanUdpProxy proxy;
    proxy.listen_addr_ = (*relay)->listen_addr();
    proxy.counters_ = (*relay)->counters();
    // The thread owns the relay: its sockets close and its held datagrams go
    // when the thread returns.
    std::shared_ptr<WanRelay> owned(std::move(*relay));
    auto thread = try_spawn_named_thread(
        "vellharbor-wan-proxy", [owned, stop = proxy.stop_, clock = std::move(clock)]() mutable {
            run_wan_relay(*owned, *stop, clock);
            owned.reset();
        });
    if (!thread) return fail("Failed spawning WAN proxy thread: " + thread.error());
    proxy.thread_ = std::move(*thread);
    return proxy;
}

WanUdpProxy& WanUdpProxy::operator=(WanUdpProxy&& other) noexcept {
    if (this != &other) {
        stop_and_join();
        listen_addr_ = other.listen_addr_;
        stop_ = std::move(other.stop_);
        counters_ = std::move(other.counters_);
        thread_ = std::move(other.thread_);
        other.thread_.reset();
    }
    return *this;
}

WanUdpProxy::~WanUdpProxy() {
    stop_and_join();
}

void WanUdpProxy::stop_and_join() {
    if (stop_) stop_->exchange(true, std::memory_order_acq_rel);
    if (thread_) {
        if (thread_->joinable()) thread_->join();
        thread_.reset();
    }
}

}  // namespace vh::bench_sim
