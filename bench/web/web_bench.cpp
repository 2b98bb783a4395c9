// Per-call cost of what every control-API request and every status poll pays.

#include <benchmark/benchmark.h>

#include "bench_state.hpp"
#include "web/admin_access.hpp"
#include "web/status_routes.hpp"

namespace {

using namespace vh::web_server;

// The headers a browser sends with the page's status poll.
boost::beast::http::fields browser_headers() {
    boost::beast::http::fields f;
    f.insert("Host", "127.0.0.1:9790");
    f.insert("Connection", "keep-alive");
    f.insert("User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0");
    f.insert("Accept", "*/*");
    f.insert("Referer", "http://127.0.0.1:9790/");
    f.insert("Accept-Encoding", "gzip, deflate, br");
    f.insert("Accept-Language", "vi-VN,vi;q=0.9,en;q=0.8");
    return f;
}

void BM_LocalAdminRequest(benchmark::State& s) {
    const auto headers = browser_headers();
    const tcp::endpoint peer(boost::asio::ip::make_address("127.0.0.1"), 51000);
    for (auto _ : s) benchmark::DoNotOptimize(is_local_admin_request(headers, peer));
}
BENCHMARK(BM_LocalAdminRequest);

void BM_LocalAdminRequestWithOrigin(benchmark::State& s) {
    auto headers = browser_headers();
    headers.insert("Origin", "http://127.0.0.1:9790");
    const tcp::endpoint peer(boost::asio::ip::make_address("127.0.0.1"), 51000);
    for (auto _ : s) benchmark::DoNotOptimize(is_local_admin_request(headers, peer));
}
BENCHMARK(BM_LocalAdminRequestWithOrigin);

// The whole status reply: shared-folder listing, preference file, cached
// displays, the four copies and the writing.
void BM_StatusBuild(benchmark::State& s) {
    bench::BenchState b;
    b.state->get_displays_cached();  // fill the cache as the page's first poll does
    std::size_t bytes = 0;
    for (auto _ : s) {
        const std::string body = status_json(*b.state);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    s.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_StatusBuild)->Unit(benchmark::kMicrosecond);

void BM_GuestInfoBuild(benchmark::State& s) {
    bench::BenchState b;
    b.state->get_displays_cached();
    for (auto _ : s) benchmark::DoNotOptimize(guest_info_json(*b.state));
}
BENCHMARK(BM_GuestInfoBuild)->Unit(benchmark::kMicrosecond);

}  // namespace
