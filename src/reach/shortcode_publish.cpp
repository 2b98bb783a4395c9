#include "reach/shortcode_publish.hpp"

#include <system_error>
#include <thread>

#include "reach/mqtt_client.hpp"
#include "reach/ntfy_store.hpp"
#include "reach/record_cipher.hpp"
#include "reach/record_seal.hpp"
#include "reach/shortcode_codes.hpp"
#include "util/dotted_ipv4.hpp"
#include "util/paths.hpp"
#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace vh::shortcode {
namespace {

using namespace std::chrono;

}  // namespace

Status publish_shortcode_record(const ShortCodeRecord& record, std::string_view normalized_code,
                                std::string_view topic_hash, const StoreEndpoints& stores) {
    const auto code = normalize_short_vellcode(record.code);
    if (!code) return fail("Invalid short VellCode '" + record.code + "'");
    // Sealed under the record's own code, which is what readers will type;
    // the caller's copy of it only names the topic.
    (void)normalized_code;
    auto sealed = seal_shortcode_record(record, *code);
    if (!sealed) return std::move(sealed).take_error();

    const std::string topic = "vh21/" + std::string(topic_hash);
    const std::string hash(topic_hash);
    // Failures of either store are dropped: the next pass tries again.
    const auto to_mqtt = [&] {
        try {
            (void)mqtt_publish_retained(stores.broker, topic, *sealed);
        } catch (...) {
        }
    };
    const auto to_ntfy = [&] {
        try {
            (void)ntfy_publish(stores.ntfy, hash, *sealed);
        } catch (...) {
        }
    };
    // The stores are slow and independent, so they are asked in parallel; if
    // the system refuses a thread, that store is asked here instead.
    const auto start = [](const auto& work) {
        try {
            return std::thread(work);
        } catch (const std::system_error&) {
            work();
            return std::thread();
        }
    };
    std::thread mqtt = start(to_mqtt);
    std::thread ntfy = start(to_ntfy);
    if (mqtt.joinable()) mqtt.join();
    if (ntfy.joinable()) ntfy.join();
    return ok();
}

Status publish_shortcode_record(const ShortCodeRecord& record, std::string_view normalized_code,
                                std::string_view topic_hash) {
    return publish_shortcode_record(record, normalized_code, topic_hash,
                                    configured_store_endpoints());
}

std::vector<std::string> vpn_ips_from_labels(const std::vector<std::string>& labels) {
    static constexpr std::string_view kDot = "\u00b7";
    std::vector<std::string> out;
    for (const std::string& label : labels) {
        const auto dot = label.rfind(kDot);
        const std::string_view tail = dot == std::string::npos
                                          ? std::string_view(label)
                                          : std::string_view(label).substr(dot + kDot.size());
        const std::string ip(trim_white_space(tail));
        if (is_dotted_ipv4(ip)) out.push_back(ip);
    }
    return out;
}

ShortCodeRecord build_publish_record(const PublisherSources& sources, const std::string& hostname,
                                     std::uint64_t ts_sec) {
    ShortCodeRecord r;
    const HostAddresses addresses = sources.addresses ? sources.addresses() : HostAddresses{};
    r.v = 1;
    r.lan_ips = addresses.lan;
    r.vpn_ips = vpn_ips_from_labels(addresses.vpn_labels);
    r.tunnel_url = sources.tunnel_url ? sources.tunnel_url() : std::string();
    r.code = sources.host_code ? sources.host_code() : std::string();
    r.http_port = sources.http_port;
    r.udp_port = sources.udp_port;
    r.hostname = hostname;
    r.version = kHostVersion;
    r.ts_sec = ts_sec;
    return r;
}

PublisherHooks real_publisher_hooks() {
    PublisherHooks hooks;
    hooks.now = [] { return steady_clock::now(); };
    hooks.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
    hooks.unix_now = [] { return now_unix_secs(); };
    hooks.publish = [](const ShortCodeRecord& record, const std::string& normalized,
                       const std::string& hash) {
        (void)publish_shortcode_record(record, normalized, hash);
    };
    return hooks;
}

Result<std::thread> start_shortcode_publisher(PublisherSources sources) {
    return start_shortcode_publisher(std::move(sources), configured_store_endpoints());
}

Result<std::thread> start_shortcode_publisher(PublisherSources sources, StoreEndpoints stores) {
    PublisherHooks hooks = real_publisher_hooks();
    hooks.publish = [stores = std::move(stores)](const ShortCodeRecord& record,
                                                 const std::string& normalized,
                                                 const std::string& hash) {
        (void)publish_shortcode_record(record, normalized, hash, stores);
    };
    return try_spawn_named_thread(kPublisherThreadName,
                                  [sources = std::move(sources), hooks = std::move(hooks)] {
                                      run_shortcode_publisher(sources, hooks);
                                  });
}

void run_shortcode_publisher(const PublisherSources& sources, const PublisherHooks& hooks) {
    const std::string hostname = paths::computer_name().value_or(kFallbackHostName);
    const auto stopped = [&] { return sources.stop && sources.stop->load(); };
    const auto kicked = [&] { return sources.code_republish && sources.code_republish->load(); };

    bool passed = false;
    steady_clock::time_point last_pass_end{};
    while (!stopped()) {
        const bool kick = sources.code_republish && sources.code_republish->exchange(false);
        if (kick || !passed || hooks.now() - last_pass_end >= kRepublishInterval) {
            const ShortCodeRecord record =
                build_publish_record(sources, hostname, hooks.unix_now());
            // A pass that cannot name the topic publishes nothing, as one whose
            // sealing fails; the next pass tries again.
            if (const auto code = normalize_short_vellcode(record.code)) {
                if (const auto topic = topic_hash_for_code(*code))
                    hooks.publish(record, *code, *topic);
            }
            passed = true;
            last_pass_end = hooks.now();
        }
        for (int step = 0; step < 4 && !stopped() && !kicked(); ++step) {
            hooks.sleep(milliseconds(100));
        }
    }
}

}  // namespace vh::shortcode
