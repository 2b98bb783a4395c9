// The blocking request function against real loopback servers.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/http_curl.hpp"
#include "reach/http_request.hpp"
#include "reach/loopback_http_server.hpp"
#include "reach/temp_dir.hpp"
#include "reach/test_pki.hpp"

namespace vh::shortcode {
namespace {

using test::LoopbackHttpServer;
using test::Reply;
using test::SeenRequest;

std::string text_of(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

HttpRequest get(std::uint16_t port, std::string path) {
    HttpRequest r;
    r.method = "GET";
    r.host = "127.0.0.1";
    r.port = port;
    r.path = std::move(path);
    r.timeout_ms = 5000;
    return r;
}

TEST(HttpRequest, AnyStatusIsASuccessWithItsBody) {
    struct Case {
        int status;
        std::string body;
    };
    for (const Case& c :
         {Case{200, "fine"}, Case{404, "<h1>missing</h1>"}, Case{500, "boom"}, Case{204, ""}}) {
        LoopbackHttpServer server([&](const SeenRequest&) {
            Reply r;
            r.status = c.status;
            r.body = c.body;
            return r;
        });
        ASSERT_TRUE(server.started());
        auto result = http_request_bytes(get(server.port(), "/x"));
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(text_of(result->body), c.body);
    }
}

TEST(HttpRequest, SendsMethodPathHeadersInOrderAndBodyAndNothingElse) {
    LoopbackHttpServer server([](const SeenRequest&) { return Reply{}; });
    ASSERT_TRUE(server.started());
    HttpRequest r = get(server.port(), "/vh21_abc?x=1&y=2");
    r.method = "POST";
    r.headers = {{"Title", "vh"}, {"Content-Type", "text/plain"}, {"X-Empty", ""}};
    const std::string body(5000, 'b');  // big enough that a client might ask for 100-continue
    r.body.assign(body.begin(), body.end());
    ASSERT_TRUE(http_request_bytes(r));

    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    const SeenRequest& q = seen[0];
    EXPECT_EQ(q.method, "POST");
    EXPECT_EQ(q.target, "/vh21_abc?x=1&y=2");
    EXPECT_EQ(q.body, body);
    EXPECT_EQ(q.header("User-Agent"), "VellHarbor/2.1");
    EXPECT_EQ(q.header("Content-Length"), "5000");
    EXPECT_FALSE(q.has_header("Expect"));
    EXPECT_FALSE(q.has_header("Accept"));
    EXPECT_TRUE(q.has_header("X-Empty"));
    std::vector<std::string> custom;
    for (const auto& [name, value] : q.headers)
        if (name == "Title" || name == "Content-Type" || name == "X-Empty") custom.push_back(name);
    EXPECT_EQ(custom, (std::vector<std::string>{"Title", "Content-Type", "X-Empty"}));
    EXPECT_EQ(q.header("Content-Type"), "text/plain");
}

TEST(HttpRequest, EmptyHeadersAndBodySendABareRequest) {
    LoopbackHttpServer server([](const SeenRequest&) { return Reply{}; });
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(http_request_bytes(get(server.port(), "/plain")));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_TRUE(seen[0].body.empty());
    EXPECT_FALSE(seen[0].has_header("Content-Length"));
    EXPECT_FALSE(seen[0].has_header("Content-Type"));
    EXPECT_FALSE(seen[0].has_header("Accept"));
}

TEST(HttpRequest, RepeatedHeaderReplacesTheEarlierAndUnsendableOnesAreSkipped) {
    LoopbackHttpServer server([](const SeenRequest&) { return Reply{}; });
    ASSERT_TRUE(server.started());
    HttpRequest r = get(server.port(), "/h");
    r.headers = {{"X-One", "first"},
                 {"X-Bad", "evil\r\nInjected: yes"},
                 {"X-Two", "2"},
                 {"x-one", "second"}};
    ASSERT_TRUE(http_request_bytes(r));
    const SeenRequest q = server.requests().at(0);
    EXPECT_EQ(q.header("X-One"), "second");
    EXPECT_FALSE(q.has_header("X-Bad"));
    EXPECT_FALSE(q.has_header("Injected"));
    EXPECT_EQ(q.header("X-Two"), "2");
    int ones = 0;
    for (const auto& h : q.headers) ones += (h.first == "X-One" || h.first == "x-one");
    EXPECT_EQ(ones, 1);
}

TEST(HttpRequest, BodyOfExactlyTheCapIsReadWholeAndALargerOneIsCut) {
    for (const std::size_t size : {kHttpBodyCap, kHttpBodyCap + 200'000}) {
        LoopbackHttpServer server([&](const SeenRequest&) {
            Reply r;
            r.generated_body_bytes = size;
            return r;
        });
        ASSERT_TRUE(server.started());
        HttpRequest r = get(server.port(), "/big");
        r.timeout_ms = 30'000;
        auto result = http_request_bytes(r);
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(result->status, 200);
        if (size == kHttpBodyCap) {
            EXPECT_EQ(result->body.size(), kHttpBodyCap);
        } else {
            EXPECT_GT(result->body.size(), kHttpBodyCap);
            EXPECT_LE(result->body.size(), kHttpBodyCap + kHttpReadBuffer);
        }
    }
}

TEST(HttpRequest, SilentServerTimesOutWithTheRequestNamed) {
    LoopbackHttpServer server([](const SeenRequest&) {
        Reply r;
        r.silent = true;
        return r;
    });
    ASSERT_TRUE(server.started());
    HttpRequest r = get(server.port(), "/slow?q=1");
    r.timeout_ms = 300;
    auto result = http_request_bytes(r);
    ASSERT_FALSE(result);
    const std::string prefix =
        "WinHTTP GET 127.0.0.1:" + std::to_string(server.port()) + "/slow?q=1 failed: ";
    EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << result.error();
    EXPECT_GT(result.error().size(), prefix.size());
}

TEST(HttpRequest, SlowButSteadyBodyIsNotCutByTheTimeOut) {
    // The time-out bounds each wait for data, not the whole transfer.
    LoopbackHttpServer server([](const SeenRequest&) {
        Reply r;
        r.generated_body_bytes = 10;
        r.trickle_bytes = 1;
        r.trickle_gap_ms = 100;
        return r;
    });
    ASSERT_TRUE(server.started());
    HttpRequest r = get(server.port(), "/trickle");
    r.timeout_ms = 400;
    auto result = http_request_bytes(r);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(text_of(result->body), std::string(10, 'x'));
}

TEST(HttpRequest, RedirectsAreFollowedButNeverFromSecureToPlain) {
    LoopbackHttpServer target([](const SeenRequest&) {
        Reply r;
        r.body = "moved here";
        return r;
    });
    ASSERT_TRUE(target.started());
    const std::string location = "http://127.0.0.1:" + std::to_string(target.port()) + "/new";
    LoopbackHttpServer plain([&](const SeenRequest&) {
        Reply r;
        r.status = 302;
        r.body = "old page";  // not part of the answer once followed
        r.headers = {{"Location", location}};
        return r;
    });
    ASSERT_TRUE(plain.started());
    auto followed = http_request_bytes(get(plain.port(), "/old"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(text_of(followed->body), "moved here");

    test::TempDir dir;
    test::TestPki pki;
    ASSERT_TRUE(test::make_test_pki(dir.path(), pki));
    const test::TlsFiles files{pki.server_cert, pki.server_key};
    LoopbackHttpServer secure(
        [&](const SeenRequest&) {
            Reply r;
            r.status = 302;
            r.headers = {{"Location", location}};
            return r;
        },
        &files);
    ASSERT_TRUE(secure.started());
    HttpRequest r = get(secure.port(), "/old");
    r.tls = true;
    r.ca_file = pki.ca_cert.string();
    auto downgrade = http_request_bytes(r);
    // The redirect itself comes back, as when a client declines to follow one.
    ASSERT_TRUE(downgrade) << downgrade.error();
    EXPECT_EQ(downgrade->status, 302);
    EXPECT_EQ(target.requests().size(), 1u);  // only the plain redirect reached it

    // A redirect that cannot be followed through is the request's failure,
    // not a success carrying the 3xx: a dead target, and an endless loop.
    std::uint16_t dead_port;
    {
        LoopbackHttpServer gone([](const SeenRequest&) { return Reply{}; });
        dead_port = gone.port();
    }
    std::string next_hop;
    LoopbackHttpServer pointing([&](const SeenRequest&) {
        Reply r;
        r.status = 301;
        r.body = "see elsewhere";
        r.headers = {{"Location", next_hop}};
        return r;
    });
    ASSERT_TRUE(pointing.started());
    const std::string prefix =
        "WinHTTP GET 127.0.0.1:" + std::to_string(pointing.port()) + "/old failed: ";
    for (const std::string& hop :
         {"http://127.0.0.1:" + std::to_string(dead_port) + "/new",
          "http://127.0.0.1:" + std::to_string(pointing.port()) + "/old"}) {
        next_hop = hop;
        auto lost = http_request_bytes(get(pointing.port(), "/old"));
        ASSERT_FALSE(lost) << hop << " gave status " << lost->status;
        EXPECT_EQ(lost.error().rfind(prefix, 0), 0u) << lost.error();
    }
}

TEST(HttpRequest, RefusedConnectionAndUnusableHostFail) {
    std::uint16_t closed_port;
    {
        LoopbackHttpServer server([](const SeenRequest&) { return Reply{}; });
        closed_port = server.port();
    }
    auto refused = http_request_bytes(get(closed_port, "/"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind(
                  "WinHTTP GET 127.0.0.1:" + std::to_string(closed_port) + "/ failed: ", 0),
              0u)
        << refused.error();

    HttpRequest bad = get(80, "/");
    bad.host = "user@evil.example/path";
    auto bad_host = http_request_bytes(bad);
    ASSERT_FALSE(bad_host);
    EXPECT_EQ(bad_host.error(), "WinHttpConnect(user@evil.example/path:80) failed");

    HttpRequest bad_method = get(80, "/");
    bad_method.method = "GE T";
    auto method = http_request_bytes(bad_method);
    ASSERT_FALSE(method);
    EXPECT_EQ(method.error(), "WinHttpOpenRequest failed");
}

TEST(HttpRequest, AnswerWithoutStatusLineGivesStatusZero) {
    LoopbackHttpServer server([](const SeenRequest&) {
        Reply r;
        r.raw = "no status line here\n";
        return r;
    });
    ASSERT_TRUE(server.started());
    auto result = http_request_bytes(get(server.port(), "/"));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->status, 0);
}

TEST(HttpRequest, TlsChecksTheServerCertificate) {
    test::TempDir dir;
    test::TestPki pki;
    ASSERT_TRUE(test::make_test_pki(dir.path(), pki));

    // A certificate no trusted authority signed is refused.
    const test::TlsFiles lone{pki.self_signed_cert, pki.self_signed_key};
    LoopbackHttpServer stranger([](const SeenRequest&) { return Reply{}; }, &lone);
    ASSERT_TRUE(stranger.started());
    HttpRequest r = get(stranger.port(), "/secure");
    r.tls = true;
    auto refused = http_request_bytes(r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(
        refused.error().rfind(
            "WinHTTP GET 127.0.0.1:" + std::to_string(stranger.port()) + "/secure failed: ", 0),
        0u)
        << refused.error();
    EXPECT_TRUE(stranger.requests().empty());

    // The same client trusts a server whose authority it was given.
    const test::TlsFiles signed_files{pki.server_cert, pki.server_key};
    LoopbackHttpServer known(
        [](const SeenRequest&) {
            Reply reply;
            reply.body = "secret";
            return reply;
        },
        &signed_files);
    ASSERT_TRUE(known.started());
    platform::HttpRequest call;
    call.tls = true;
    call.host = "127.0.0.1";
    call.port = known.port();
    call.path = "/secure";
    call.timeout_ms = 5000;
    call.ca_file = pki.ca_cert.string();
    auto outcome = platform::http_request(call);
    ASSERT_TRUE(outcome.ok) << outcome.failure.detail;
    EXPECT_EQ(outcome.response.status, 200);
    EXPECT_EQ(text_of(outcome.response.body), "secret");

    // Trusting a different authority does not admit the stranger either.
    call.port = stranger.port();
    EXPECT_FALSE(platform::http_request(call).ok);
}

TEST(HttpRequest, ProxyTunnelThatFailsIsNotAnAnswer) {
    // A proxy that agrees to CONNECT and then hangs up: its "200" is the
    // proxy's, not the server's, so the request has failed.
    LoopbackHttpServer proxy([](const SeenRequest&) {
        Reply r;
        r.raw = "HTTP/1.1 200 Connection established\r\n\r\n";
        return r;
    });
    ASSERT_TRUE(proxy.started());
    const std::string via = "http://127.0.0.1:" + std::to_string(proxy.port());
    setenv("https_proxy", via.c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    HttpRequest r = get(9, "/secure");
    r.tls = true;
    auto result = http_request_bytes(r);
    unsetenv("https_proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].method, "CONNECT");
    ASSERT_FALSE(result) << "status " << result->status;
    EXPECT_EQ(result.error().rfind("WinHTTP GET 127.0.0.1:9/secure failed: ", 0), 0u)
        << result.error();
}

}  // namespace
}  // namespace vh::shortcode
