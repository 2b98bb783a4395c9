// The URL-safe Base64 of sealed records, read strictly. Invariants: a text
// that reads is the one text of its bytes (writing them back gives it again)
// and holds 3 bytes per 4 symbols; the input's bytes, written, read back as
// themselves.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "reach/base64url.hpp"

using namespace vh::shortcode;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto bytes = base64url_decode(text)) {
        if (bytes->size() != size * 3 / 4) std::abort();
        if (base64url_encode(*bytes) != text) std::abort();
    }
    const std::span<const std::uint8_t> raw(data, size);
    const std::string written = base64url_encode(raw);
    if (written.size() != (size * 4 + 2) / 3) std::abort();
    auto back = base64url_decode(written);
    if (!back || !std::equal(back->begin(), back->end(), raw.begin(), raw.end())) std::abort();
    return 0;
}
