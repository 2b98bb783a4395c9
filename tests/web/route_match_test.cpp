/*
 * Checks the pure steps between a request's bytes and its handler: splitting the target, matching
 * the path against a route table, decoding parameters and query, and judging a JSON body, plus how
 * a generic JSON reply is written. No server runs. The matching tests build a small table and look
 * only at the returned RouteMatch, so the handlers in it are never called. Most tests walk a list
 * of cases and print the input on failure.
 */
#include "web/route_match.hpp"

#include <gtest/gtest.h>

#include "web/json_body.hpp"

namespace vh::web_server {
namespace {

// Fills the handler slot of a route. The matching tests never run it, so its reply has no bearing
// on them.
Handler nothing() {
    return [](Request&) -> asio::awaitable<Reply> { co_return Reply::empty(http::status::ok); };
}

std::vector<Route> table() {
    std::vector<Route> t;
    t.push_back(route(http::verb::get, "/api/status", Access::administrator, nothing()));
    t.push_back(route(http::verb::post, "/api/host/stop", Access::administrator, nothing()));
    // The parameter route is added before the literal one that also fits
    // "/api/files/download/latest", so a match that simply took the first fit would pick this one.
    // The differing access values show which route won.
    t.push_back(route(http::verb::get, "/api/files/download/:id", Access::file_gate, nothing()));
    t.push_back(route(http::verb::get, "/api/files/download/latest", Access::none, nothing()));
    t.push_back(websocket_route("/ws/relay/:room", Access::none, 1024,
                                [](Request&, WebSocket&) -> asio::awaitable<void> { co_return; }));
    return t;
}

// Literal segments are compared without decoding: "/api/%73tatus" would decode to "/api/status"
// and still finds nothing. A parameter needs exactly one non-empty segment, so both "download/"
// and "download/a/b" miss.
TEST(MatchRoute, PathsAreExactAndCaseSensitive) {
    const auto t = table();
    const std::pair<const char*, RouteMatch::Kind> cases[] = {
        {"/api/status", RouteMatch::Kind::found},
        {"/api/status/", RouteMatch::Kind::no_path},
        {"/API/STATUS", RouteMatch::Kind::no_path},
        {"/api/%73tatus", RouteMatch::Kind::no_path},
        {"//api/status", RouteMatch::Kind::no_path},
        {"/api/files/download/", RouteMatch::Kind::no_path},
        {"/api/files/download/a/b", RouteMatch::Kind::no_path},
        {"", RouteMatch::Kind::no_path},
    };
    for (const auto& [path, kind] : cases) {
        EXPECT_EQ(match_route(t, http::verb::get, path).kind, kind) << path;
    }
}

// A known path with the wrong method is no_method rather than no_path, and allow then lists what
// the path does answer. HEAD is accepted on a GET route without a route of its own.
TEST(MatchRoute, MethodsHeadAndAllow) {
    const auto t = table();
    auto m = match_route(t, http::verb::head, "/api/status");
    EXPECT_EQ(m.kind, RouteMatch::Kind::found);

    m = match_route(t, http::verb::delete_, "/api/status");
    EXPECT_EQ(m.kind, RouteMatch::Kind::no_method);
    EXPECT_EQ(m.allow, "GET,HEAD");

    m = match_route(t, http::verb::get, "/api/host/stop");
    EXPECT_EQ(m.kind, RouteMatch::Kind::no_method);
    EXPECT_EQ(m.allow, "POST");

    // A WebSocket route answers GET only.
    m = match_route(t, http::verb::head, "/ws/relay/lobby");
    EXPECT_EQ(m.kind, RouteMatch::Kind::no_method);
    EXPECT_EQ(m.allow, "GET");
    m = match_route(t, http::verb::post, "/ws/relay/lobby");
    EXPECT_EQ(m.kind, RouteMatch::Kind::no_method);
}

TEST(MatchRoute, ParametersAreDecodedAndMustBeUtf8) {
    const auto t = table();
    // The path is divided at slashes before parameters are decoded, so the slash from %2F stays
    // inside the one segment. Decoding first would give two segments and no match.
    auto m = match_route(t, http::verb::get, "/api/files/download/box_%41%2Fb+c");
    ASSERT_EQ(m.kind, RouteMatch::Kind::found);
    EXPECT_EQ(m.params.at("id"), "box_A/b+c");  // "+" is no space in a path

    m = match_route(t, http::verb::get, "/ws/relay/ph%C3%B2ng");
    ASSERT_EQ(m.kind, RouteMatch::Kind::found);
    EXPECT_EQ(m.params.at("room"), "phòng");

    // The byte FF cannot occur in UTF-8. The path does fit the route, so the result is bad_path
    // with a text, not no_path.
    m = match_route(t, http::verb::get, "/ws/relay/%FF");
    EXPECT_EQ(m.kind, RouteMatch::Kind::bad_path);
    EXPECT_FALSE(m.error.empty());

    // A malformed escape stays as it is.
    m = match_route(t, http::verb::get, "/ws/relay/100%");
    ASSERT_EQ(m.kind, RouteMatch::Kind::found);
    EXPECT_EQ(m.params.at("room"), "100%");

    // A literal route wins over a parameter route.
    m = match_route(t, http::verb::get, "/api/files/download/latest");
    ASSERT_EQ(m.kind, RouteMatch::Kind::found);
    EXPECT_EQ(m.route->access, Access::none);
    EXPECT_TRUE(m.params.empty());
}

// Only the first "?" divides, so "/a?b?c" keeps "b?c" as its query. An absolute target loses its
// scheme and authority, whatever the scheme's case, and gets "/" when no path follows. Targets of
// another shape give an empty path.
TEST(SplitTarget, OriginAndAbsoluteForms) {
    const struct {
        const char* target;
        const char* path;
        const char* query;
    } cases[] = {
        {"/api/status", "/api/status", ""},
        {"/ws/stream?pin=1234", "/ws/stream", "pin=1234"},
        {"/a?b?c", "/a", "b?c"},
        {"http://127.0.0.1:9790/api/status?x=1", "/api/status", "x=1"},
        {"HTTP://localhost", "/", ""},
        {"*", "", ""},
        {"api/status", "", ""},
    };
    for (const auto& c : cases) {
        const Target t = split_target(c.target);
        EXPECT_EQ(t.path, c.path) << c.target;
        EXPECT_EQ(t.query, c.query) << c.target;
    }
}

TEST(ParseQuery, FormDecodingAndRepeatedKeys) {
    // Here "+" becomes a space, unlike in a path. The empty piece between the two "&" adds no key,
    // and "flag" without "=" gets an empty value, which leaves four keys.
    auto q = parse_query("pin=12+34&name=a%20b%C3%A4&&flag&empty=");
    ASSERT_TRUE(q) << q.error();
    EXPECT_EQ(q->at("pin"), "12 34");
    EXPECT_EQ(q->at("name"), "a bä");
    EXPECT_EQ(q->at("flag"), "");
    EXPECT_EQ(q->at("empty"), "");
    EXPECT_EQ(q->size(), 4u);

    // Invalid UTF-8 in a query value is replaced by U+FFFD (bytes EF BF BD) and parsing succeeds,
    // where a path parameter with the same byte is refused.
    q = parse_query("bad=%FF");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->at("bad"), "\xEF\xBF\xBD");

