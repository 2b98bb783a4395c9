#pragma once
// Finding the route of a request target, and decoding the parts of it that
// reach handlers (path parameters, the query).

#include <string>
#include <string_view>
#include <vector>

#include "util/percent_decode.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

struct Target {
    std::string_view path;   // raw, as sent
    std::string_view query;  // after "?", empty when none
};

// Origin form "/p?q" as sent; the absolute form "http://host/p?q" gives its
// path and query. Anything else gives an empty path, which no route matches.
Target split_target(std::string_view target);

struct RouteMatch {
    enum class Kind { found, no_path, no_method, bad_path };
    Kind kind = Kind::no_path;
    const Route* route = nullptr;
    std::map<std::string, std::string> params;
    std::string allow;  // no_method: the path's methods, "GET,HEAD"
    std::string error;  // bad_path: the 400 text
};

// Literal segments must match exactly (case counts, no trailing-slash
// leniency); a ":name" segment matches one non-empty segment, and is
// percent-decoded for the handler (not UTF-8 afterwards: bad_path). Literal
// routes win over parameter routes. Every GET route but a WebSocket route
// also answers HEAD.
RouteMatch match_route(const std::vector<Route>& routes, http::verb method,
                       std::string_view raw_path);

// %XX sequences become their byte (util/percent_decode.hpp).
using vh::percent_decode;

// application/x-www-form-urlencoded: "+" is a space, invalid UTF-8 becomes
// U+FFFD, empty pairs are skipped, a key without "=" has an empty value. A key
// given twice: "Failed to deserialize query string: duplicate field `k`".
Result<QueryMap> parse_query(std::string_view query);

}  // namespace vh::web_server
