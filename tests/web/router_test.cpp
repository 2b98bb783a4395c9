// The router's own rules on a table of test routes that use the same body
// readers and access rules as the program's routes, served on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>
#include <stdexcept>
#include <thread>

#include "reach/http_request.hpp"
#include "running_server.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {
namespace {

using test::RawConnection;
using test::RunningServer;
namespace websocket = boost::beast::websocket;

// The decoded body of "/t/json". The narrow type of level gives the tests a small range to
// overflow: 255 fits and 256 does not.
struct Sample {
    uint8_t level = 0;
    std::optional<std::string> name;
};

// Decodes field by field and returns the first error, so a bad level is reported before name is
// looked at. Keys outside the list do not fail the body; the "fits" case sends "extra". An absent
// name leaves the optional empty.
Result<Sample> read_sample(const json::Value& v) {
    auto f = json::Fields::open(v, "struct Sample", {"level", "name"});
    if (!f) return std::move(f).take_error();
    auto level = f->required("level", json::read_integer<uint8_t>);
    if (!level) return std::move(level).take_error();
    auto name = f->optional("name", json::read_string);
    if (!name) return std::move(name).take_error();
    return Sample{*level, std::move(*name)};
}

// What the handlers saw, for the tests to check that a refused request never
// reached its handler.
struct Calls {
    // Atomic because handlers count on the server's side while the test's thread reads.
    std::atomic<int> json{0};
    std::atomic<int> upload{0};
};

// Reads the whole body piece by piece and reports its length, the largest piece and whether the
// bytes kept their pattern. The count goes up before the first read, so even an upload that fails
// halfway is seen to have reached the handler. Both references must outlive the coroutine.
asio::awaitable<Reply> count_upload(Request& r, Calls& calls) {
    ++calls.upload;
    uint64_t total = 0;
    std::size_t largest = 0;
    bool pattern_ok = true;
    while (true) {
        // Two levels of result: a failed piece is a read error and answers 400, while a good
        // result holding nothing marks the end of the body.
        auto piece = co_await r.body_stream->next();
        if (!piece) co_return Reply::text(http::status::bad_request, piece.error());
        if (!*piece) break;
        largest = std::max(largest, (*piece)->size());
        for (char c : **piece) {
            // Position i must hold i % 251. As 251 is prime, a lost or swapped block shifts the
            // pattern: 65536 % 251 is 25, so dropping 64 KiB puts every later byte 25 steps off.
            // The casts matter because char may be signed and the pattern goes up to 250.
            if (static_cast<uint8_t>(c) != static_cast<uint8_t>(total % 251)) pattern_ok = false;
            ++total;
        }
    }
    co_return Reply::generic_json({{"total", total}, {"largest", largest}, {"intact", pattern_ok}});
}

asio::awaitable<void> echo_session(Request&, WebSocket& ws) {
    boost::beast::flat_buffer buffer;
    while (true) {
        // as_tuple hands errors back as values, so a closed connection or a message over the
        // route's limit ends the session quietly instead of throwing.
        auto [ec, n] = co_await ws.async_read(buffer, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        // Answers in the kind of the message just read, text or binary.
        ws.text(ws.got_text());
        auto [wec, wn] =
            co_await ws.async_write(buffer.data(), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return;
        // async_read appends to the buffer, so without this the next echo would repeat the earlier
        // messages in front of the new one.
        buffer.consume(buffer.size());
    }
}

// Builds one route for each rule under test. Handlers that count hold a reference to calls, so
// calls must outlive the router and every request it serves.
Router test_router(Calls& calls) {
    std::vector<Route> t;
    // The handler is a coroutine lambda, which reaches its captures through the closure itself.
    // The closure therefore has to stay alive until the reply is made.
    t.push_back(json_route<Sample>(http::verb::post, "/t/json", Access::administrator, read_sample,
                                   [&calls](Request&, Sample s) -> asio::awaitable<Reply> {
                                       ++calls.json;
                                       co_return Reply::generic_json(
                                           {{"level", s.level},
                                            {"name", s.name ? nlohmann::json(*s.name) : nullptr}});
                                   }));
    t.push_back(route(http::verb::post, "/t/nobody", Access::administrator,
                      [](Request&) -> asio::awaitable<Reply> {
                          co_return Reply::generic_json({{"ok", true}});
                      }));
    Route query =
        route(http::verb::get, "/t/query", Access::none,
              [](Request& r) -> asio::awaitable<Reply> { co_return Reply::generic_json(r.query); });
    // Asks for the query to be parsed. Only this route sets it, so only here does a repeated key
    // answer 400.
    query.reads_query = true;
    t.push_back(std::move(query));
    t.push_back(route(http::verb::get, "/t/item/:id", Access::none,
                      [](Request& r) -> asio::awaitable<Reply> {
                          co_return Reply::generic_json({{"id", r.params.at("id")}});
                      }));
    t.push_back(stream_route(http::verb::post, "/t/upload", Access::none,
                             [&calls](Request& r) { return count_upload(r, calls); }));
    t.push_back(stream_route(http::verb::post, "/t/upload_admin", Access::administrator,
                             [&calls](Request& r) { return count_upload(r, calls); }));
    // Compares the thread that runs the handler with the one that runs the work. The handler's id
    // is taken before the co_await, while the coroutine is still on its first thread.
    t.push_back(route(
        http::verb::get, "/t/blocking", Access::none, [](Request& r) -> asio::awaitable<Reply> {
            const auto handler_thread = std::this_thread::get_id();
            auto work = [] { return std::this_thread::get_id(); };
            const auto work_thread = co_await on_blocking_pool(r, std::move(work));
            co_return Reply::generic_json({{"elsewhere", work_thread != handler_thread}});
        }));
    t.push_back(
        route(http::verb::get, "/t/throws", Access::none, [](Request& r) -> asio::awaitable<Reply> {
            // The exception is thrown on a pool thread and has to come out of the co_await in the
            // handler, so the line that would use the value is not reached.
            auto work = []() -> int { throw std::runtime_error("disk gone"); };
            const int never = co_await on_blocking_pool(r, std::move(work));
            co_return Reply::generic_json({{"value", never}});
        }));
    t.push_back(websocket_route("/t/ws", Access::none, 1024, echo_session));
    t.push_back(websocket_route("/t/ws_admin", Access::administrator, 1024, echo_session));
    return make_router(std::move(t));
}

// Each test gets a fresh fixture, so the counts start at zero. The order of the members matters:
// calls is built before the server and destroyed after it, because the handlers refer to it.
class RouterTest : public ::testing::Test {
  protected:
    Calls calls;
    RunningServer server{test_router(calls)};

    // Sends one request through the program's HTTP client and waits up to ten seconds. If no
    // answer comes, the failure is recorded and an empty response returned, so the test goes on to
    // its own checks instead of reading a missing value.
    shortcode::HttpResponse request(const std::string& method, const std::string& path,
                                    std::vector<std::pair<std::string, std::string>> headers = {},
                                    std::string body = {}) {
        shortcode::HttpRequest r;
        r.method = method;
        r.host = "127.0.0.1";
        r.port = server.port();
        r.path = path;
        r.headers = std::move(headers);
        r.body.assign(body.begin(), body.end());
        r.timeout_ms = 10000;
        auto got = shortcode::http_request_bytes(r);
        EXPECT_TRUE(got) << got.error();
        return got ? *got : shortcode::HttpResponse{};
    }
    static std::string text(const shortcode::HttpResponse& r) {
        return std::string(r.body.begin(), r.body.end());
    }
    // For tests that must write the request's bytes themselves or send several requests over one
    // connection.
    RawConnection connect() { return RawConnection("127.0.0.1", server.port()); }
    // Joins a request line, the Host line and any further header lines, then the blank line that
    // ends the head. A body is appended by the caller, who must also pass the matching
    // Content-Length or Transfer-Encoding line.
    std::string head_of(const std::string& request_line,
                        const std::vector<std::string>& lines = {}) {
        std::string out = request_line + "\r\nHost: " + server.authority() + "\r\n";
        for (const auto& l : lines) out += l + "\r\n";
        return out + "\r\n";
    }
};

const std::pair<std::string, std::string> kJson{"Content-Type", "application/json"};

// The status tells how far the body got: 415 for a content type that is not JSON, 400 for text
// that does not parse, 422 for valid JSON that does not fit Sample. A number written 60.0 is a
// float and does not fit an integer, even though its value is whole.
TEST_F(RouterTest, JsonBodyRejectionsCarryTheirStatusAndText) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        uint16_t status;
        const char* text_start;
    } cases[] = {
        {"fits", {kJson}, R"({"level":7,"name":"a","extra":[1]})", 200, "{\"level\":7"},
        {"suffix type",
         {{"Content-Type", "application/vnd.vh+json; charset=utf-8"}},
         R"({"level":1})",
         200,
         "{"},
        {"no content type", {}, R"({"level":7})", 415, "Expected request with"},
        {"plain text", {{"Content-Type", "text/plain"}}, R"({"level":7})", 415, "Expected"},
        {"malformed", {kJson}, R"({"level":)", 400, "Failed to parse the request body as JSON"},
        {"empty body", {kJson}, "", 400, "Failed to parse"},
        {"duplicate key",
         {kJson},
         R"({"level":1,"level":2})",
         422,
         "Failed to deserialize the JSON body into the target type: duplicate field `level`"},
        {"null for a required key",
         {kJson},
         R"({"level":null})",
         422,
         "Failed to deserialize the JSON body into the target type: invalid type: null"},
        {"out of range",
         {kJson},
         R"({"level":256})",
         422,
         "Failed to deserialize the JSON body into the target type: invalid value: integer "
         "`256`"},
        {"whole float is no integer",
         {kJson},
         R"({"level":60.0})",
         422,
         "Failed to deserialize the JSON body into the target type: invalid type: floating"},
        {"missing key named",
         {kJson},
         R"({"name":"x"})",
         422,
         "Failed to deserialize the JSON body into the target type: missing field `level`"},
        {"wrong top-level type", {kJson}, "[]", 422, "Failed to deserialize"},
    };
    for (const auto& c : cases) {
        const auto r = request("POST", "/t/json", c.headers, c.body);
        EXPECT_EQ(r.status, c.status) << c.name;
        // Only the start of the text is compared, so the rest of a parser's message may vary.
        EXPECT_TRUE(text(r).starts_with(c.text_start)) << c.name << ": " << text(r);
    }
    // Just the two cases answered with 200 reached the handler.
    EXPECT_EQ(calls.json.load(), 2);
}

TEST_F(RouterTest, AccessIsTestedOnlyAfterTheBodyDecodes) {
    // The forwarding header is what makes the administrator rule refuse these requests. Sent with
    // a bad body, they still get the body's own status, 400 or 422, and the 403 appears only once
    // the body decodes.
    const std::vector<std::pair<std::string, std::string>> stranger = {
        kJson, {"X-Forwarded-For", "203.0.113.9"}};
    auto r = request("POST", "/t/json", stranger, R"({"level":1})");
    EXPECT_EQ(r.status, 403);
    EXPECT_TRUE(r.body.empty());
    r = request("POST", "/t/json", stranger, R"({"level":)");
    EXPECT_EQ(r.status, 400);
    r = request("POST", "/t/json", stranger, R"({"level":300})");
    EXPECT_EQ(r.status, 422);
    // No Content-Type is given, so the answer is 415 even though the Host is foreign: the type is
    // checked before access as well.
    r = request("POST", "/t/json", {{"Host", "evil.example"}}, R"({"level":1})");
    EXPECT_EQ(r.status, 415);
    EXPECT_EQ(calls.json.load(), 0);

    // An Origin of "null" is refused, while the server's own origin passes on the same route.
    r = request("POST", "/t/nobody", {{"Origin", "null"}});
    EXPECT_EQ(r.status, 403);
    r = request("POST", "/t/nobody", {{"Origin", "http://" + server.authority()}});
    EXPECT_EQ(r.status, 200);
}

TEST_F(RouterTest, JsonBodiesAreLimitedTo2MiB) {
    // The length is known from the head here, and 3 MiB is over the limit.
    std::string big = R"({"level":1,"pad":")" + std::string(3 * 1024 * 1024, 'x') + "\"}";
    EXPECT_EQ(request("POST", "/t/json", {kJson}, big).status, 413);

