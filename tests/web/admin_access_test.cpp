#include "web/admin_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vh::web_server {
namespace {

namespace ip = boost::asio::ip;
namespace http = boost::beast::http;

using Headers = std::vector<std::pair<std::string, std::string>>;

struct AdminCase {
    const char* name;
    const char* peer;
    Headers headers;
    bool admitted;
};

bool admitted(const AdminCase& c) {
    http::fields fields;
    for (const auto& [name, value] : c.headers) fields.insert(name, value);
    return is_local_admin_request(fields, ip::tcp::endpoint(ip::make_address(c.peer), 50000));
}

TEST(LocalAdminRequest, HostProxyHeadersAndPeer) {
    const AdminCase cases[] = {
        {"ipv4 host with port", "127.0.0.1", {{"Host", "127.0.0.1:9790"}}, true},
        {"name in capitals", "127.0.0.1", {{"Host", "LOCALHOST:9790"}}, true},
        {"ipv6 host", "::1", {{"Host", "[::1]:9790"}}, true},
        {"name without port", "127.0.0.1", {{"Host", "localhost"}}, true},
        {"address without port", "127.0.0.1", {{"Host", "127.0.0.1"}}, true},
        {"long port", "127.0.0.1", {{"Host", "localhost:0009790"}}, true},
        {"cf-ray added", "127.0.0.1", {{"Host", "127.0.0.1:9790"}, {"Cf-Ray", "abc"}}, false},
        {"x-forwarded-for added",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"}, {"X-Forwarded-For", "127.0.0.1"}},
         false},
        {"cf-connecting-ip empty",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"}, {"CF-CONNECTING-IP", ""}},
         false},
        {"name as prefix", "127.0.0.1", {{"Host", "localhost.example:9790"}}, false},
        {"address as prefix", "127.0.0.1", {{"Host", "127.0.0.1.example"}}, false},
        {"another loopback address", "127.0.0.1", {{"Host", "127.0.0.10:9790"}}, false},
        {"colon without port", "127.0.0.1", {{"Host", "localhost:"}}, false},
        {"port with a letter", "127.0.0.1", {{"Host", "localhost:97a0"}}, false},
        {"no host", "127.0.0.1", {}, false},
        {"empty host", "127.0.0.1", {{"Host", ""}}, false},
        {"high byte", "127.0.0.1", {{"Host", "localhost\x80"}}, false},
        {"control byte", "127.0.0.1", {{"Host", "local\x01host"}}, false},
        {"tab passes the byte test, not the name test",
         "127.0.0.1",
         {{"Host", "localhost\t:1"}},
         false},
        {"first host counts",
         "127.0.0.1",
         {{"Host", "localhost:1"}, {"Host", "evil.example"}},
         true},
        {"first host counts (refused)",
         "127.0.0.1",
         {{"Host", "evil.example"}, {"Host", "localhost:1"}},
         false},
        {"other loopback peer", "127.3.2.1", {{"Host", "127.0.0.1:9790"}}, true},
        {"mapped loopback peer", "::ffff:127.0.0.1", {{"Host", "127.0.0.1:9790"}}, true},
        {"lan peer", "192.168.1.5", {{"Host", "127.0.0.1:9790"}}, false},
        {"private peer", "10.0.0.1", {{"Host", "localhost"}}, false},
        {"mapped lan peer", "::ffff:10.0.0.1", {{"Host", "127.0.0.1:9790"}}, false},
        {"link-local ipv6 peer", "fe80::1", {{"Host", "[::1]:9790"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(admitted(c), c.admitted) << c.name;
}

TEST(LocalAdminRequest, OriginMustBeThePagesOwn) {
    const AdminCase cases[] = {
        {"own origin",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"}, {"Origin", "http://127.0.0.1:9790"}},
         true},
        {"own origin, other case",
         "127.0.0.1",
         {{"Host", "localhost:9790"}, {"Origin", "HTTP://LocalHost:9790"}},
         true},
        {"another site",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"}, {"Origin", "http://evil.example"}},
         false},
        {"opaque origin", "127.0.0.1", {{"Host", "127.0.0.1:9790"}, {"Origin", "null"}}, false},
        {"other loopback name",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"}, {"Origin", "http://localhost:9790"}},
         false},
        {"other port",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"}, {"Origin", "http://127.0.0.1:9791"}},
         false},
        {"https",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"}, {"Origin", "https://127.0.0.1:9790"}},
         false},
        {"empty origin", "127.0.0.1", {{"Host", "127.0.0.1:9790"}, {"Origin", ""}}, false},
        {"second origin differs",
         "127.0.0.1",
         {{"Host", "127.0.0.1:9790"},
          {"Origin", "http://127.0.0.1:9790"},
          {"Origin", "http://evil.example"}},
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(admitted(c), c.admitted) << c.name;
}

TEST(LocalAdminRequest, AnyProxyHeaderMakesTheRequestAStrangers) {
    // Each of these names a client that a proxy or tunnel on this machine
    // forwards from loopback; any value, any case, makes it not ours.
    const std::pair<const char*, const char*> proxied[] = {
        {"Forwarded", "for=192.0.2.60;proto=http"},
        {"Via", "1.1 proxy"},
        {"X-Forwarded-For", "192.0.2.60"},
        {"X-Forwarded-Host", "127.0.0.1:9790"},
        {"X-Forwarded-Proto", "https"},
        {"x-forwarded-port", "443"},
        {"X-Forwarded-Server", ""},
        {"X-Real-IP", "192.0.2.60"},
        {"X-Client-IP", "192.0.2.60"},
        {"True-Client-IP", "192.0.2.60"},
        {"Client-IP", "192.0.2.60"},
        {"X-Cluster-Client-IP", "192.0.2.60"},
        {"CF-Connecting-IP", "192.0.2.60"},
        {"CF-Ray", "8f00-AMS"},
        {"Fastly-Client-IP", "192.0.2.60"},
        {"FORWARDED", ""},
    };
    for (const auto& [name, value] : proxied) {
        const AdminCase c{name, "127.0.0.1", {{"Host", "127.0.0.1:9790"}, {name, value}}, false};
        EXPECT_FALSE(admitted(c)) << name;
    }
    // Names that merely resemble them are ordinary headers.
    const char* ordinary[] = {"X-Forwarded", "X-Forwarded-", "Forwarded-For",
                              "Viaduct",     "X-Request-Id", "Real-IP"};
    for (const char* name : ordinary) {
        const AdminCase c{name, "127.0.0.1", {{"Host", "127.0.0.1:9790"}, {name, "1"}}, true};
        EXPECT_TRUE(admitted(c)) << name;
    }
}

TEST(LoopbackAddress, Ipv4BlockIpv6AndMapped) {
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},  {"127.255.255.254", true},
        {"::1", true},        {"::ffff:127.1.2.3", true},
        {"128.0.0.1", false}, {"0.0.0.0", false},
        {"::", false},        {"::ffff:192.168.0.1", false},
        {"::2", false},
    };
    for (const auto& [text, loopback] : cases)
        EXPECT_EQ(is_loopback_address(ip::make_address(text)), loopback) << text;
}

}  // namespace
}  // namespace vh::web_server
