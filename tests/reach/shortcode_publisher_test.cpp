// The publisher loop on a simulated clock, the record it builds, and the real
// thread against mosquitto.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "reach/crypto_failure.hpp"
#include "reach/mosquitto_broker.hpp"
#include "reach/mqtt_client.hpp"
#include "reach/record_cipher.hpp"
#include "reach/record_seal.hpp"
#include "reach/shortcode_publish.hpp"

namespace vh::shortcode {
namespace {

using namespace std::chrono;
using Clock = steady_clock;

struct SimulatedLoop {
    PublisherSources sources;
    PublisherHooks hooks;
    Clock::time_point t0 = Clock::time_point{} + hours(1000);
    Clock::time_point now = t0;
    std::vector<milliseconds> passes;  // simulated time of each pass start
    std::vector<ShortCodeRecord> records;
    std::function<void(milliseconds)> at_sleep;  // events placed on the timeline

    SimulatedLoop() {
        sources.stop = std::make_shared<std::atomic<bool>>(false);
        sources.code_republish = std::make_shared<std::atomic<bool>>(false);
        sources.host_code = [] { return std::string("AB12-CD34"); };
        sources.tunnel_url = [] { return std::string(); };
        sources.http_port = 9790;
        sources.udp_port = 9792;
        hooks.now = [this] { return now; };
        hooks.unix_now = [this] { return std::uint64_t(duration_cast<seconds>(now - t0).count()); };
        hooks.sleep = [this](milliseconds d) {
            now += d;
            if (at_sleep) at_sleep(elapsed());
        };
        hooks.publish = [this](const ShortCodeRecord& r, const std::string& code,
                               const std::string& hash) {
            EXPECT_EQ(code, "AB12CD34");
            EXPECT_EQ(hash, topic_hash_for_code("AB12CD34").value());
            passes.push_back(elapsed());
            records.push_back(r);
            now += seconds(2);  // a pass takes time; the interval counts from its end
        };
    }
    milliseconds elapsed() const { return duration_cast<milliseconds>(now - t0); }
    void run() { run_shortcode_publisher(sources, hooks); }
};

TEST(ShortcodePublisher, FirstPassAtOnceThenEvery150sAfterTheLastEndAndOnRequest) {
    SimulatedLoop loop;
    loop.at_sleep = [&](milliseconds t) {
        if (t == milliseconds(30'000)) loop.sources.code_republish->store(true);
        if (t >= milliseconds(400'000)) loop.sources.stop->store(true);
    };
    loop.run();
    ASSERT_EQ(loop.passes.size(), 4u);
    EXPECT_EQ(loop.passes[0], milliseconds(0));
    // A request set during a sleep step is acted on when that step ends.
    EXPECT_EQ(loop.passes[1], milliseconds(30'000));
    EXPECT_EQ(loop.passes[2], loop.passes[1] + seconds(2) + seconds(150));
    EXPECT_EQ(loop.passes[3], loop.passes[2] + seconds(2) + seconds(150));
    EXPECT_FALSE(loop.sources.code_republish->load());
}

TEST(ShortcodePublisher, StopBeforeStartMeansNoPass) {
    SimulatedLoop loop;
    loop.sources.stop->store(true);
    loop.run();
    EXPECT_TRUE(loop.passes.empty());
}

TEST(ShortcodePublisher, StopEndsTheSleepWithin100ms) {
    SimulatedLoop loop;
    loop.at_sleep = [&](milliseconds t) {
        if (t == milliseconds(10'000)) loop.sources.stop->store(true);
    };
    loop.run();
    EXPECT_EQ(loop.passes.size(), 1u);
    EXPECT_EQ(loop.elapsed(), milliseconds(10'000));
}

TEST(ShortcodePublisher, RecordIsBuiltFromTheSourcesEachPass) {
    SimulatedLoop loop;
    std::string tunnel;
    loop.sources.tunnel_url = [&] { return tunnel; };
    loop.sources.addresses = [] {
        return HostAddresses{{"192.168.1.5", "10.0.0.2"},
                             {"Tailscale · 100.64.0.7", "ZeroTier·10.147.17.5 ", "WireGuard",
                              "x · 1.2.3.256", "10.8.0.1", "y · 0001.2.3.4"}};
    };
    loop.at_sleep = [&](milliseconds t) {
        if (t == milliseconds(5'000)) {
            tunnel = "https://a-b.trycloudflare.com";
            loop.sources.code_republish->store(true);
        }
        if (t >= milliseconds(6'000)) loop.sources.stop->store(true);
    };
    loop.run();
    ASSERT_EQ(loop.records.size(), 2u);
    const ShortCodeRecord& r = loop.records[1];
    EXPECT_EQ(r.v, 1);
    EXPECT_EQ(r.code, "AB12-CD34");
    EXPECT_EQ(loop.records[0].tunnel_url, "");
    EXPECT_EQ(r.tunnel_url, "https://a-b.trycloudflare.com");
    EXPECT_EQ(r.lan_ips, (std::vector<std::string>{"192.168.1.5", "10.0.0.2"}));
    EXPECT_EQ(r.vpn_ips, (std::vector<std::string>{"100.64.0.7", "10.147.17.5", "10.8.0.1"}));
    EXPECT_EQ(r.http_port, 9790);
    EXPECT_EQ(r.udp_port, 9792);
    EXPECT_EQ(r.version, "2.3.0");
    EXPECT_FALSE(r.hostname.empty());
    EXPECT_EQ(r.ts_sec, loop.records[0].ts_sec + 5);
}

TEST(ShortcodePublisher, CodeThatDoesNotNormalisePublishesNothing) {
    SimulatedLoop loop;
    loop.sources.host_code = [] { return std::string("broken"); };
    loop.at_sleep = [&](milliseconds t) {
        if (t >= milliseconds(1'000)) loop.sources.stop->store(true);
    };
    loop.run();
    EXPECT_TRUE(loop.passes.empty());
}

TEST(ShortcodePublisher, PassWithoutATopicPublishesNothing) {
    SimulatedLoop loop;
    loop.at_sleep = [&](milliseconds t) {
        if (t >= milliseconds(1'000)) loop.sources.stop->store(true);
    };
    test::DigestsUnavailable broken;
    loop.run();
    EXPECT_TRUE(loop.passes.empty());
}

TEST(ShortcodePublisher, RealThreadPublishesAndRepublishesOnRequest) {
    if (!test::MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << "mosquitto did not start";
    const MqttBroker where{"127.0.0.1", broker.port()};
    const std::string topic = "vh21/" + topic_hash_for_code("AB12CD34").value();

    auto tunnel = std::make_shared<std::string>();
    auto tunnel_lock = std::make_shared<std::mutex>();
    PublisherSources sources;
    sources.stop = std::make_shared<std::atomic<bool>>(false);
    sources.code_republish = std::make_shared<std::atomic<bool>>(false);
    sources.host_code = [] { return std::string("AB12-CD34"); };
    sources.tunnel_url = [tunnel, tunnel_lock] {
        std::lock_guard lock(*tunnel_lock);
        return *tunnel;
    };
    sources.http_port = 9790;
    // ntfy is unreachable here: a store that fails must not hold up the other.
    auto thread = start_shortcode_publisher(
        sources,
        StoreEndpoints{where, NtfyService{false, "127.0.0.1", test::free_loopback_port(), {}}});
    ASSERT_TRUE(thread);

    const auto wait_for = [&](const std::string& url) {
        for (int i = 0; i < 100; ++i) {
            auto got = mqtt_fetch_retained(where, topic, steady_clock::now() + milliseconds(300),
                                           milliseconds(1000));
            if (got) {
                auto r = decrypt_shortcode_record("AB12CD34", *got);
                if (r && r->tunnel_url == url) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(wait_for(""));
    {
        std::lock_guard lock(*tunnel_lock);
        *tunnel = "https://now-ready.trycloudflare.com";
    }
    sources.code_republish->store(true);
    EXPECT_TRUE(wait_for("https://now-ready.trycloudflare.com"));  // long before 150 s
    sources.stop->store(true);
    thread->join();
}

}  // namespace
}  // namespace vh::shortcode
