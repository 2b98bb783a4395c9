// Publishing to and resolving from both stores: mosquitto or a scripted broker
// for MQTT, an HTTPS ntfy stand-in trusted through the CA setting.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "reach/crypto_failure.hpp"
#include "reach/loopback_http_server.hpp"
#include "reach/mosquitto_broker.hpp"
#include "reach/mqtt_client.hpp"
#include "reach/mqtt_packets.hpp"
#include "reach/ntfy_store.hpp"
#include "reach/record_cipher.hpp"
#include "reach/record_seal.hpp"
#include "reach/scripted_broker.hpp"
#include "reach/shortcode_codes.hpp"
#include "reach/shortcode_publish.hpp"
#include "reach/shortcode_resolve.hpp"
#include "reach/temp_dir.hpp"
#include "reach/test_pki.hpp"

namespace vh::shortcode {
namespace {

using namespace std::chrono;

constexpr const char* kCode = "AB12CD34";
const std::string kHash = topic_hash_for_code(kCode).value();

ShortCodeRecord record(std::uint64_t ts, std::string tunnel, std::string hostname = "host") {
    ShortCodeRecord r;
    r.code = "AB12-CD34";
    r.tunnel_url = std::move(tunnel);
    r.lan_ips = {"192.168.1.9"};
    r.http_port = 9790;
    r.udp_port = 9792;
    r.hostname = std::move(hostname);
    r.version = "2.3.0";
    r.ts_sec = ts;
    return r;
}

std::string sealed(const ShortCodeRecord& r) {
    return *seal_shortcode_record(r, kCode);
}

// An ntfy service as far as the program relies on it: POST appends a message
// to a topic, GET .../raw?poll=1&since=12h returns the messages one per line.
class NtfyStandIn {
  public:
    explicit NtfyStandIn(const test::TestPki& pki)
        : files_{pki.server_cert, pki.server_key},
          server_([this](const test::SeenRequest& q) { return answer(q); }, &files_) {}

    NtfyService service() const { return NtfyService{true, "127.0.0.1", server_.port(), {}}; }
    bool started() const { return server_.started(); }
    void add(const std::string& topic_path, const std::string& line) {
        std::lock_guard lock(mutex_);
        topics_[topic_path] += line + "\n";
    }
    // Poll answers run this first.
    void set_before_poll(std::function<void()> hook) {
        std::lock_guard lock(mutex_);
        before_poll_ = std::move(hook);
    }
    std::atomic<int> poll_status{200};
    std::vector<test::SeenRequest> requests() const { return server_.requests(); }

  private:
    test::Reply answer(const test::SeenRequest& q) {
        test::Reply reply;
        if (q.method == "POST") {
            add(q.target, q.body);
            reply.body = R"({"id":"x","event":"message"})";
            return reply;
        }
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            hook = before_poll_;
        }
        if (hook) hook();
        const std::string suffix = "/raw?poll=1&since=12h";
        reply.status = poll_status;
        if (q.target.size() > suffix.size() &&
            q.target.compare(q.target.size() - suffix.size(), suffix.size(), suffix) == 0) {
            std::lock_guard lock(mutex_);
            reply.body = topics_[q.target.substr(0, q.target.size() - suffix.size())];
        }
        return reply;
    }

    test::TlsFiles files_;
    std::mutex mutex_;
    std::function<void()> before_poll_;
    std::map<std::string, std::string> topics_;
    test::LoopbackHttpServer server_;
};

// A broker that delivers one retained payload and says when it has.
struct DeliveringBroker {
    explicit DeliveringBroker(std::string payload)
        : broker([this, payload](test::BrokerConnection& c) {
              if (!c.read_packet()) return;
              c.send({0x20, 0x02, 0x00, 0x00});
              if (!c.read_packet()) return;
              std::vector<std::uint8_t> out = {0x90, 0x03, 0x00, 0x01, 0x00};
              const auto publish = mqtt_publish_retained_packet("vh21/" + kHash, payload);
              out.insert(out.end(), publish.begin(), publish.end());
              c.send(out);
              delivered = true;
              (void)c.read_packet();  // until DISCONNECT or hang-up
          }) {}
    void wait_delivered() const {
        for (int i = 0; i < 2000 && !delivered; ++i) std::this_thread::sleep_for(milliseconds(5));
    }
    std::atomic<bool> delivered{false};
    test::ScriptedBroker broker;
};

class ShortcodeStores : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::make_test_pki(dir.path(), pki));
        // The ntfy stand-in is trusted through the setting, as a private
        // deployment would be; its certificate is signed by the test CA only.
        setenv("VELLHARBOR_CA_FILE", pki.ca_cert.c_str(), 1);
        ntfy = std::make_unique<NtfyStandIn>(pki);
        ASSERT_TRUE(ntfy->started());
    }
    void TearDown() override {
        // The stand-in's answers may still be waiting on the broker or the
        // release flag: let them go and finish before those are destroyed.
        release = true;
        ntfy.reset();
        mqtt.reset();
        unsetenv("VELLHARBOR_CA_FILE");
    }
    void hold_polls_until_released() {
        ntfy->set_before_poll([this] {
            while (!release) std::this_thread::sleep_for(milliseconds(5));
        });
    }
    void hold_polls_until_delivered() {
        ntfy->set_before_poll([this] { mqtt->wait_delivered(); });
    }
    StoreEndpoints stores(std::uint16_t mqtt_port) const {
        return StoreEndpoints{MqttBroker{"127.0.0.1", mqtt_port}, ntfy->service()};
    }
    void retain_on(std::uint16_t mqtt_port, const ShortCodeRecord& r) {
        ASSERT_TRUE(
            mqtt_publish_retained(MqttBroker{"127.0.0.1", mqtt_port}, "vh21/" + kHash, sealed(r)));
    }

    test::TempDir dir;
    test::TestPki pki;
    std::unique_ptr<NtfyStandIn> ntfy;
    std::unique_ptr<DeliveringBroker> mqtt;
    std::atomic<bool> release{false};
};

