// The blocking WebSocket client against a Beast server on loopback.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "client/ws_client.hpp"
#include "host/eventually.hpp"
#include "reach/temp_dir.hpp"
#include "reach/test_pki.hpp"
#include "scripted_ws_host.hpp"

namespace vh::client {
namespace {

using namespace std::chrono_literals;
using vh::testing::eventually;
using vh::testing::ScriptedWsHost;
using vh::testing::ScriptedWsOptions;

WsEndpoint at(const ScriptedWsHost& host, bool tls = false, std::string name = "127.0.0.1") {
    return WsEndpoint{std::move(name), "/ws/stream?pin=4711", "WS-Tunnel", host.port(), tls};
}

TEST(WsClient, ConnectsWithItsUserAgentAndPath) {
    ScriptedWsHost host;
    auto client = WsClient::connect(at(host));
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(eventually([&] { return host.targets().size() == 1; }));
    EXPECT_EQ(host.targets()[0], "/ws/stream?pin=4711");
    EXPECT_EQ(host.user_agents()[0], "VellHarbor/1.4");
    ASSERT_TRUE((*client)->send_text(R"({"type":"pli"})"));
    const uint8_t pad[19] = {4};
    ASSERT_TRUE((*client)->send_binary(pad));
    ASSERT_TRUE(eventually([&] { return host.received(0).size() == 2; }));
    EXPECT_TRUE(host.received(0)[0].text);
    EXPECT_EQ(host.received(0)[0].bytes, R"({"type":"pli"})");
    EXPECT_FALSE(host.received(0)[1].text);
    EXPECT_EQ(host.received(0)[1].bytes.size(), 19u);
}

TEST(WsClient, AnUpgradeAnsweredOtherwiseIsNot101) {
    ScriptedWsOptions o;
    o.upgrade_status = 200;
    ScriptedWsHost host(o);
    auto client = WsClient::connect(at(host));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "WinHttpWebSocketCompleteUpgrade failed on 127.0.0.1:" +
                                  std::to_string(host.port()) + " (server did not return 101)");
}

TEST(WsClient, NoServerIsASendRequestFailure) {
    uint16_t port;
    {
        ScriptedWsHost gone;
        port = gone.port();
    }
    auto client = WsClient::connect({"127.0.0.1", "/ws/stream", "x", port, false});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().rfind("WinHttpSendRequest(127.0.0.1:" + std::to_string(port) +
                                       ") failed: Connection refused",
                                   0),
              0u)
        << client.error();
    auto unknown = WsClient::connect({"no-such-host.invalid", "/", "x", 1, false});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().rfind("WinHttpSendRequest(no-such-host.invalid:1) failed: ", 0), 0u)
        << unknown.error();
}

TEST(WsClient, FragmentedMessagesArriveWhole) {
    ScriptedWsHost host;
    auto client = WsClient::connect(at(host));
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(eventually([&] { return host.connections() == 1; }));
    std::string text(200 * 1024, 'a');
    for (size_t i = 0; i < text.size(); i += 97) text[i] = char('b' + i % 20);
    host.send_text(0, text);
    auto got = (*client)->recv_message();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->kind, WsMessage::Kind::Text);
    EXPECT_EQ(got->text, text);
    std::vector<uint8_t> bytes(300000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
    host.send_binary(0, bytes, 4096);
    got = (*client)->recv_message();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->kind, WsMessage::Kind::Binary);
    EXPECT_EQ(got->bytes, bytes);
}

TEST(WsClient, MessagesOver8MiBAreRefused) {
    ScriptedWsHost host;
    auto client = WsClient::connect(at(host));
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(eventually([&] { return host.connections() == 1; }));
    host.send_binary(0, std::vector<uint8_t>(kWsMessageMax), 1 << 16);  // exactly at the bound
    auto fits = (*client)->recv_message();
    ASSERT_TRUE(fits) << fits.error();
    EXPECT_EQ(fits->bytes.size(), kWsMessageMax);
    host.send_binary(0, std::vector<uint8_t>(kWsMessageMax + 1), 1 << 16);
    auto over = (*client)->recv_message();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), "WebSocket message exceeded 8 MB safety bound");
}