    q = parse_query("pin=1&pin=2");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error(), "Failed to deserialize query string: duplicate field `pin`");
    EXPECT_FALSE(parse_query("a%3D=1&a%3d=2"));  // the same key once decoded
}

// Type and subtype must both be present and are compared without regard to case. Parameters after
// ";" may be anything well formed, but a name without a value, as in "; charset", makes the whole
// header not JSON.
TEST(JsonContentType, ApplicationJsonOrAPlusJsonSuffix) {
    const std::pair<const char*, bool> cases[] = {
        {"application/json", true},
        {"application/json; charset=utf-8", true},
        {"Application/JSON", true},
        {"application/vnd.api+json", true},
        {"application/problem+JSON;q=1", true},
        {"text/json", false},
        {"application/jsonx", false},
        {"application/x-www-form-urlencoded", false},
        {"application", false},
        {"application/", false},
        {"/json", false},
        {"application/json; charset", false},
        {"application/json\x80", false},
        {"", false},
    };
    for (const auto& [value, json] : cases) {
        http::fields fields;
        fields.set(http::field::content_type, value);
        EXPECT_EQ(is_json_content_type(fields), json) << value;
    }
    // A missing header counts the same as a wrong type.
    EXPECT_FALSE(is_json_content_type(http::fields{}));
}

// The two statuses separate text that is not JSON (400) from JSON whose repeated keys cannot fit a
// target (422), at any depth. 1e400 is beyond the range of a double, about 1.8e308, and counts as
// malformed, as do a leading byte order mark and invalid UTF-8.
TEST(JsonBody, DuplicateKeysDoNotFitMalformedTextIsBadRequest) {
    const struct {
        const char* body;
        std::optional<http::status> rejection;
    } cases[] = {
        {R"({"a":1})", std::nullopt},
        {R"({"a":1,"a":2})", http::status::unprocessable_entity},
        {R"({"x":{"b":1,"b":1}})", http::status::unprocessable_entity},
        {R"({"a":)", http::status::bad_request},
        {"", http::status::bad_request},
        {R"({"a":1} x)", http::status::bad_request},
        {R"({"a":1e400})", http::status::bad_request},
        {"\xEF\xBB\xBF{}", http::status::bad_request},
        {"{\"a\":\"\xff\"}", http::status::bad_request},
    };
    for (const auto& c : cases) {
        Request r;
        r.body = c.body;
        // An empty result means the body was accepted; otherwise it holds the finished reply to
        // send.
        const auto rejection = parse_json_body(r);
        if (!c.rejection) {
            EXPECT_FALSE(rejection) << c.body;
        } else {
            ASSERT_TRUE(rejection) << c.body;
            EXPECT_EQ(rejection->status, *c.rejection) << c.body;
            EXPECT_EQ(rejection->content_type, kTextContentType);
        }
    }
}

TEST(GenericReply, KeysInByteOrderAndFloatsWidened) {
    // Uppercase sorts first because "B" is byte 42 hex and "a" is 61. The float 0.1f is printed
    // with the digits of the double it widens to, 0.10000000149011612, not as 0.1.
    const nlohmann::json value = {{"ok", true}, {"b", 0.1f}, {"a", nullptr}, {"B", 1}};
    const Reply reply = Reply::generic_json(value);
    EXPECT_EQ(reply.body, R"({"B":1,"a":null,"b":0.10000000149011612,"ok":true})");
    EXPECT_EQ(reply.content_type, "application/json");
    // Neither value can be written as JSON directly: NaN becomes null, and the stray byte becomes
    // U+FFFD instead of making the dump throw.
    const nlohmann::json odd = {{"t", std::string("bad \xff")}, {"n", std::nanf("")}};
    EXPECT_EQ(Reply::generic_json(odd).body, "{\"n\":null,\"t\":\"bad \xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace vh::web_server
