#include "reach/ntfy_store.hpp"

#include <vector>

#include "reach/http_request.hpp"
#include "reach/record_seal.hpp"
#include "util/unicode.hpp"

namespace vh::shortcode {
namespace {

constexpr std::uint32_t kPublishTimeoutMs = 3500;

HttpRequest request_to(const NtfyService& service) {
    HttpRequest r;
    r.tls = service.tls;
    r.host = service.host;
    r.port = service.port;
    r.ca_file = service.ca_file;
    return r;
}

bool success_status(std::uint16_t status) {
    return status >= 200 && status <= 299;
}

}  // namespace

Status ntfy_publish(const NtfyService& service, std::string_view topic_hash,
                    std::string_view sealed) {
    HttpRequest r = request_to(service);
    r.method = "POST";
    r.path = "/vh21_" + std::string(topic_hash);
    r.headers = {{"Title", "vh"}, {"Content-Type", "text/plain"}};
    r.body.assign(sealed.begin(), sealed.end());
    r.timeout_ms = kPublishTimeoutMs;
    auto reply = http_request_bytes(r);
    if (!reply) return std::move(reply).take_error();
    if (!success_status(reply->status))
        return fail("ntfy publish HTTP " + std::to_string(reply->status));
    return ok();
}

std::optional<ShortCodeRecord> best_record_in_ntfy_body(std::string_view code,
                                                        std::string_view body) {
    const std::string text = utf8_lossy(body);
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(trim_white_space(line));
        start = end + 1;
    }
    std::optional<ShortCodeRecord> best;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        auto record = decrypt_shortcode_record(code, *it);
        if (!record) continue;
        // Newest line first, so a tie keeps the one met first: the later line.
        if (!best || record->ts_sec > best->ts_sec) best = std::move(record);
    }
    return best;
}

Result<ShortCodeRecord> ntfy_poll_best(const NtfyService& service, std::string_view code,
                                       std::string_view topic_hash, std::uint32_t timeout_ms) {
    HttpRequest r = request_to(service);
    r.method = "GET";
    r.path = "/vh21_" + std::string(topic_hash) + "/raw?poll=1&since=12h";
    r.timeout_ms = timeout_ms;
    auto reply = http_request_bytes(r);
    if (!reply) return std::move(reply).take_error();
    if (!success_status(reply->status))
        return fail("ntfy poll HTTP " + std::to_string(reply->status));
    const std::string_view body(reinterpret_cast<const char*>(reply->body.data()),
                                reply->body.size());
    auto best = best_record_in_ntfy_body(code, body);
    if (!best) return fail("No valid VellCode record found on ntfy cache");
    return std::move(*best);
}

}  // namespace vh::shortcode
