#include "web/json_body.hpp"

#include <string>

namespace vh::web_server {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return false;
        if (std::string_view("()<>@,;:\\\"/[]?=").find(c) != std::string_view::npos) return false;
    }
    return true;
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool is_json_content_type(const http::fields& headers) {
    const auto it = headers.find(http::field::content_type);
    if (it == headers.end()) return false;
    const std::string_view value = it->value();
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    const std::size_t semicolon = value.find(';');
    const std::string_view essence = trim_blanks(value.substr(0, semicolon));
    const std::size_t slash = essence.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string type = lower(essence.substr(0, slash));
    const std::string subtype = lower(essence.substr(slash + 1));
    if (!is_token(type) || !is_token(subtype)) return false;
    // Parameters must at least look like name=value.
    if (semicolon != std::string_view::npos) {
        std::string_view rest = value.substr(semicolon + 1);
        while (true) {
            const std::size_t next = rest.find(';');
            const std::string_view param = trim_blanks(rest.substr(0, next));
            if (!param.empty()) {
                const std::size_t eq = param.find('=');
                if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
            }
            if (next == std::string_view::npos) break;
            rest.remove_prefix(next + 1);
        }
    }
    return type == "application" && (subtype == "json" || subtype.ends_with("+json"));
}

Reply unsupported_media_type() {
    return Reply::text(http::status::unsupported_media_type,
                       "Expected request with `Content-Type: application/json`");
}

Reply payload_too_large() {
    return Reply::text(http::status::payload_too_large,
                       "Failed to buffer the request body: length limit exceeded");
}

Reply body_read_failed(std::string_view error) {
    return Reply::text(http::status::bad_request,
                       "Failed to buffer the request body: " + std::string(error));
}

Reply malformed_json(std::string_view error) {
    return Reply::text(http::status::bad_request,
                       "Failed to parse the request body as JSON: " + std::string(error));
}

Reply unfitting_json(std::string_view error) {
    return Reply::text(
        http::status::unprocessable_entity,
        "Failed to deserialize the JSON body into the target type: " + std::string(error));
}

std::optional<Reply> parse_json_body(Request& request) {
    auto parsed = json::parse_strict(request.body);
    if (!parsed) {
        if (parsed.error().starts_with("duplicate field")) return unfitting_json(parsed.error());
        return malformed_json(parsed.error());
    }
    request.json = std::move(*parsed);
    return std::nullopt;
}

}  // namespace vh::web_server
