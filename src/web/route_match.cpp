#include "web/route_match.hpp"

#include "util/unicode.hpp"

namespace vh::web_server {
namespace {

std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        out.push_back(path.substr(start, slash == std::string_view::npos ? slash : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

bool has_parameters(const Route& r) {
    return r.path.find("/:") != std::string::npos;
}

// Matches one pattern; fills raw (undecoded) parameter values.
bool path_matches(const Route& r, std::string_view raw_path,
                  std::vector<std::pair<std::string, std::string_view>>& raw_params) {
    if (!has_parameters(r)) return r.path == raw_path;
    const auto pattern = segments(r.path);
    const auto given = segments(raw_path);
    if (pattern.size() != given.size()) return false;
    raw_params.clear();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i].starts_with(':')) {
            if (given[i].empty()) return false;
            raw_params.emplace_back(std::string(pattern[i].substr(1)), given[i]);
        } else if (pattern[i] != given[i]) {
            return false;
        }
    }
    return true;
}

bool answers(const Route& r, http::verb method) {
    if (r.method == method) return true;
    return method == http::verb::head && r.method == http::verb::get &&
           r.body != BodyKind::websocket;
}

}  // namespace

Target split_target(std::string_view target) {
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.size() >= scheme.size()) {
            bool same = true;
            for (std::size_t i = 0; i < scheme.size(); ++i) {
                char c = target[i];
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
                if (c != scheme[i]) same = false;
            }
            if (same) {
                const std::size_t slash = target.find('/', scheme.size());
                target =
                    slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
                break;
            }
        }
    }
    if (!target.starts_with('/')) return {};
    const std::size_t q = target.find('?');
    if (q == std::string_view::npos) return {target, {}};
    return {target.substr(0, q), target.substr(q + 1)};
}

RouteMatch match_route(const std::vector<Route>& routes, http::verb method,
                       std::string_view raw_path) {
    RouteMatch m;
    if (raw_path.empty()) return m;
    std::vector<std::pair<std::string, std::string_view>> raw_params;
    std::vector<std::pair<std::string, std::string_view>> found_params;
    std::vector<const Route*> on_path;
    const Route* chosen = nullptr;
    for (const bool parametric : {false, true}) {
        for (const Route& r : routes) {
            if (has_parameters(r) != parametric) continue;
            if (!path_matches(r, raw_path, raw_params)) continue;
            on_path.push_back(&r);
            if (chosen == nullptr && answers(r, method)) {
                chosen = &r;
                found_params = raw_params;
            }
        }
        if (!on_path.empty()) break;  // a literal route hides parameter routes
    }
    if (on_path.empty()) return m;
    if (chosen == nullptr) {
        m.kind = RouteMatch::Kind::no_method;
        std::vector<std::string> methods;
        const auto add = [&](std::string_view name) {
            for (const auto& known : methods) {
                if (known == name) return;
            }
            methods.emplace_back(name);
        };
        for (const Route* r : on_path) {
            add(http::to_string(r->method));
            if (r->method == http::verb::get && r->body != BodyKind::websocket) add("HEAD");
        }
        for (std::size_t i = 0; i < methods.size(); ++i) {
            if (i > 0) m.allow += ',';
            m.allow += methods[i];
        }
        return m;
    }
    for (const auto& [name, raw] : found_params) {
        std::string value = percent_decode(raw);
        if (!is_valid_utf8(value)) {
            m.kind = RouteMatch::Kind::bad_path;
            m.error = "Invalid URL: Cannot parse `" + utf8_lossy(value) +
                      "` to a `String`: the path segment is not valid UTF-8";
            return m;
        }
        m.params.emplace(name, std::move(value));
    }
    m.kind = RouteMatch::Kind::found;
    m.route = chosen;
    return m;
}

Result<QueryMap> parse_query(std::string_view query) {
    QueryMap out;
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        std::string key = utf8_lossy(percent_decode(pair.substr(0, eq), true));
        std::string value = eq == std::string_view::npos
                                ? std::string()
                                : utf8_lossy(percent_decode(pair.substr(eq + 1), true));
        if (!out.emplace(key, std::move(value)).second) {
            return fail("Failed to deserialize query string: duplicate field `" + key + "`");
        }
    }
    return out;
}

}  // namespace vh::web_server