TEST_F(ShortcodeStores, PublishPassReachesBothStoresAndResolvesBack) {
    if (!test::MosquittoBroker::installed()) GTEST_SKIP() << "mosquitto is not installed";
    test::MosquittoBroker broker;
    ASSERT_TRUE(broker.started()) << "mosquitto did not start";
    const auto now = now_unix_secs();
    const ShortCodeRecord r = record(now, "");
    ASSERT_TRUE(publish_shortcode_record(r, kCode, kHash, stores(broker.port())));

    const auto posts = ntfy->requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    EXPECT_EQ(posts[0].target, "/vh21_" + kHash);
    EXPECT_EQ(posts[0].header("Title"), "vh");
    EXPECT_EQ(posts[0].header("Content-Type"), "text/plain");
    EXPECT_EQ(decrypt_shortcode_record(kCode, posts[0].body), r);

    auto retained = mqtt_fetch_retained(MqttBroker{"127.0.0.1", broker.port()}, "vh21/" + kHash,
                                        steady_clock::now() + seconds(5), milliseconds(2200));
    ASSERT_TRUE(retained) << retained.error();
    EXPECT_EQ(decrypt_shortcode_record(kCode, *retained), r);

    auto resolved = resolve_shortcode_record(" ab12-cd34 ", 5, stores(broker.port()));
    ASSERT_TRUE(resolved) << resolved.error();
    EXPECT_EQ(*resolved, r);
}

TEST_F(ShortcodeStores, InvalidCodePublishesNothing) {
    ShortCodeRecord r = record(now_unix_secs(), "");
    r.code = "not.a.code";
    const auto result =
        publish_shortcode_record(r, kCode, kHash, stores(test::free_loopback_port()));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Invalid short VellCode 'not.a.code'");
    EXPECT_TRUE(ntfy->requests().empty());
}

TEST_F(ShortcodeStores, NewerNtfyRecordWithTunnelWinsOverBrokerRecordWithout) {
    const auto now = now_unix_secs();
    mqtt = std::make_unique<DeliveringBroker>(sealed(record(now - 10, "")));
    ASSERT_TRUE(mqtt->broker.started());
    ntfy->add("/vh21_" + kHash, sealed(record(now, "https://a-b.trycloudflare.com")));
    hold_polls_until_delivered();
    auto got = resolve_shortcode_record(kCode, 5, stores(mqtt->broker.port()));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->tunnel_url, "https://a-b.trycloudflare.com");
}

TEST_F(ShortcodeStores, EqualTimesPreferTheRecordWithTunnel) {
    const auto now = now_unix_secs();
    mqtt = std::make_unique<DeliveringBroker>(sealed(record(now, "")));
    ASSERT_TRUE(mqtt->broker.started());
    ntfy->add("/vh21_" + kHash, sealed(record(now, "https://c-d.trycloudflare.com")));
    hold_polls_until_delivered();
    auto got = resolve_shortcode_record(kCode, 5, stores(mqtt->broker.port()));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->tunnel_url, "https://c-d.trycloudflare.com");
}

TEST_F(ShortcodeStores, OlderSecondRecordIsNotTakenForItsTunnel) {
    const auto now = now_unix_secs();
    mqtt = std::make_unique<DeliveringBroker>(sealed(record(now, "")));
    ASSERT_TRUE(mqtt->broker.started());
    ntfy->add("/vh21_" + kHash, sealed(record(now - 50, "https://old-one.trycloudflare.com")));
    hold_polls_until_delivered();
    auto got = resolve_shortcode_record(kCode, 5, stores(mqtt->broker.port()));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->tunnel_url, "");
    EXPECT_EQ(got->ts_sec, now);
}

