// The resolution of a typed target into a host's web server: the grammar as a
// table of cases, and short codes against a stubbed record store with real
// TCP probes on loopback addresses.

#include "files/http_endpoint.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vh::file_share {
namespace {

constexpr const char* kSuffix = ".trycloudflare.com";

// A listening TCP socket on a loopback address, or a port nobody listens on.
class Listener {
  public:
    // The zeroed address asks for port 0, so the kernel picks a free port and getsockname reads it
    // back. With listening false the socket stays bound, which keeps the port taken for the
    // object's lifetime while connections to it are refused.
    explicit Listener(const char* ip, bool listening = true) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, ip, &a.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (listening) {
            EXPECT_EQ(::listen(fd_, 4), 0);
        }
    }
    ~Listener() { ::close(fd_); }
    uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Runs one resolution per call against the current lan and record, which a test may change between
// calls. probed and looked_up keep growing over calls, so a test that reuses the object clears a
// list before comparing it again.
struct Resolution {
    std::vector<host::DiscoveredHost> lan;
    std::optional<shortcode::ShortCodeRecord> record;  // none: the lookup fails
    std::vector<std::string> probed;
    std::vector<std::string> looked_up;

    Result<ResolvedEndpoint> operator()(std::string_view target, std::string_view pin = "") {
        EndpointLookups l;
        l.record = [this](const std::string& code) -> Result<shortcode::ShortCodeRecord> {
            looked_up.push_back(code);
            if (!record) return fail("Không tìm thấy máy chủ với mã VellCode " + code);
            return *record;
        };
        // Notes the address, then hands it to the default probe, so the order of attempts can be
        // checked while the connections stay real.
        l.probe = [this](const std::string& ip, uint16_t port) {
            probed.push_back(ip);
            return default_endpoint_lookups().probe(ip, port);
        };
        l.tunnel_suffix = kSuffix;
        return resolve_http_endpoint_for_target(target, pin, lan, l);
    }
};

ResolvedEndpoint at(std::string host, uint16_t port, bool tls, std::string pin = "") {
    return ResolvedEndpoint{HttpEndpoint{std::move(host), port, tls}, std::move(pin)};
}

TEST(EndpointResolution, GrammarOfTargetsThatNeedNoLookup) {
    host::DiscoveredHost lan_host;
    lan_host.ip = "192.168.1.40";
    lan_host.http_port = 9000;
    lan_host.vell_code = "ABCD-1234";
    host::DiscoveredHost digits = lan_host;
    digits.ip = "192.168.1.41";
    // Eight digits with no dash or letter could pass for something other than a code; the table
    // expects this host to be found by them.
    digits.vell_code = "12345678";

    struct Case {
        const char* target;
        const char* pin;
        ResolvedEndpoint want;
    };
    const Case cases[] = {
        {"abcd-1234", "", at("192.168.1.40", 9000, false)},
        {"  12345678 ", " 99 ", at("192.168.1.41", 9000, false, "99")},
        {"abc-def", "", at("abc-def", 9790, false)},
        {"fancy-blue-river", "", at("fancy-blue-river.trycloudflare.com", 443, true)},
        {"Fancy-Blue-River/", "", at("fancy-blue-river.trycloudflare.com", 443, true)},
        {"fancy-blue-", "", at("fancy-blue-", 9790, false)},
        {"fancy.blue-river-x", "", at("fancy.blue-river-x", 9790, false)},
        {"Quiet-Cat.TryCloudflare.com/", "", at("quiet-cat.trycloudflare.com", 443, true)},
        {"10.0.0.5", "", at("10.0.0.5", 9790, false)},
        {"10.0.0.5:8080", "", at("10.0.0.5", 8080, false)},
        {"10.0.0.5:+8080", "", at("10.0.0.5", 8080, false)},
        {"10.0.0.5:99999", "", at("10.0.0.5:99999", 9790, false)},
        {"10.0.0.5/", "", at("10.0.0.5/", 9790, false)},
        {"[fd00::5]:8080", "", at("[fd00::5]", 8080, false)},
        {"HTTPS://10.0.0.5:8443/api", "", at("10.0.0.5", 8443, true)},
        {"wss://10.0.0.5/", "", at("10.0.0.5", 443, true)},
        {"ws://10.0.0.5", "", at("10.0.0.5", 9790, false)},
        {"http://[::1]/x", "", at("[::1]", 9790, false)},
        {"vellharbor://connect/ABCD-1234?pin=4321", "", at("192.168.1.40", 9000, false, "4321")},
        {"vellharbor://connect/ABCD-1234/?x=1&pin=&pin= 77 ", "",
         at("192.168.1.40", 9000, false, "77")},
        {"vellharbor://connect/ABCD-1234?pin=4321", "9999",
         at("192.168.1.40", 9000, false, "9999")},
        {"VELLHARBOR://CONNECT/ABCD-1234", "", at("192.168.1.40", 9000, false)},
        {"vellharbor://10.0.0.9:7000/", "", at("10.0.0.9", 7000, false)},
        {"abcd-1234 # 5678 ", "", at("192.168.1.40", 9000, false, "5678")},
        {"abcd-1234#5678", "1111", at("192.168.1.40", 9000, false, "1111")},
        // The 14th byte falls inside a character: no link, nothing fails.
        {"vellharbor:/\xE1\xBA\xBF-nh\xC3\xA0", "",
         at("vellharbor:/\xE1\xBA\xBF-nh\xC3\xA0", 9790, false)},
        {"10.0.0.5?pin=1", "", at("10.0.0.5?pin=1", 9790, false)},
    };
    for (const Case& c : cases) {
        // A fresh object for each case keeps looked_up about that case alone. It holds no record,
        // so a case that wrongly went to the lookup would fail as well.
        Resolution resolve;
        resolve.lan = {lan_host, digits};
        auto got = resolve(c.target, c.pin);
        ASSERT_TRUE(got) << c.target << ": " << got.error();
        EXPECT_EQ(*got, c.want) << c.target << " -> " << got->endpoint.host << ":"
                                << got->endpoint.port;
        EXPECT_TRUE(resolve.looked_up.empty()) << c.target;
    }

    const std::pair<const char*, const char*> failures[] = {
        {"", "Thiếu địa chỉ hoặc Mã VellCode"},
        {"  #1234", "Thiếu địa chỉ hoặc Mã VellCode"},
        {"vellharbor://connect/?pin=1", "Thiếu địa chỉ hoặc Mã VellCode"},
        {"http://:80/", "URL không hợp lệ: http://:80/"},
    };
    for (const auto& [target, text] : failures) {
        Resolution resolve;
        auto got = resolve(target);
        ASSERT_FALSE(got) << target;
        EXPECT_EQ(got.error(), text);
    }
    // The error quotes the URL as it was given, spaces included: one of the two spaces after the
    // colon belongs to the message, the other to the input.
    auto bad_url = parse_url_to_http_ep(" https:///path ", "p");
    ASSERT_FALSE(bad_url);
    EXPECT_EQ(bad_url.error(), "URL không hợp lệ:  https:///path ");
}

TEST(EndpointResolution, ShortCodeRecordsAreProbedVpnFirstThenFallBack) {
    Listener vpn("127.0.0.3");
    Listener lan("127.0.0.4");
    shortcode::ShortCodeRecord record;
    record.http_port = vpn.port();
    record.vpn_ips = {"fe80::1", "Radmin VPN \xC2\xB7 127.0.0.3", "10.1.2.300"};
    record.lan_ips = {"127.0.0.4"};

    Resolution resolve;
    resolve.record = record;
    auto got = resolve("ABCD-1234", "42");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, at("127.0.0.3", vpn.port(), false, "42"));
    // The dash is dropped before the lookup, so ABCD-1234 and abcd1234 ask for the same code.
    EXPECT_EQ(resolve.looked_up, std::vector<std::string>{"ABCD1234"});
    EXPECT_EQ(resolve.probed, std::vector<std::string>{"127.0.0.3"});

