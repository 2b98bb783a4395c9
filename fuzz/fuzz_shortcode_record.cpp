// Host records behind short codes, as the public stores hand them out to
// anyone. The first byte picks the mode:
//   0: the rest is a record's JSON; one that reads writes back to JSON that
//      reads as the same record, and sealed under a code (naming that code,
//      stamped now) it opens under that code only;
//   1: the rest is "{code as typed}\n{sealed text}"; whatever opens names the
//      code it opened under and is not stale;
//   2: the rest is an ntfy poll body, followed by one genuine sealed line; the
//      best record must be the genuine one (nobody without the code can
//      forge a newer one).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "reach/ntfy_store.hpp"
#include "reach/record_seal.hpp"
#include "reach/shortcode_codes.hpp"
#include "reach/shortcode_record.hpp"

using namespace vh::shortcode;

namespace {

constexpr std::string_view kCode = "ABCD-2345";
constexpr std::string_view kNormalized = "ABCD2345";
constexpr std::string_view kOtherCode = "ABCD-2346";
constexpr std::uint64_t kNow = 1'800'000'000;

const ShortCodeRecord& genuine() {
    static const ShortCodeRecord r = [] {
        ShortCodeRecord g;
        g.code = std::string(kCode);
        g.tunnel_url = "https://fuzz-host.example";
        g.lan_ips = {"192.168.1.20"};
        g.http_port = 8080;
        g.udp_port = 9000;
        g.hostname = "fuzz";
        g.ts_sec = now_unix_secs();
        return g;
    }();
    return r;
}

const std::string& genuine_sealed() {
    static const std::string s = seal_shortcode_record(genuine(), kNormalized).value();
    return s;
}

void record_mode(std::string_view text) {
    auto record = parse_shortcode_record(text);
    if (!record) return;
    auto json = write_shortcode_record(*record);
    if (!json) std::abort();
    auto again = parse_shortcode_record(*json);
    if (!again || !(*again == *record)) std::abort();

    ShortCodeRecord named = *record;
    named.code = std::string(kCode);
    named.ts_sec = kNow;
    auto sealed = seal_shortcode_record(named, kNormalized);
    if (!sealed || !sealed->starts_with(kSealedPrefix)) std::abort();
    auto opened = decrypt_shortcode_record(kCode, *sealed, kNow + kRecordMaxAgeSecs);
    if (!opened || !(*opened == named)) std::abort();
    if (decrypt_shortcode_record(kOtherCode, *sealed, kNow)) std::abort();
    if (decrypt_shortcode_record(kCode, *sealed, kNow + kRecordMaxAgeSecs + 1)) std::abort();
}

void sealed_mode(std::string_view text) {
    const size_t line_end = text.find('\n');
    const std::string_view code = text.substr(0, line_end);
    const std::string_view sealed =
        line_end == std::string_view::npos ? std::string_view{} : text.substr(line_end + 1);
    auto opened = decrypt_shortcode_record(code, sealed, kNow);
    if (!opened) return;
    if (normalize_short_vellcode(opened->code) != normalize_short_vellcode(code)) std::abort();
    if (kNow > opened->ts_sec && kNow - opened->ts_sec > kRecordMaxAgeSecs) std::abort();
}

void ntfy_mode(std::string_view text) {
    std::string body(text);
    body += '\n';
    body += genuine_sealed();
    auto best = best_record_in_ntfy_body(kCode, body);
    if (!best || !(*best == genuine())) std::abort();
    if (best_record_in_ntfy_body(kOtherCode, body)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            record_mode(rest);
            break;
        case 1:
            sealed_mode(rest);
            break;
        default:
            ntfy_mode(rest);
            break;
    }
    return 0;
}