    // Exactly at the limit still reads.
    std::string at_limit = R"({"level":2,"pad":")";
    // The filler is the limit less the text so far and less the two closing characters, so the
    // finished body is exactly kJsonBodyLimit bytes.
    at_limit += std::string(kJsonBodyLimit - at_limit.size() - 2, 'y') + "\"}";
    ASSERT_EQ(at_limit.size(), kJsonBodyLimit);
    EXPECT_EQ(request("POST", "/t/json", {kJson}, at_limit).status, 200);

    // Without a length: counted while the chunks arrive.
    auto c = connect();
    std::string chunked = head_of("POST /t/json HTTP/1.1",
                                  {"Content-Type: application/json", "Transfer-Encoding: chunked"});
    const std::string piece(64 * 1024, 'z');
    char size_line[32];
    // A chunk states its size in hexadecimal: 65536 is written as 10000.
    std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
    // 48 chunks of 64 KiB make 3 MiB. The content is not even JSON, so an answer of 413 rather
    // than 400 shows that the limit is applied before any parsing.
    for (int i = 0; i < 48; ++i) chunked += size_line + piece + "\r\n";
    chunked += "0\r\n\r\n";
    const auto answer = c.exchange(chunked);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413u);
    // Only the body exactly at the limit reached the handler.
    EXPECT_EQ(calls.json.load(), 1);
}

