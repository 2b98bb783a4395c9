// How many datagrams a second the impairment proxy relays with no delay and no
// loss: a player socket sends bursts of video-sized datagrams through the
// proxy thread to a host socket, which reads them all back. The proxy must
// stay well above a 1080p60 stream's rate (about 1,500 to 3,000 a second).
#include <benchmark/benchmark.h>

#include <vector>

#include "diag/wan_proxy.hpp"
#include "platform/net_udp_tuning.hpp"

namespace vh::bench_sim {
namespace {

using platform::UdpAddress;
using platform::UdpReceive;
using platform::UdpSocket;

void BM_WanProxyZeroDelay(benchmark::State& state) {
    const auto burst = static_cast<std::size_t>(state.range(0));
    auto host = UdpSocket::bind(UdpAddress::loopback_v4(0));
    auto player = UdpSocket::bind(UdpAddress::loopback_v4(0));
    if (!host || !player) {
        state.SkipWithError("no loopback sockets");
        return;
    }
    platform::tune_udp_socket_buffers((*host)->native());
    (void)(*host)->set_receive_timeout(std::chrono::seconds(2));
    auto proxy = WanUdpProxy::start(*(*host)->local_address(), 0.0f, 0.0f, 0.0f);
    if (!proxy) {
        state.SkipWithError(proxy.error().c_str());
        return;
    }
    // A video data fragment's size: header, fragment header, 1150 bytes, tag.
    std::vector<uint8_t> datagram(16 + 16 + 1150 + 16, 0);
    datagram[0] = 'V';
    datagram[1] = 'H';
    datagram[2] = 1;
    datagram[3] = 1;
    std::vector<uint8_t> buffer(4096);
    uint64_t relayed = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < burst; ++i)
            (void)(*player)->send_to(datagram, proxy->listen_addr());
        for (std::size_t i = 0; i < burst; ++i) {
            if ((*host)->receive(buffer).kind != UdpReceive::Kind::data) {
                state.SkipWithError("a datagram did not arrive within 2 s");
                return;
            }
            ++relayed;
        }
    }
    state.SetItemsProcessed(int64_t(relayed));
    proxy->stop_and_join();
}
BENCHMARK(BM_WanProxyZeroDelay)->Arg(1)->Arg(32)->UseRealTime();

}  // namespace
}  // namespace vh::bench_sim
