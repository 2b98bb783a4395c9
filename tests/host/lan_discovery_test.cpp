// The LAN beacon and the discovery listener: the beacon's record, what the
// listener accepts, its expiry on a simulated clock, and a real beacon heard
// over loopback by a real listener.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <thread>

#include "host/lan_beacon.hpp"
#include "host/lan_discovery.hpp"
#include "stun_loopback_server.hpp"
#include "support/peer_netns.hpp"

namespace vh::testing {
namespace {

using host::DiscoveredHost;
using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

DiscoveredHost sample_host() {
    DiscoveredHost h;
    h.hostname = "Studio";
    h.ip = "192.168.1.20";
    h.http_port = 9790;
    h.udp_port = 9792;
    h.gpu_name = "llvmpipe";
    h.width = 2560;
    h.height = 1440;
    h.pin_required = true;
    h.vell_code = "ABCD-EFGH";
    h.version = "2.3.0";
    return h;
}

const char* kSampleJson =
    R"({"hostname":"Studio","ip":"192.168.1.20","http_port":9790,"udp_port":9792,)"
    R"("gpu_name":"llvmpipe","width":2560,"height":1440,"pin_required":true,)"
    R"("vell_code":"ABCD-EFGH","version":"2.3.0","last_seen_ms":0})";

TEST(LanBeacon, RecordCarriesTheSessionAndTheActiveDisplay) {
    host::HostEngine engine;
    capture::DisplayInfo display;
    display.gpu_name = "llvmpipe";
    display.width = 2560;
    display.height = 1440;
    engine.active_display->set(display);
    engine.host_code->set("ABCD-EFGH");
    host::HostConfig config;
    config.pin = "1234";

    const auto cells = host::lan_beacon_cells(engine, config);
    const DiscoveredHost record = host::beacon_record(cells, "Studio", "192.168.1.20");
    EXPECT_EQ(host::discovered_host_json(record), kSampleJson);

    // A PIN of blanks protects nothing, so the beacon does not claim it does.
    config.pin = " \t ";
    EXPECT_FALSE(host::beacon_record(host::lan_beacon_cells(engine, config), "", "").pin_required);
}

TEST(LanBeacon, HostNameFollowsComputerNameEvenWhenEmpty) {
    ::setenv("COMPUTERNAME", "Ph\u00f2ng-kh\u00e1ch", 1);
    EXPECT_EQ(host::beacon_host_name(), "Ph\u00f2ng-kh\u00e1ch");
    ::setenv("COMPUTERNAME", "", 1);
    EXPECT_EQ(host::beacon_host_name(), "");
    ::unsetenv("COMPUTERNAME");
    EXPECT_FALSE(host::beacon_host_name().empty());  // the machine's name, else the fallback
}

TEST(DiscoveredHostReading, AcceptsExactlyTheElevenTypedFields) {
    const json::Value base = json::Value::parse(kSampleJson);
    const auto with = [&](const std::function<void(json::Value&)>& edit) {
        json::Value v = base;
        edit(v);
        return v.dump();
    };
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
    };
    std::vector<Case> cases = {
        {"the beacon's own object", kSampleJson, true},
        {"white space around it", std::string(" \n") + kSampleJson + "\t ", true},
        {"an unknown key", with([](json::Value& v) { v["extra"] = 1; }), true},
        {"the array form", with([](json::Value& v) {
             json::Value a = json::Value::array();
             for (const json::Value& x : v) a.push_back(x);
             v = a;
         }),
         true},
        {"an array one short", R"(["a","b",1,2,"g",1,1,true,"c","v"])", false},
        {"a port beyond u16", with([](json::Value& v) { v["http_port"] = 65536; }), false},
        {"a negative width", with([](json::Value& v) { v["width"] = -1; }), false},
        {"a fractional age", with([](json::Value& v) { v["last_seen_ms"] = 1.5; }), false},
        {"pin_required as text", with([](json::Value& v) { v["pin_required"] = "yes"; }), false},
        {"a null hostname", with([](json::Value& v) { v["hostname"] = nullptr; }), false},
        {"a repeated key", std::string(R"({"hostname":"x",)") + (kSampleJson + 1), false},
        {"trailing content", std::string(kSampleJson) + " {}", false},
        {"not JSON", "VH\x01\x08", false},
    };
    for (auto it = base.begin(); it != base.end(); ++it) {
        cases.push_back(
            {"missing one key", with([k = it.key()](json::Value& v) { v.erase(k); }), false});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what + std::string(": ") + c.text);
        const auto read = host::parse_discovered_host(c.text);
        EXPECT_EQ(read.ok(), c.accepted);
        if (read) {
            DiscoveredHost expected = sample_host();
            EXPECT_EQ(*read, expected);
        }
    }
    EXPECT_NE(host::parse_discovered_host("42").error().find("struct DiscoveredHost"),
              std::string::npos);
}