TEST(WsClient, HostCloseIsACloseMessage) {
    ScriptedWsHost host;
    auto client = WsClient::connect(at(host));
    ASSERT_TRUE(client) << client.error();
    ASSERT_TRUE(eventually([&] { return host.connections() == 1; }));
    host.close(0);
    auto got = (*client)->recv_message();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->kind, WsMessage::Kind::Close);
}

TEST(WsClient, CloseSendsOneCloseFrameAndEndsABlockedReceive) {
    ScriptedWsHost host;
    auto client = WsClient::connect(at(host));
    ASSERT_TRUE(client) << client.error();
    auto receive = std::async(std::launch::async, [c = *client] { return c->recv_message(); });
    ASSERT_EQ(receive.wait_for(100ms), std::future_status::timeout);  // really blocked
    (*client)->close();
    (*client)->close();
    ASSERT_EQ(receive.wait_for(10s), std::future_status::ready);
    auto got = receive.get();
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->kind, WsMessage::Kind::Close);
    ASSERT_TRUE(eventually([&] { return host.connection_ended(0); }));
    EXPECT_EQ(host.close_codes(0), std::vector<int>{1000});
    EXPECT_TRUE((*client)->closed());
    client->reset();  // dropping sends nothing more
}

TEST(WsClient, CloseDoesNotWaitBehindAStuckSend) {
    ScriptedWsOptions o;
    o.read_messages = false;  // the host stops reading: TCP buffers fill up
    ScriptedWsHost host(o);
    WsClientSettings settings;
    settings.send_timeout = 10min;  // only close may end the send
    auto client = WsClient::connect(at(host), settings);
    ASSERT_TRUE(client) << client.error();
    std::atomic<bool> sending{true};
    auto sender = std::async(std::launch::async, [c = *client, &sending] {
        const std::vector<uint8_t> chunk(4u << 20);
        Status last;
        for (int i = 0; i < 64 && last; ++i) last = c->send_binary(chunk);
        sending = false;
        return last;
    });
    // Wait until a send is stuck (64 x 4 MiB is far more than any socket buffer).
    ASSERT_EQ(sender.wait_for(1s), std::future_status::timeout);
    (*client)->close();
    ASSERT_EQ(sender.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(sender.get());
}

TEST(WsClient, TlsChecksThePeerAndTheName) {
    test::TempDir dir;
    test::TestPki pki;
    ASSERT_TRUE(test::make_test_pki(dir.path(), pki));
    ScriptedWsOptions o;
    o.tls_cert = pki.server_cert;
    o.tls_key = pki.server_key;
    ScriptedWsHost host(o);

    WsClientSettings no_test_ca;  // the system's authorities only
    auto refused = WsClient::connect(at(host, true), no_test_ca);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("WinHttpSendRequest(127.0.0.1:", 0), 0u) << refused.error();

    WsClientSettings trusted;
    trusted.ca_file = pki.ca_cert.string();
    auto accepted = WsClient::connect(at(host, true, "localhost"), trusted);
    ASSERT_TRUE(accepted) << accepted.error();
    ASSERT_TRUE((*accepted)->send_text("hi"));
    ASSERT_TRUE(eventually([&] { return !host.texts(1).empty(); }));

    // The setting is honoured when the caller gives no file of its own.
    setenv("VELLHARBOR_CA_FILE", pki.ca_cert.string().c_str(), 1);
    auto from_setting = WsClient::connect(at(host, true), no_test_ca);
    unsetenv("VELLHARBOR_CA_FILE");
    EXPECT_TRUE(from_setting) << from_setting.error();
}

TEST(WsClient, TlsRefusesACertificateForAnotherName) {
    test::TempDir dir;
    test::TestPki pki;
    ASSERT_TRUE(test::make_test_pki(dir.path(), pki));
    ScriptedWsOptions o;
    o.bind_address = "127.0.0.2";  // the certificate names 127.0.0.1 and localhost
    o.tls_cert = pki.server_cert;
    o.tls_key = pki.server_key;
    ScriptedWsHost host(o);
    WsClientSettings trusted;
    trusted.ca_file = pki.ca_cert.string();
    auto client = WsClient::connect(at(host, true, "127.0.0.2"), trusted);
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().rfind("WinHttpSendRequest(127.0.0.2:", 0), 0u) << client.error();
}

}  // namespace
}  // namespace vh::client