    // Nothing answers on the record's port: the tunnel URL, then the first
    // LAN entry exactly as stored, then nothing.
    Listener closed("127.0.0.1", /*listening=*/false);
    resolve.record->http_port = closed.port();
    // The label now touches the separator and a space follows the address; the probe must still
    // get a bare 127.0.0.3.
    resolve.record->vpn_ips = {"VPN\xC2\xB7 127.0.0.3 "};
    resolve.record->lan_ips = {" 127.0.0.4", "127.0.0.5"};
    resolve.record->tunnel_url = "https://quiet-cat.trycloudflare.com/";
    resolve.probed.clear();
    got = resolve("abcd1234");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, at("quiet-cat.trycloudflare.com", 443, true));
    // The tunnel is chosen only after each VPN and LAN address has been tried, in stored order and
    // with spaces trimmed.
    EXPECT_EQ(resolve.probed, (std::vector<std::string>{"127.0.0.3", "127.0.0.4", "127.0.0.5"}));

    resolve.record->tunnel_url.clear();
    got = resolve("abcd1234");
    ASSERT_TRUE(got) << got.error();
    // The fallback does not trim: the leading space that the probe never saw is still in the host.
    EXPECT_EQ(*got, at(" 127.0.0.4", closed.port(), false));

    resolve.record->lan_ips.clear();
    got = resolve("abcd1234");
    ASSERT_FALSE(got);
    // The VPN entry is still in the record, but a VPN address that does not answer is no fallback,
    // unlike the first LAN entry.
    EXPECT_EQ(got.error(), "Không tìm thấy địa chỉ mạng của máy chủ");

    resolve.record.reset();
    got = resolve("abcd1234");
    ASSERT_FALSE(got);
    // The lookup's own error comes through unchanged, with the code in the upper-case form it was
    // asked for.
    EXPECT_EQ(got.error(), "Không tìm thấy máy chủ với mã VellCode ABCD1234");
}

}  // namespace
}  // namespace vh::file_share
