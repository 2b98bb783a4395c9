#pragma once
// The host record behind a short code: where and how to reach the host at one
// moment. It travels only sealed (see record_seal.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/json_strict.hpp"
#include "util/result.hpp"

namespace vh::shortcode {

struct ShortCodeRecord {
    std::uint8_t v = 1;
    std::string code;  // display form XXXX-XXXX
    std::string tunnel_url;
    std::vector<std::string> lan_ips;
    std::vector<std::string> vpn_ips;
    std::uint16_t http_port = 0;
    std::uint16_t udp_port = 0;
    std::string hostname;
    std::string version;
    std::uint64_t ts_sec = 0;

    bool operator==(const ShortCodeRecord&) const = default;
};

// Compact JSON, keys in field order.
Result<std::string> write_shortcode_record(const ShortCodeRecord& record);

// Object (any key order, unknown keys skipped, repeated keys refused) or an
// array of exactly ten values in field order. `lan_ips`, `vpn_ips` and
// `version` may be missing; the other seven are required.
Result<ShortCodeRecord> read_shortcode_record(const json::Value& value);
Result<ShortCodeRecord> parse_shortcode_record(std::string_view text);

}  // namespace vh::shortcode