TEST_F(ShortcodeStores, FirstRecordWithTunnelIsReturnedAtOnce) {
    const auto now = now_unix_secs();
    mqtt = std::make_unique<DeliveringBroker>(
        sealed(record(now - 100, "https://first-one.trycloudflare.com")));
    ASSERT_TRUE(mqtt->broker.started());
    ntfy->add("/vh21_" + kHash, sealed(record(now, "https://newer-one.trycloudflare.com")));
    hold_polls_until_released();
    auto got = resolve_shortcode_record(kCode, 5, stores(mqtt->broker.port()));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->tunnel_url, "https://first-one.trycloudflare.com");
}

TEST_F(ShortcodeStores, RecordAfterTheGraceIsNotWaitedFor) {
    const auto now = now_unix_secs();
    mqtt = std::make_unique<DeliveringBroker>(sealed(record(now - 5, "")));
    ASSERT_TRUE(mqtt->broker.started());
    ntfy->add("/vh21_" + kHash, sealed(record(now, "https://late-one.trycloudflare.com")));
    hold_polls_until_released();
    auto got = resolve_shortcode_record(kCode, 5, stores(mqtt->broker.port()));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->tunnel_url, "");
    EXPECT_EQ(got->ts_sec, now - 5);
}

TEST_F(ShortcodeStores, StaleAndForeignRecordsCountAsNone) {
    const auto now = now_unix_secs();
    mqtt = std::make_unique<DeliveringBroker>(
        sealed(record(now - 43'201, "https://stale-one.trycloudflare.com")));
    ASSERT_TRUE(mqtt->broker.started());
    ntfy->add("/vh21_" + kHash, *seal_shortcode_record(record(now, "https://x-y.z"), "ZZ99ZZ99"));
    ntfy->add("/vh21_" + kHash, sealed(record(now - 60, "")));
    auto got = resolve_shortcode_record(kCode, 5, stores(mqtt->broker.port()));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->ts_sec, now - 60);
}

TEST_F(ShortcodeStores, NothingAnsweringFailsOnceBothWorkersGaveUp) {
    ntfy->poll_status = 404;
    const auto began = steady_clock::now();
    auto got = resolve_shortcode_record("ab12-cd34", 60, stores(test::free_loopback_port()));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "Không tìm thấy máy chủ với mã VellCode AB12-CD34 (kiểm tra máy chủ đã bật Chia Sẻ "
              "chưa)");
    EXPECT_LT(steady_clock::now() - began, seconds(30));  // did not sit out the 60 s

    auto poll = ntfy_poll_best(ntfy->service(), kCode, kHash, 3000);
    ASSERT_FALSE(poll);
    EXPECT_EQ(poll.error(), "ntfy poll HTTP 404");
}

TEST_F(ShortcodeStores, NtfyCertificateMustBeTrusted) {
    unsetenv("VELLHARBOR_CA_FILE");
    auto poll = ntfy_poll_best(ntfy->service(), kCode, kHash, 3000);
    ASSERT_FALSE(poll);
    EXPECT_EQ(poll.error().rfind("WinHTTP GET 127.0.0.1:", 0), 0u) << poll.error();
}

TEST(ShortcodeResolve, TextThatIsNotACodeFailsAtOnce) {
    auto got = resolve_shortcode_record("host.example:9790", 5,
                                        StoreEndpoints{MqttBroker{"127.0.0.1", 1}, {}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "Mã VellCode 'host.example:9790' không đúng định dạng 8 ký tự chữ+số");
}

TEST(ShortcodeResolve, FailedDigestFailsAtOnce) {
    test::DigestsUnavailable broken;
    auto got = resolve_shortcode_record(kCode, 5, StoreEndpoints{MqttBroker{"127.0.0.1", 1}, {}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().rfind("SHA-256 failed: ", 0), 0u) << got.error();
}

TEST(NtfyBody, BestRecordAmongTheLines) {
    const auto now = now_unix_secs();
    const std::string body = sealed(record(now - 3, "", "a")) + "\r\n" +
                             sealed(record(now - 1, "", "b")) + "\n" + "garbage\n" +
                             sealed(record(now - 1, "", "c")) + "\n" +
                             sealed(record(now - 2, "", "d")) + "\n" + "VH21.damaged\xff\n";
    const auto best = best_record_in_ntfy_body(kCode, body);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->hostname, "c");  // newest time; on a tie the later line
    EXPECT_FALSE(best_record_in_ntfy_body(kCode, "\n\nnothing\n"));
    EXPECT_EQ(best_record_in_ntfy_body(kCode, sealed(record(now, "", "last"))).value().hostname,
              "last");  // a final line without a line end counts
}

}  // namespace
}  // namespace vh::shortcode
