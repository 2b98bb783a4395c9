#pragma once
// Keeping a hosting host's sealed record in both public stores: one publish
// pass, and the publisher loop that repeats it every 150 s or on request.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "reach/reach_endpoints.hpp"
#include "reach/shortcode_record.hpp"
#include "util/result.hpp"

namespace vh::shortcode {

inline constexpr std::chrono::seconds kRepublishInterval{150};
inline constexpr const char* kPublisherThreadName = "vellharbor-shortcode-pub";
inline constexpr const char* kHostVersion = "2.3.0";
inline constexpr const char* kFallbackHostName = "VellHarbor-PC";

// One pass: seal the record under its code and hand it to the MQTT broker and
// the ntfy service on two threads at once, waiting for both. Either store may
// fail; it is simply tried again next pass. Fails (publishing nothing) with
// "Invalid short VellCode '{}'" or a sealing failure.
Status publish_shortcode_record(const ShortCodeRecord& record, std::string_view normalized_code,
                                std::string_view topic_hash, const StoreEndpoints& stores);
Status publish_shortcode_record(const ShortCodeRecord& record, std::string_view normalized_code,
                                std::string_view topic_hash);

// The host's addresses as the address listing gives them: LAN addresses, and
// VPN labels whose address follows the last "·".
struct HostAddresses {
    std::vector<std::string> lan;
    std::vector<std::string> vpn_labels;
};

// Dotted IPv4 addresses out of VPN labels; a label without one is skipped.
std::vector<std::string> vpn_ips_from_labels(const std::vector<std::string>& labels);

// What the publisher reads from the engine each pass. The readers take the
// engine's own locks, one at a time, only to copy one text.
struct PublisherSources {
    std::shared_ptr<std::atomic<bool>> stop;
    std::shared_ptr<std::atomic<bool>> code_republish;
    std::function<std::string()> tunnel_url;  // telemetry's `internet_url`
    std::function<std::string()> host_code;   // display form
    std::function<HostAddresses()> addresses;
    std::uint16_t http_port = 0;
    std::uint16_t udp_port = 0;
};

// The loop's view of time and of the stores, so tests can run it on a
// simulated clock; the defaults are the real clock and publish_shortcode_record.
struct PublisherHooks {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<std::uint64_t()> unix_now;
    std::function<void(const ShortCodeRecord&, const std::string& normalized,
                       const std::string& topic_hash)>
        publish;
};
PublisherHooks real_publisher_hooks();

ShortCodeRecord build_publish_record(const PublisherSources& sources, const std::string& hostname,
                                     std::uint64_t ts_sec);

// The publisher thread's body: runs until `stop` is set. The first pass runs
// at once; later ones 150 s after the previous pass ended, or within about
// 100 ms of `code_republish` being set (which the pass clears). A pass whose
// code is not a code, or whose topic cannot be computed, publishes nothing.
void run_shortcode_publisher(const PublisherSources& sources, const PublisherHooks& hooks);

// Starts "vellharbor-shortcode-pub" running the loop on the real clock and
// stores; the hosting lifecycle sets `stop` and joins the thread.
Result<std::thread> start_shortcode_publisher(PublisherSources sources);
Result<std::thread> start_shortcode_publisher(PublisherSources sources, StoreEndpoints stores);

}  // namespace vh::shortcode
