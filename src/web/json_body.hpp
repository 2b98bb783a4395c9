#pragma once
// The framework's reading of JSON request bodies: the content-type rule and
// the split of failures into malformed JSON (400) and JSON that does not fit
// the route's type (422).

#include <boost/beast/http/fields.hpp>
#include <optional>
#include <string_view>

#include "web/http_types.hpp"

namespace vh::web_server {

// A Content-Type of visible ASCII whose media type is application/json or
// application/<anything>+json, parameters allowed, any case.
bool is_json_content_type(const http::fields& headers);

// The standard rejections, with their texts.
Reply unsupported_media_type();
Reply payload_too_large();
Reply body_read_failed(std::string_view error);
Reply malformed_json(std::string_view error);
Reply unfitting_json(std::string_view error);

// Parses request.body strictly into request.json; the rejection when it does
// not parse. A key given twice is no syntax error: the text is JSON, it just
// does not fit any record, so it is 422 like a missing key.
std::optional<Reply> parse_json_body(Request& request);

}  // namespace vh::web_server