TEST(LanDiscoveryTable, ListsBySenderAndPortAndExpiresAtTenWholeSeconds) {
    host::LanDiscoveryTable table;
    const Instant t0 = Instant{} + 1h;
    DiscoveredHost claims_other_ip = sample_host();
    claims_other_ip.ip = "10.0.0.9";
    const auto sender = platform::UdpAddress::ipv4({192, 168, 1, 7}, 50000);
    table.heard(claims_other_ip, sender, t0);

    DiscoveredHost other_port = sample_host();
    other_port.http_port = 9800;
    table.heard(other_port, sender, t0 + 3s);

    auto list = table.refresh(t0 + 1234ms);
    ASSERT_EQ(list.size(), 2u);
    const auto find = [&](uint16_t http_port) {
        for (const auto& h : list)
            if (h.http_port == http_port) return h;
        ADD_FAILURE() << "no entry for port " << http_port;
        return DiscoveredHost{};
    };
    EXPECT_EQ(find(9790).ip, "192.168.1.7");
    EXPECT_EQ(find(9790).last_seen_ms, 1234u);
    EXPECT_EQ(find(9800).last_seen_ms, 0u);  // heard "later": the clock ran backwards

    // The same host and port again replaces its entry and restarts its age.
    DiscoveredHost renamed = sample_host();
    renamed.hostname = "Studio 2";
    table.heard(renamed, sender, t0 + 5s);
    list = table.refresh(t0 + 12999ms);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(find(9790).hostname, "Studio 2");
    EXPECT_EQ(find(9790).last_seen_ms, 7999u);
    EXPECT_EQ(find(9800).last_seen_ms, 9999u);  // 9.999 s still counts as heard

    list = table.refresh(t0 + 13s);  // 9800's last beacon is now 10 s old
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].http_port, 9790);
    EXPECT_EQ(list[0].last_seen_ms, 8000u);
    EXPECT_TRUE(table.refresh(t0 + 15s).empty());
}

// Beacons from anyone on the LAN: a flood of made-up hosts (one sender, every
// port) must not grow the list without end; the newest stay, the oldest go.
TEST(LanDiscoveryTable, HoldsAtMostItsCapacityDroppingTheOldest) {
    host::LanDiscoveryTable table;
    const Instant t0 = Instant{} + 1h;
    const auto sender = platform::UdpAddress::ipv4({192, 168, 1, 7}, 50000);
    const std::size_t flood = host::kMaxDiscoveredHosts + 100;
    for (std::size_t i = 0; i < flood; ++i) {
        DiscoveredHost h = sample_host();
        h.http_port = static_cast<uint16_t>(1000 + i);
        table.heard(h, sender, t0 + std::chrono::milliseconds(i));
    }
    const auto list = table.refresh(t0 + 1s);
    ASSERT_EQ(list.size(), host::kMaxDiscoveredHosts);
    uint16_t lowest = 65535;
    for (const auto& h : list) lowest = std::min(lowest, h.http_port);
    EXPECT_EQ(lowest, 1000 + flood - host::kMaxDiscoveredHosts);
}

// Runs its action when the test leaves, also through a failed assertion, so
// no thread outlives the test unjoined or unstopped.
struct AtExit {
    std::function<void()> action;
    ~AtExit() { action(); }
};

// Polls until `done` holds, for at most 15 s (beacons come every 2 s).
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

TEST(LanBeaconAndListener, BeaconIsHeardOverLoopbackAndExpires) {
    ::setenv("COMPUTERNAME", "Ph\u00f2ng-kh\u00e1ch", 1);
    // Shared with the listeners: they are never joined and may read the clock
    // once more after the test has returned.
    auto clock = std::make_shared<std::atomic<Instant>>(Instant{} + 1h);
    std::atomic<Instant>& now = *clock;
    host::LanDiscoveryOptions options;
    options.port = free_udp_port();
    ASSERT_NE(options.port, 0);
    options.clock = [clock] { return clock->load(); };
    options.stop = std::make_shared<std::atomic<bool>>(false);
    const auto list = host::spawn_lan_discovery_listener(options);
    const AtExit stop_listener{[stop = options.stop] { stop->store(true); }};

    host::HostEngine engine;
    capture::DisplayInfo display;
    display.gpu_name = "Xvfb";
    display.width = 1920;
    display.height = 1080;
    engine.active_display->set(display);
    engine.host_code->set("ABCD-EFGH");
    host::HostConfig config;
    config.pin = "1234";
    config.http_port = 9790;
    config.udp_port = 9792;
    host::LanBeaconOptions aim;
    aim.target = platform::UdpAddress::loopback_v4(options.port);
    auto beacon = host::spawn_lan_beacon_thread(host::lan_beacon_cells(engine, config), aim);
    ASSERT_TRUE(beacon) << beacon.error();
    const AtExit end_session{[&] {
        engine.stop->store(true);
        if (beacon->joinable()) beacon->join();
    }};

    ASSERT_TRUE(eventually([&] { return list->copy().size() == 1; }));
    DiscoveredHost expected;
    expected.hostname = "Ph\u00f2ng-kh\u00e1ch";
    expected.ip = "127.0.0.1";
    expected.http_port = 9790;
    expected.udp_port = 9792;
    expected.gpu_name = "Xvfb";
    expected.width = 1920;
    expected.height = 1080;
    expected.pin_required = true;
    expected.vell_code = "ABCD-EFGH";
    expected.version = "2.3.0";
    EXPECT_EQ(list->copy().at(0), expected);

    now.store(now.load() + 1s);
    ASSERT_TRUE(eventually([&] { return list->copy().at(0).last_seen_ms == 1000; }));
    ASSERT_TRUE(eventually([&] { return list->copy().at(0).last_seen_ms == 0; }));

    // The session ends: no more beacons, and the host ages out.
    engine.stop->store(true);
    beacon->join();
    const Instant last_beacon = now.load();
    now.store(last_beacon + 1s);
    ASSERT_TRUE(eventually([&] {
        const auto l = list->copy();
        return l.size() == 1 && l[0].last_seen_ms == 1000;
    }));
    now.store(last_beacon + 9999ms);
    EXPECT_TRUE(eventually([&] {
        const auto l = list->copy();
        return l.size() == 1 && l[0].last_seen_ms == 9999;
    }));
    now.store(last_beacon + 10s);
    EXPECT_TRUE(eventually([&] { return list->copy().empty(); }));
}

