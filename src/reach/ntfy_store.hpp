#pragma once
// The ntfy side of the short-code stores: each publish adds a message to the
// code's topic; a poll reads the last 12 hours of them.

#include <cstdint>
#include <string_view>

#include "reach/reach_endpoints.hpp"
#include "reach/shortcode_record.hpp"
#include "util/result.hpp"

namespace vh::shortcode {

// POST "/vh21_{hash}" with Title "vh" and Content-Type "text/plain";
// a status outside 200-299 fails with "ntfy publish HTTP {status}".
Status ntfy_publish(const NtfyService& service, std::string_view topic_hash,
                    std::string_view sealed);

// GET "/vh21_{hash}/raw?poll=1&since=12h" and open every line, newest first;
// the opened record with the greatest `ts_sec` wins (on a tie, the newer line).
// Failures: "ntfy poll HTTP {status}", "No valid VellCode record found on ntfy cache".
Result<ShortCodeRecord> ntfy_poll_best(const NtfyService& service, std::string_view code,
                                       std::string_view topic_hash, std::uint32_t timeout_ms);

// The best record among the lines of a poll body (exposed for tests).
std::optional<ShortCodeRecord> best_record_in_ntfy_body(std::string_view code,
                                                        std::string_view body);

}  // namespace vh::shortcode
