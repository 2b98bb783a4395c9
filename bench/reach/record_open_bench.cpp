// Opening sealed records (a resolver opens every line of an ntfy poll) and
// scanning broker bytes for a record.

#include <benchmark/benchmark.h>

#include "reach/mqtt_packets.hpp"
#include "reach/ntfy_store.hpp"
#include "reach/record_seal.hpp"
#include "reach/shortcode_codes.hpp"

namespace {

using namespace vh::shortcode;

ShortCodeRecord sample() {
    ShortCodeRecord r;
    r.code = "AB12-CD34";
    r.tunnel_url = "https://quiet-river-1234.trycloudflare.com";
    r.lan_ips = {"192.168.1.20", "10.0.0.5"};
    r.vpn_ips = {"100.64.0.7"};
    r.http_port = 9790;
    r.udp_port = 9792;
    r.hostname = "STREAM-PC";
    r.version = "2.3.0";
    r.ts_sec = now_unix_secs();
    return r;
}

void BM_OpenRecord(benchmark::State& state) {
    const std::string sealed = *seal_shortcode_record(sample(), "AB12CD34");
    for (auto _ : state) benchmark::DoNotOptimize(decrypt_shortcode_record("ab12-cd34", sealed));
}
BENCHMARK(BM_OpenRecord);

void BM_RefuseForeignRecord(benchmark::State& state) {
    const std::string sealed = *seal_shortcode_record(sample(), "AB12CD34");
    for (auto _ : state) benchmark::DoNotOptimize(decrypt_shortcode_record("ZZ99ZZ99", sealed));
}
BENCHMARK(BM_RefuseForeignRecord);

// A poll body of N lines, most of them records of other hosts' codes.
void BM_NtfyPollBody(benchmark::State& state) {
    std::string body;
    ShortCodeRecord foreign = sample();
    foreign.code = "ZZ99-ZZ99";
    for (int i = 0; i < state.range(0); ++i)
        body += *seal_shortcode_record(i % 10 == 0 ? sample() : foreign,
                                       i % 10 == 0 ? "AB12CD34" : "ZZ99ZZ99") +
                "\n";
    for (auto _ : state) benchmark::DoNotOptimize(best_record_in_ntfy_body("AB12CD34", body));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_NtfyPollBody)->Arg(100)->Arg(1000);

void BM_ScanBrokerBytes(benchmark::State& state) {
    std::vector<std::uint8_t> stream = {0x90, 0x03, 0x00, 0x01, 0x00};
    const auto publish = mqtt_publish_retained_packet("vh21/0123456789abcdef",
                                                      *seal_shortcode_record(sample(), "AB12CD34"));
    stream.insert(stream.end(), publish.begin(), publish.end());
    for (auto _ : state) benchmark::DoNotOptimize(extract_mqtt_publish_payload(stream));
}
BENCHMARK(BM_ScanBrokerBytes);

}  // namespace