TEST_F(RouterTest, UploadBodiesAreStreamedWithoutALimit) {
    // Larger than the JSON limit, and the odd 17 bytes keep the length from being a multiple of a
    // power-of-two piece size, so the last piece is a short one. The bytes follow the pattern
    // count_upload checks.
    std::string body(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    const auto r =
        request("POST", "/t/upload", {{"Content-Type", "application/octet-stream"}}, body);
    ASSERT_EQ(r.status, 200) << text(r);
    const auto reply = nlohmann::json::parse(text(r));
    EXPECT_EQ(reply["total"], body.size());
    // The handler never sees more than kStreamPieceBytes at once, so the body's size does not
    // decide how much one piece holds in memory.
    EXPECT_LE(reply["largest"].get<std::size_t>(), kStreamPieceBytes);
    EXPECT_TRUE(reply["intact"].get<bool>());

    // Chunked, too.
    auto c = connect();
    std::string chunked = head_of("POST /t/upload HTTP/1.1", {"Transfer-Encoding: chunked"});
    // Two chunks of 5 and 3 bytes and the closing empty chunk: the handler must count 8 bytes,
    // without the chunk framing.
    chunked += "5\r\n" + body.substr(0, 5) + "\r\n3\r\n" + body.substr(5, 3) + "\r\n0\r\n\r\n";
    const auto answer = c.exchange(chunked);
    ASSERT_TRUE(answer);
    EXPECT_EQ(nlohmann::json::parse(answer->body)["total"], 8);

    // A refused upload is not read at all.
    const int before = calls.upload.load();
    // The Cf-Ray header makes the administrator rule refuse the upload. As count_upload counts
    // before it reads, an unchanged count shows it never started.
    EXPECT_EQ(request("POST", "/t/upload_admin", {{"Cf-Ray", "1"}}, body).status, 403);
    EXPECT_EQ(calls.upload.load(), before);
}

TEST_F(RouterTest, QueryAndPathParameters) {
    // The route echoes its parsed query, so the reply shows "+" turned into a space and the
    // escapes decoded.
    auto r = request("GET", "/t/query?pin=12+34&room=ph%C3%B2ng");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text(r), R"({"pin":"12 34","room":"phòng"})");
    r = request("GET", "/t/query?pin=1&pin=2");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(text(r), "Failed to deserialize query string: duplicate field `pin`");

    r = request("GET", "/t/item/box_%C3%A4");
    EXPECT_EQ(text(r), R"({"id":"box_ä"})");
    // Undecodable bytes in the parameter answer 400, but an empty parameter does not match the
    // route at all and answers 404.
    EXPECT_EQ(request("GET", "/t/item/%FF").status, 400);
    EXPECT_EQ(request("GET", "/t/item/").status, 404);
    // A route without a query type ignores the query, repeated keys included.
    EXPECT_EQ(request("GET", "/t/item/x?a=1&a=2").status, 200);
}

