#pragma once
// Finding a host by its short code: ask the MQTT broker and the ntfy service
// at once and take the best record that opens under the code.

#include <cstdint>
#include <string_view>

#include "reach/reach_endpoints.hpp"
#include "reach/shortcode_record.hpp"
#include "util/result.hpp"

namespace vh::shortcode {

// Waits at most `timeout_secs` for a first record, then at most 250 ms more
// for a newer one with a tunnel URL when the first has none. The two store
// workers are not joined; they end by their own time-outs. Failures:
// "Mã VellCode '{}' không đúng định dạng 8 ký tự chữ+số" (the typed text) and
// "Không tìm thấy máy chủ với mã VellCode {} (kiểm tra máy chủ đã bật Chia Sẻ chưa)";
// and "SHA-256 failed: {}" when the crypto library cannot name the topic.
Result<ShortCodeRecord> resolve_shortcode_record(std::string_view code, std::uint64_t timeout_secs,
                                                 const StoreEndpoints& stores);
Result<ShortCodeRecord> resolve_shortcode_record(std::string_view code, std::uint64_t timeout_secs);

}  // namespace vh::shortcode
