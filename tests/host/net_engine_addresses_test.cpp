// Address discovery: the classification of interface addresses, the route
// probe fallback and the loopback fallback, on an injected address source;
// and the real system source inside the loopback-only test namespace.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/net_engine.hpp"

namespace vh::host {
namespace {

using platform::InterfaceIpv4;
using platform::Ipv4Octets;

AddressSource fixed_source(std::vector<InterfaceIpv4> interfaces,
                           std::vector<std::pair<Ipv4Octets, Ipv4Octets>> routes = {},
                           std::vector<Ipv4Octets>* probed = nullptr) {
    AddressSource source;
    source.interfaces = [interfaces] { return interfaces; };
    source.route_source = [routes, probed](const Ipv4Octets& target,
                                           uint16_t port) -> std::optional<Ipv4Octets> {
        EXPECT_EQ(port, 80);
        if (probed) probed->push_back(target);
        for (const auto& [to, local] : routes) {
            if (to == target) return local;
        }
        return std::nullopt;
    };
    return source;
}

InterfaceIpv4 up(Ipv4Octets a) {
    return {"eth0", true, a};
}

TEST(LocalAddresses, ClassifiesLanAndVpnRanges) {
    const auto lists = get_local_and_vpn_ipv4s(fixed_source({
        up({10, 0, 0, 5}),
        up({26, 1, 2, 3}),
        up({100, 70, 0, 1}),
        up({100, 20, 0, 1}),
        up({169, 254, 3, 4}),
        up({127, 0, 0, 1}),
        up({100, 64, 0, 0}),
        up({100, 127, 255, 255}),
        up({100, 128, 0, 1}),
        up({10, 0, 0, 5}),  // a second interface with the same address
        up({26, 1, 2, 3}),
        {"wg0", false, {192, 168, 7, 7}},  // down
    }));
    EXPECT_EQ(lists.lan, (std::vector<std::string>{"10.0.0.5", "100.20.0.1", "100.128.0.1"}));
    EXPECT_EQ(lists.vpn,
              (std::vector<std::string>{
                  "Radmin VPN \u00b7 26.1.2.3", "Tailscale P2P \u00b7 100.70.0.1",
                  "Tailscale P2P \u00b7 100.64.0.0", "Tailscale P2P \u00b7 100.127.255.255"}));
}

TEST(LocalAddresses, RouteProbeFillsAnEmptyLanList) {
    std::vector<Ipv4Octets> probed;
    // The public target routes through loopback only (ignored), the home
    // router target gives a real address.
    const auto lists = get_local_and_vpn_ipv4s(fixed_source(
        {up({26, 9, 9, 9})},
        {{route_probe_address(), {127, 0, 0, 1}}, {{192, 168, 1, 1}, {192, 168, 1, 50}}}, &probed));
    EXPECT_EQ(lists.lan, std::vector<std::string>{"192.168.1.50"});
    EXPECT_EQ(lists.vpn, std::vector<std::string>{"Radmin VPN \u00b7 26.9.9.9"});
    EXPECT_EQ(probed, (std::vector<Ipv4Octets>{route_probe_address(), {192, 168, 1, 1}}));
}

TEST(LocalAddresses, ProbeIsSkippedWhenAnInterfaceGaveALanAddress) {
    std::vector<Ipv4Octets> probed;
    get_local_and_vpn_ipv4s(fixed_source({up({192, 168, 0, 2})}, {}, &probed));
    EXPECT_TRUE(probed.empty());
}

TEST(LocalAddresses, NothingUpAndNoRouteGivesLoopback) {
    const auto lists = get_local_and_vpn_ipv4s(fixed_source({{"eth0", false, {10, 1, 1, 1}}}));
    EXPECT_EQ(lists.lan, std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(lists.vpn.empty());
    EXPECT_EQ(get_local_and_vpn_ipv4s(AddressSource{}).lan, std::vector<std::string>{"127.0.0.1"});
}

TEST(LocalAddresses, ProbeAddressIsASetting) {
    ASSERT_EQ(setenv("VELLHARBOR_ROUTE_PROBE_ADDR", "203.0.113.9", 1), 0);
    EXPECT_EQ(route_probe_address(), (Ipv4Octets{203, 0, 113, 9}));
    ASSERT_EQ(setenv("VELLHARBOR_ROUTE_PROBE_ADDR", "not an address", 1), 0);
    EXPECT_EQ(route_probe_address(), (Ipv4Octets{1, 1, 1, 1}));
    unsetenv("VELLHARBOR_ROUTE_PROBE_ADDR");
}

TEST(LocalAddresses, DottedTextParsing) {
    EXPECT_EQ(parse_dotted_ipv4("0.0.0.0"), (Ipv4Octets{0, 0, 0, 0}));
    EXPECT_EQ(parse_dotted_ipv4("255.255.255.255"), (Ipv4Octets{255, 255, 255, 255}));
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "1.2.3.4 ", "a.b.c.d", "1.2.3.0004"}) {
        EXPECT_FALSE(parse_dotted_ipv4(bad)) << bad;
    }
}

// Inside the test environment's namespace nothing is routable: besides
// loopback there is at most the link to the environment's peer namespace
// (VH_HOST_ADDR). The real discovery lists that link, else ends at the
// loopback fallback.
TEST(LocalAddresses, SystemSourceInTheTestNamespace) {
    const char* link = std::getenv("VH_HOST_ADDR");
    const std::string peer_link = link ? link : "";
    for (const auto& entry : platform::list_interface_ipv4s()) {
        if (entry.up && entry.address[0] != 127 && dotted(entry.address) != peer_link) {
            GTEST_SKIP() << "not inside the test environment's namespace (run via "
                            "scripts/test-env.sh)";
        }
    }
    if (platform::route_source_ipv4({1, 1, 1, 1}, 80)) {
        GTEST_SKIP() << "a route leaves this namespace (run via scripts/test-env.sh)";
    }
    const auto lists = get_local_and_vpn_ipv4s();
    const std::vector<std::string> expected{peer_link.empty() ? "127.0.0.1" : peer_link};
    EXPECT_EQ(lists.lan, expected);
    EXPECT_TRUE(lists.vpn.empty());
    // The probe itself works where a route exists.
    EXPECT_EQ(platform::route_source_ipv4({127, 0, 0, 1}, 80), (Ipv4Octets{127, 0, 0, 1}));
}

}  // namespace
}  // namespace vh::host
