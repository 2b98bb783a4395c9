// The two libcurl calls (the whole-body request and the streamed exchange)
// share one transfer loop: once connected, a wait for data longer than the
// stall limit ends the transfer with the same time-out text, while a body
// that keeps coming in small pieces is read whole however long it takes.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_curl.hpp"
#include "platform/http_curl_stream.hpp"
#include "reach/loopback_http_server.hpp"

namespace vh::platform {
namespace {

using test::LoopbackHttpServer;
using test::Reply;

struct Ended {
    std::string failure;  // empty when the transfer came whole
    std::string body;
};

struct Call {
    const char* name;
    std::function<Ended(std::uint16_t port, std::uint32_t stall_ms)> run;
};

Ended whole_request(std::uint16_t port, std::uint32_t stall_ms) {
    HttpRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.path = "/loop";
    r.timeout_ms = stall_ms;
    HttpOutcome out = http_request(r);
    return {out.ok ? "" : out.failure.detail,
            std::string(out.response.body.begin(), out.response.body.end())};
}

Ended streamed_exchange(std::uint16_t port, std::uint32_t stall_ms) {
    Ended ended;
    HttpStreamRequest r;
    r.host = "127.0.0.1";
    r.port = port;
    r.path = "/loop";
    r.stall_timeout_ms = stall_ms;
    r.on_body = [&ended](const std::uint8_t* data, std::size_t size) -> Status {
        ended.body.append(reinterpret_cast<const char*>(data), size);
        return {};
    };
    HttpStreamOutcome out = http_stream(r);
    if (!out.ok()) ended.failure = out.detail;
    return ended;
}

const Call kCalls[] = {{"http_request", whole_request}, {"http_stream", streamed_exchange}};

// Runs the call against a server answering with `reply`, within a bound of
// its own: a loop that never notices a stall fails here instead of hanging
// the suite (ending the server then releases the call).
std::optional<Ended> run_bounded(const Call& call, const Reply& reply, std::uint32_t stall_ms) {
    auto server =
        std::make_unique<LoopbackHttpServer>([reply](const test::SeenRequest&) { return reply; });
    if (!server->started()) return Ended{"no loopback server", {}};
    auto done = std::async(std::launch::async, call.run, server->port(), stall_ms);
    const bool in_time = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    server.reset();
    Ended ended = done.get();
    if (!in_time) return std::nullopt;
    return ended;
}

TEST(HttpTransferLoop, ASilentServerEndsTheTransferAfterTheStallLimit) {
    Reply silent;
    silent.silent = true;
    for (const Call& call : kCalls) {
        const std::optional<Ended> ended = run_bounded(call, silent, 300);
        ASSERT_TRUE(ended) << call.name << ": still waiting after 5 s";
        EXPECT_EQ(ended->failure, "Timeout was reached: no data for 300 ms (curl error 28)")
            << call.name;
    }
}

TEST(HttpTransferLoop, ASteadyTrickleLongerThanTheStallLimitIsReadWhole) {
    Reply trickle;
    trickle.generated_body_bytes = 8;
    trickle.trickle_bytes = 1;
    trickle.trickle_gap_ms = 100;  // 0.7 s in all, never 0.4 s without a byte
    for (const Call& call : kCalls) {
        const std::optional<Ended> ended = run_bounded(call, trickle, 400);
        ASSERT_TRUE(ended) << call.name;
        EXPECT_EQ(ended->failure, "") << call.name;
        EXPECT_EQ(ended->body, std::string(8, 'x')) << call.name;
    }
}

}  // namespace
}  // namespace vh::platform
