#include "reach/shortcode_codes.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::shortcode {
namespace {

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

// Bytes from the system's CSPRNG; a 32-symbol alphabet makes `byte & 31`
// exactly uniform. There is no second source to fall back on: OpenSSL draws
// from the kernel's generator itself, so when it fails there is no good
// randomness to be had, and a code from anything weaker could be guessed.
Status random_bytes(unsigned char* out, int count) {
    ERR_clear_error();  // so that a failure names its own reason
    if (RAND_bytes(out, count) == 1) return ok();
    const unsigned long code = ERR_peek_last_error();
    char reason[256] = "no reason given";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    return fail(std::string("Random source failed: ") + reason);
}

}  // namespace

Result<std::string> generate_alphanumeric_vellcode() {
    while (true) {
        std::array<unsigned char, 8> draw{};
        if (auto drawn = random_bytes(draw.data(), int(draw.size())); !drawn)
            return std::move(drawn).take_error();
        std::string code;
        int digits = 0;
        for (unsigned char b : draw) {
            const unsigned index = b & 31u;
            if (index < 8) ++digits;
            code.push_back(kVellCodeAlphabet[index]);
        }
        if (digits >= 2 && 8 - digits >= 2) return format_short_vellcode(code);
    }
}

std::string format_short_vellcode(std::string_view text) {
    std::string kept;
    for (char c : text) {
        if (is_ascii_alnum(c)) kept.push_back(ascii_upper(c));
    }
    if (kept.size() == 8) return kept.substr(0, 4) + "-" + kept.substr(4);
    return kept;
}

std::optional<std::string> normalize_short_vellcode(std::string_view text) {
    const std::string_view trimmed = trim_white_space(text);
    if (trimmed.empty()) return std::nullopt;
    if (trimmed.find_first_of(".:/\\?") != std::string_view::npos) return std::nullopt;
    const auto first_dash = trimmed.find('-');
    if (first_dash != std::string_view::npos &&
        trimmed.find('-', first_dash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string code;
    std::size_t i = 0;
    while (i < trimmed.size()) {
        const char c = trimmed[i];
        if (c == '-') {
            ++i;
            continue;
        }
        // The length of a white-space run at i is what trimming the rest of
        // the text removes from its front.
        const std::string_view rest = trimmed.substr(i);
        const std::string_view rest_trimmed = trim_white_space(rest);
        const std::size_t blank = rest.empty() ? 0
                                  : rest_trimmed.empty()
                                      ? rest.size()
                                      : std::size_t(rest_trimmed.data() - rest.data());
        if (blank > 0) {
            i += blank;
            continue;
        }
        // Anything but an ASCII letter or digit can never be part of a code.
        if (!is_ascii_alnum(c)) return std::nullopt;
        code.push_back(ascii_upper(c));
        if (code.size() > 8) return std::nullopt;
        ++i;
    }
    if (code.size() != 8) return std::nullopt;
    return code;
}

std::string long_vellcode(std::string_view display_code, std::string_view pin) {
    std::string out(display_code);
    if (!pin.empty()) {
        out += "#";
        out += pin;
    }
    return out;
}

std::filesystem::path host_code_file_path() {
    const std::filesystem::path appdata = paths::appdata_dir();
    if (appdata.empty()) return "vellharbor_host_code.txt";
    return appdata / "VellHarbor" / "host_code.txt";
}

std::string load_or_create_host_code() {
    const std::filesystem::path file = host_code_file_path();
    std::error_code size_error;
    const auto size = std::filesystem::file_size(file, size_error);
    // A code file is nine bytes; a huge file is not ours and is not read.
    if (!size_error && size <= (1u << 20)) {
        std::ifstream in(file, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in && is_valid_utf8(text)) {
            if (auto code = normalize_short_vellcode(text)) return format_short_vellcode(*code);
        }
    }
    auto code = generate_alphanumeric_vellcode();
    if (!code) return std::string();
    (void)store_host_code(*code);
    return std::move(*code);
}

bool store_host_code(std::string_view display_code) {
    const std::filesystem::path file = host_code_file_path();
    std::error_code ec;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(display_code.data(), std::streamsize(display_code.size()));
    out.close();
    return !out.fail();
}

std::uint64_t now_unix_secs() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs > 0 ? std::uint64_t(secs) : 0;
}

}  // namespace vh::shortcode