// The host does not list itself: its own beacon, recognised by its name and
// host code, is left out, while another host heard from the very same address
// (here both on loopback) is listed.
TEST(LanBeaconAndListener, OwnBeaconIsLeftOutOfTheList) {
    ::setenv("COMPUTERNAME", "Studio", 1);
    host::HostEngine engine;
    engine.host_code->set("ABCD-EFGH");
    host::HostConfig config;
    config.http_port = 9790;
    config.udp_port = 9792;

    host::LanDiscoveryOptions options;
    options.port = free_udp_port();
    ASSERT_NE(options.port, 0);
    options.stop = std::make_shared<std::atomic<bool>>(false);
    options.is_own_beacon = host::own_beacon_matcher(engine.host_code);
    const auto list = host::spawn_lan_discovery_listener(options);
    const AtExit stop_listener{[stop = options.stop] { stop->store(true); }};

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    const AtExit close_fd{[fd] { ::close(fd); }};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(options.port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto send = [&](const DiscoveredHost& h) {
        const std::string json = host::discovered_host_json(h);
        (void)::sendto(fd, json.data(), json.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
    };
    // Exactly what this host's beacon sends, then a stranger of the same
    // name with its own code, then one with our code under another name.
    const DiscoveredHost own = host::beacon_record(host::lan_beacon_cells(engine, config),
                                                   host::beacon_host_name(), "127.0.0.1");
    DiscoveredHost namesake = own;
    namesake.vell_code = "WXYZ-QRST";
    namesake.http_port = 9800;
    DiscoveredHost other_name = own;
    other_name.hostname = "Laptop";
    other_name.http_port = 9801;
    const auto listed_ports = [&] {
        std::vector<uint16_t> ports;
        for (const auto& h : list->copy()) ports.push_back(h.http_port);
        return ports;
    };
    ASSERT_TRUE(eventually([&] {
        send(own);
        send(namesake);
        send(other_name);
        std::this_thread::sleep_for(50ms);
        return listed_ports().size() >= 2;
    }));
    EXPECT_EQ(listed_ports(), (std::vector<uint16_t>{9800, 9801}));
}

// Two instances on one machine both listen on the discovery port, and each
// hears every beacon broadcast on the LAN (here from the peer namespace).
TEST(LanBeaconAndListener, TwoListenersOnOnePortBothHearBroadcastBeacons) {
    VH_REQUIRE_PEER_NAMESPACE(peer);
    host::LanDiscoveryOptions options;
    options.port = free_udp_port();
    ASSERT_NE(options.port, 0);
    options.stop = std::make_shared<std::atomic<bool>>(false);
    const AtExit stop_listeners{[stop = options.stop] { stop->store(true); }};
    const auto first = host::spawn_lan_discovery_listener(options);
    std::this_thread::sleep_for(100ms);  // bound before the second one starts
    const auto second = host::spawn_lan_discovery_listener(options);

    const int fd = socket_in_peer(peer, AF_INET, SOCK_DGRAM);
    ASSERT_GE(fd, 0);
    const AtExit close_peer{[fd] { ::close(fd); }};
    const int on = 1;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on), 0);
    // The link's broadcast address (a /24, as the test environment sets it).
    const std::string host_address = peer.host_address;
    const std::string broadcast = host_address.substr(0, host_address.rfind('.')) + ".255";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(options.port);
    ASSERT_EQ(::inet_pton(AF_INET, broadcast.c_str(), &to.sin_addr), 1);
    const std::string beacon = kSampleJson;
    const auto both_heard = [&] {
        (void)::sendto(fd, beacon.data(), beacon.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof to);
        std::this_thread::sleep_for(50ms);
        return first->copy().size() == 1 && second->copy().size() == 1;
    };
    ASSERT_TRUE(eventually(both_heard));
    EXPECT_EQ(first->copy().at(0).ip, peer.peer_address);
    EXPECT_EQ(second->copy().at(0).ip, peer.peer_address);
}

}  // namespace
}  // namespace vh::testing