// The last request matters as much as the failure: a pool whose thread ended with the exception
// could not run the next piece of work.
TEST_F(RouterTest, BlockingWorkRunsOnThePoolAndFailuresAnswer500) {
    auto r = request("GET", "/t/blocking");
    EXPECT_EQ(text(r), R"({"elsewhere":true})");
    r = request("GET", "/t/throws");
    EXPECT_EQ(r.status, 500);
    // What failed stays inside the program.
    EXPECT_EQ(text(r), "Internal Server Error");
    // The pool thread survived the failure.
    EXPECT_EQ(request("GET", "/t/blocking").status, 200);
}

TEST_F(RouterTest, UnknownPathsAndMethodsHaveEmptyAnswers) {
    // One connection serves all four requests, so each empty answer must also be framed well
    // enough for the next one to be read.
    auto c = connect();
    auto r = c.exchange(head_of("GET /t/nowhere HTTP/1.1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404u);
    EXPECT_TRUE(r->body.empty());
    EXPECT_FALSE(r->has_header(http::field::content_type));

    r = c.exchange(head_of("DELETE /t/item/1 HTTP/1.1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405u);
    // HEAD is listed although only a GET route was added; the POST route below lists POST alone.
    EXPECT_EQ(r->header(http::field::allow), "GET,HEAD");
    EXPECT_TRUE(r->body.empty());

    r = c.exchange(head_of("GET /t/json HTTP/1.1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405u);
    EXPECT_EQ(r->header(http::field::allow), "POST");

    // OPTIONS has no handling of its own (no cross-origin preflight answers).
    r = c.exchange(head_of("OPTIONS /t/nobody HTTP/1.1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 405u);
}

// Neither the handler nor the 404 answer reads the body. If "hello" stayed in the connection, its
// bytes would be taken for the start of the next request line. The last GET shows that the
// connection is still in step after both.
TEST_F(RouterTest, AnUnreadBodyIsDrainedSoTheConnectionGoesOn) {
    auto c = connect();
    auto r = c.exchange(head_of("POST /t/nobody HTTP/1.1", {"Content-Length: 5"}) + "hello");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
    r = c.exchange(head_of("POST /t/nowhere HTTP/1.1", {"Content-Length: 3"}) + "abc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404u);
    r = c.exchange(head_of("GET /t/item/after HTTP/1.1"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, R"({"id":"after"})");
}

TEST_F(RouterTest, MalformedHeadsAreAnsweredAndClosed) {
    {
        auto c = connect();
        // After a head that cannot be parsed there is no telling where the next request begins, so
        // the connection is closed once the 400 is sent.
        const auto r = c.exchange("NOT A REQUEST\r\n\r\n");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400u);
        EXPECT_TRUE(c.closed_by_server());
    }
    {
        auto c = connect();
        // One header line with 16 KiB of filler takes the head past its size limit, which answers
        // 431, not 400.
        const auto r = c.exchange(
            head_of("GET /t/item/x HTTP/1.1", {"X-Filler: " + std::string(16 * 1024, 'a')}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 431u);
    }
    {
        auto c = connect();
        // The length is above 18446744073709551615, the largest 64-bit number. It must be refused
        // as malformed and not wrap round to a small length.
        const auto r = c.exchange(
            head_of("POST /t/json HTTP/1.1",
                    {"Content-Type: application/json", "Content-Length: 9999999999999999999999"}));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400u);
    }
}

// Each case departs from a good handshake in one respect, so the status belongs to that fault
// alone. A wrong method answers 405 even with every upgrade header present, and HTTP/1.0 answers
// 426.
TEST_F(RouterTest, WebSocketUpgradeRules) {
    const std::vector<std::string> upgrade = {"Connection: Upgrade", "Upgrade: websocket",
                                              "Sec-WebSocket-Version: 13",
                                              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
    // Returns the handshake lines except those starting with the prefix. Leaving out "Upgrade"
    // keeps "Connection: Upgrade", because only the start of a line is compared.
    const auto without = [&](const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& l : upgrade) {
            if (!l.starts_with(prefix)) out.push_back(l);
        }
        return out;
    };
    const struct {
        const char* name;
        std::string request;
        unsigned status;
    } cases[] = {
        {"post", head_of("POST /t/ws HTTP/1.1", upgrade), 405},
        {"head", head_of("HEAD /t/ws HTTP/1.1", upgrade), 405},
        {"no connection token", head_of("GET /t/ws HTTP/1.1", without("Connection")), 400},
        {"no upgrade", head_of("GET /t/ws HTTP/1.1", without("Upgrade")), 400},
        {"old version",
         head_of("GET /t/ws HTTP/1.1",
                 [&] {
                     auto l = without("Sec-WebSocket-Version");
                     l.push_back("Sec-WebSocket-Version: 8");
                     return l;
                 }()),
         400},
        {"no key", head_of("GET /t/ws HTTP/1.1", without("Sec-WebSocket-Key")), 400},
        {"http/1.0", head_of("GET /t/ws HTTP/1.0", upgrade), 426},
        {"administrator only",
         head_of("GET /t/ws_admin HTTP/1.1",
                 [&] {
                     // The handshake is complete here; the foreign Origin alone leads to the 403,
                     // so access is tested for WebSocket routes too.
                     auto l = upgrade;
                     l.push_back("Origin: http://evil.example");
                     return l;
                 }()),
         403},
    };
    for (const auto& c : cases) {
        auto conn = connect();
        // An answer to HEAD has no body even if its head gives a length, so the flag is set for
        // that one case.
        const auto r = conn.exchange(c.request, c.request.starts_with("HEAD"));
        ASSERT_TRUE(r) << c.name;
        EXPECT_EQ(r->status, c.status) << c.name;
    }
}

// Uses the blocking calls of a real WebSocket client, so the io_context is never run.
TEST_F(RouterTest, WebSocketSessionsRunOnTheUpgradedConnection) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), server.port()});
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.handshake(server.authority(), "/t/ws");
    ws.write(asio::buffer(std::string("xin chào")));
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "xin chào");

    // Beyond the route's message limit the server ends the session.
    buffer.consume(buffer.size());
    boost::system::error_code ec;
    // 2048 bytes against the route's limit of 1024. The server may close while this is being sent,
    // so both calls take an error code instead of throwing, and only the read's result is checked.
    ws.write(asio::buffer(std::string(2048, 'x')), ec);
    ws.read(buffer, ec);
    EXPECT_TRUE(ec);
}

TEST(ServeRouter, StopsOnRequestAndRefusesABusyPort) {
    // Port 0 lets the system pick a free port. The second bind then uses the number actually
    // given, and it fails because first still holds that port.
    auto first = bind_http_listener("127.0.0.1:0");
    ASSERT_TRUE(first) << first.error();
    const std::string address = "127.0.0.1:" + std::to_string(first->local.port());
    const auto second = bind_http_listener(address);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(),
              "Failed binding HTTP/WS server on " + address + ": Address already in use");
    EXPECT_EQ(bind_http_listener("nonsense").error(),
              "Failed binding HTTP/WS server on nonsense: invalid socket address syntax");

    ServerStopHandle stop;
    // Starts as a failure, so a good result at the end can only come from serve_router returning.
    Status result = fail("not returned");
    std::thread serving([&] { result = serve_router(make_router({}), std::move(*first), stop); });
    // The request may land before or after the thread has begun serving, and serving has to end
    // either way. The join comes before result is read, which keeps the two threads from touching
    // it at once.
    stop.request_stop();
    serving.join();
    EXPECT_TRUE(result.ok());

    // A stop asked before serving begins ends serving at once.
    auto third = bind_http_listener("127.0.0.1:0");
    ASSERT_TRUE(third);
    // The handle is the same one as above and stays stopped, so this call returns on the test's
    // own thread; if it served first, the test would hang.
    EXPECT_TRUE(serve_router(make_router({}), std::move(*third), stop).ok());
}

}  // namespace
}  // namespace vh::web_server
