// Connect targets: every form a user, the page or a link can give, as one
// table; then the PIN's journey through a query and back.
#include <gtest/gtest.h>

#include "client/connect_target.hpp"

namespace vh::client {
namespace {

constexpr std::string_view kSuffix = ".trycloudflare.com";

ConnectTarget parse(std::string_view target, std::string_view pin = "", uint16_t udp = 0) {
    return ConnectTarget::parse(target, pin, udp, kSuffix);
}

ConnectTarget code(std::string c, std::string pin, uint16_t udp = 9792) {
    return {ShortCodeTarget{std::move(c), std::move(pin), udp}};
}
ConnectTarget ws(std::string host, std::string path, std::string label, uint16_t port, bool tls) {
    return {WsEndpoint{std::move(host), std::move(path), std::move(label), port, tls}};
}
ConnectTarget direct(std::string host, uint16_t tcp, uint16_t udp, std::string pin) {
    return {DirectTarget{std::move(host), tcp, udp, std::move(pin)}};
}

struct Case {
    const char* name;
    std::string target;
    std::string pin;
    uint16_t udp;
    ConnectTarget expected;
};

TEST(ConnectTarget, ReadsEveryForm) {
    const std::vector<Case> cases = {
        {"link with mixed-case scheme, code and pin piece",
         "VellHarbor://Connect/abcd-2345/?pin=77", "", 0, code("ABCD-2345", "77")},
        {"caller's pin wins over the link's", "vellharbor://connect/ABCD2345?pin=77", "11", 0,
         code("ABCD-2345", "11")},
        {"first non-empty pin piece wins", "vellharbor://ABCD2345?x=1&pin=&pin=5&pin=6", "", 0,
         code("ABCD-2345", "5")},
        {"lower-case code with hash pin", "abcd-2345#  9988 ", "", 0, code("ABCD-2345", "9988")},
        {"hash pin loses to the caller's", "abcd2345#9988", "1234", 0, code("ABCD-2345", "1234")},
        {"an eight-character host name is a code", "desktop1", "", 4000,
         code("DESK-TOP1", "", 4000)},
        {"tunnel name", "Foo-Bar-Baz", "", 0,
         ws("foo-bar-baz.trycloudflare.com", "/ws/stream", "WSS-Internet", 443, true)},
        {"tunnel name with pin", "foo-bar-baz", "42", 0,
         ws("foo-bar-baz.trycloudflare.com", "/ws/stream?pin=42", "WSS-Internet", 443, true)},
        {"double dash is no tunnel name", "foo--bar", "", 0, direct("foo--bar", 9790, 9792, "")},
        {"two parts are no tunnel name", "a-b", "", 0, direct("a-b", 9790, 9792, "")},
        {"https with port, blank in pin encoded", "HTTPS://203.0.113.7:8443", "12 34", 0,
         ws("203.0.113.7", "/ws/stream?pin=12%2034", "WSS-Internet", 8443, true)},
        {"plain http root", "http://10.0.0.5/", "", 0,
         ws("10.0.0.5", "/ws/stream", "WS-Tunnel", 9790, false)},
        {"query on the root", "ws://h/?room=2", "", 0,
         ws("h", "/ws/stream?room=2", "WS-Tunnel", 9790, false)},
        {"query on the root with pin", "ws://h/?room=2", "a&b", 0,
         ws("h", "/ws/stream?room=2&pin=a%26b", "WS-Tunnel", 9790, false)},
        {"bad port stays in the host", "http://h:99999/x", "", 0,
         ws("h:99999", "/x", "WS-Tunnel", 9790, false)},
        {"path with pin gets no second", "wss://h/ws/stream?pin=1", "2", 0,
         ws("h", "/ws/stream?pin=1", "WSS-Internet", 443, true)},
        {"plus sign port", "ws://h:+81", "", 0, ws("h", "/ws/stream", "WS-Tunnel", 81, false)},
        {"quick tunnel host", "Some.Name.TryCloudflare.com//", "", 0,
         ws("some.name.trycloudflare.com", "/ws/stream", "WSS-Internet", 443, true)},
        {"address with port", "192.168.1.20:9000", "", 0, direct("192.168.1.20", 9000, 9792, "")},
        {"bare host", "mypc", "p", 7000, direct("mypc", 9790, 7000, "p")},
        {"empty target", "   ", "", 0, direct("127.0.0.1", 9790, 9792, "")},
        {"port only", ":9000", "", 0, direct("", 9000, 9792, "")},
        {"multi-byte character across the prefix", "vellharbor:/\xC3\xA9/x", "", 0,
         direct("vellharbor:/\xC3\xA9/x", 9790, 9792, "")},
        {"multi-byte character after the link prefix",
         "vellharbor://connec\xC3\xA9"
         "ABCD2345",
         "", 0,
         direct("connec\xC3\xA9"
                "ABCD2345",
                9790, 9792, "")},
        {"percent-encoded link target", "vellharbor://connect/10.1.2.3%3A9000?pin=12+34", "", 0,
         direct("10.1.2.3", 9000, 9792, "12 34")},
        {"percent-encoded pin in a link", "vellharbor://h-i-j?pin=a%26b%20c", "", 0,
         ws("h-i-j.trycloudflare.com", "/ws/stream?pin=a%26b%20c", "WSS-Internet", 443, true)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.target, c.pin, c.udp), c.expected) << c.name;
    }
}

TEST(ConnectTarget, ExtractPinTakesTheFirstPinPieceDecodedAndTrimmed) {
    EXPECT_EQ(WsEndpoint::extract_pin("/ws/stream?x=1&pin=  ab  &pin=zz"), "ab");
    EXPECT_EQ(WsEndpoint::extract_pin("/ws/stream"), "");
    EXPECT_EQ(WsEndpoint::extract_pin("/ws/stream?pinx=1&pin="), "");
    EXPECT_EQ(WsEndpoint::extract_pin("/ws/stream?pin=12+34"), "12 34");
    EXPECT_EQ(WsEndpoint::extract_pin("/ws/stream?pin=%zz%41"), "%zzA");
}

TEST(ConnectTarget, EveryPinSurvivesTheQueryUnchanged) {
    // The host decodes the query; the key comes from the same PIN on both ends.
    const std::vector<std::string> pins = {"4711",  "12 34",  "a&b",  "x=y#z",    "100%",
                                           "ünï ☃", "+plus+", "-._~", "tab\there"};
    for (const auto& pin : pins) {
        const std::string encoded = url_encode_pin(pin);
        EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789-._~%"),
                  std::string::npos)
            << pin;
        EXPECT_EQ(WsEndpoint::extract_pin("/ws/stream?pin=" + encoded), pin) << pin;
        const auto target = parse("ws://h", pin);
        EXPECT_EQ(WsEndpoint::extract_pin(std::get<WsEndpoint>(target.value).path), pin) << pin;
    }
    EXPECT_EQ(url_encode_pin("  12 34 "), "12%2034");
}

}  // namespace
}  // namespace vh::client
