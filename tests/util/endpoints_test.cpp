#include "util/endpoints.hpp"

#include <gtest/gtest.h>

#include <map>

#include "util/env_guard.hpp"

namespace vh {
namespace {

PublicEndpoints with(std::map<std::string, std::string> vars,
                     std::vector<std::string>* problems = nullptr) {
    return endpoints_from(
        [&](const char* name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        },
        problems);
}

TEST(Endpoints, BuiltInDefaults) {
    const PublicEndpoints e = built_in_endpoints();
    EXPECT_EQ(e.stun_server_1.text(), "stun.cloudflare.com:3478");
    EXPECT_EQ(e.stun_server_2.text(), "stun.l.google.com:19302");
    EXPECT_EQ(e.mqtt_broker.text(), "broker.hivemq.com:1883");
    EXPECT_EQ(e.ntfy.base_url(), "https://ntfy.sh");
    EXPECT_EQ(e.update.base_url(), "https://vellharbor.pages.dev");
    EXPECT_EQ(e.update_backup.base_url(), "https://vellharbor.github.io");
    EXPECT_EQ(e.tunnel_host_suffix, ".trycloudflare.com");
    EXPECT_EQ(with({}), e);
}

TEST(Endpoints, EveryVariableOverridesItsSetting) {
    std::vector<std::string> problems;
    const PublicEndpoints e = with(
        {
            {"VELLHARBOR_STUN_SERVER_1", "127.0.0.1:40001"},
            {"VELLHARBOR_STUN_SERVER_2", "[::1]:40002"},
            {"VELLHARBOR_MQTT_BROKER", "localhost:41883"},
            {"VELLHARBOR_NTFY_URL", "http://127.0.0.1:8080/"},
            {"VELLHARBOR_UPDATE_URL", "https://updates.example.org:8443"},
            {"VELLHARBOR_UPDATE_BACKUP_URL", "http://[::1]:9000"},
            {"VELLHARBOR_TUNNEL_SUFFIX", ".tunnel.test"},
        },
        &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(e.stun_server_1, (HostPort{"127.0.0.1", 40001}));
    EXPECT_EQ(e.stun_server_2, (HostPort{"::1", 40002}));
    EXPECT_EQ(e.stun_server_2.text(), "[::1]:40002");
    EXPECT_EQ(e.mqtt_broker, (HostPort{"localhost", 41883}));
    EXPECT_EQ(e.ntfy, (WebEndpoint{false, "127.0.0.1", 8080}));
    EXPECT_EQ(e.ntfy.base_url(), "http://127.0.0.1:8080");
    EXPECT_EQ(e.update, (WebEndpoint{true, "updates.example.org", 8443}));
    EXPECT_EQ(e.update.base_url(), "https://updates.example.org:8443");
    EXPECT_EQ(e.update_backup.base_url(), "http://[::1]:9000");
    EXPECT_EQ(e.tunnel_host_suffix, ".tunnel.test");
}

TEST(Endpoints, PortsDefaultToTheSlotsOwn) {
    const PublicEndpoints e = with({{"VELLHARBOR_STUN_SERVER_1", "stun.example.net"},
                                    {"VELLHARBOR_STUN_SERVER_2", "stun2.example.net"},
                                    {"VELLHARBOR_MQTT_BROKER", "mqtt.example.net"},
                                    {"VELLHARBOR_NTFY_URL", "https://push.example.net"},
                                    {"VELLHARBOR_UPDATE_URL", "http://127.0.0.1"}});
    EXPECT_EQ(e.stun_server_1.port, 3478);
    EXPECT_EQ(e.stun_server_2.port, 19302);
    EXPECT_EQ(e.mqtt_broker.port, 1883);
    EXPECT_EQ(e.ntfy.port, 443);
    EXPECT_EQ(e.update.port, 80);
}

TEST(Endpoints, MalformedValuesKeepTheDefaultAndAreReported) {
    const PublicEndpoints defaults = built_in_endpoints();
    const std::pair<const char*, const char*> bad[] = {
        {"VELLHARBOR_STUN_SERVER_1", "stun.example.net:0"},
        {"VELLHARBOR_STUN_SERVER_1", "stun.example.net:65536"},
        {"VELLHARBOR_STUN_SERVER_1", "stun.example.net:12ab"},
        {"VELLHARBOR_STUN_SERVER_2", ":3478"},
        {"VELLHARBOR_STUN_SERVER_2", "bad host:3478"},
        {"VELLHARBOR_MQTT_BROKER", "[::1"},
        {"VELLHARBOR_MQTT_BROKER", "[]:1883"},
        {"VELLHARBOR_MQTT_BROKER", "host:1883:1"},
        {"VELLHARBOR_NTFY_URL", "ntfy.sh"},
        {"VELLHARBOR_NTFY_URL", "ftp://ntfy.sh"},
        {"VELLHARBOR_NTFY_URL", "https://ntfy.sh/topic"},
        {"VELLHARBOR_NTFY_URL", "https://"},
        // Plain HTTP only to this machine.
        {"VELLHARBOR_UPDATE_URL", "http://updates.example.org"},
        {"VELLHARBOR_UPDATE_URL", "http://127.0.0.1.example.org"},
        {"VELLHARBOR_UPDATE_URL", "http://128.0.0.1"},
        {"VELLHARBOR_UPDATE_BACKUP_URL", "http://127.0.0.256"},
        {"VELLHARBOR_TUNNEL_SUFFIX", "trycloudflare.com"},
        {"VELLHARBOR_TUNNEL_SUFFIX", "."},
        {"VELLHARBOR_TUNNEL_SUFFIX", ".a..b"},
        {"VELLHARBOR_TUNNEL_SUFFIX", ".x/y"},
    };
    for (const auto& [name, value] : bad) {
        std::vector<std::string> problems;
        EXPECT_EQ(with({{name, value}}, &problems), defaults) << name << "=" << value;
        ASSERT_EQ(problems.size(), 1u) << name << "=" << value;
        EXPECT_EQ(problems[0].rfind(std::string(name) + ": '" + value + "'", 0), 0u) << problems[0];
    }
    // Empty means unset and is no problem.
    std::vector<std::string> none;
    EXPECT_EQ(with({{"VELLHARBOR_MQTT_BROKER", ""}}, &none), defaults);
    EXPECT_TRUE(none.empty());
}

TEST(Endpoints, ReadsTheProcessEnvironment) {
    test::EnvGuard env;
    env.set("VELLHARBOR_MQTT_BROKER", "127.0.0.1:2883");
    env.set("VELLHARBOR_NTFY_URL", "http://localhost:8081");
    env.unset("VELLHARBOR_STUN_SERVER_1");
    const PublicEndpoints e = endpoints_from_environment();
    EXPECT_EQ(e.mqtt_broker, (HostPort{"127.0.0.1", 2883}));
    EXPECT_EQ(e.ntfy.base_url(), "http://localhost:8081");
    EXPECT_EQ(e.stun_server_1, built_in_endpoints().stun_server_1);
}

}  // namespace
}  // namespace vh
