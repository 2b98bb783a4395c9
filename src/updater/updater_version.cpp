#include "updater/updater_version.hpp"

#include <limits>

#include "util/unicode.hpp"

namespace vh::updater {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal digits only, fitting 32 bits; nothing for an empty run or an overflow.
std::optional<std::uint32_t> parse_digits(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        if (!is_digit(c)) return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The major and minor form: one optional '+', then digits.
std::optional<std::uint32_t> parse_unsigned_piece(std::string_view piece) {
    if (piece.starts_with('+')) piece.remove_prefix(1);
    return parse_digits(piece);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    text = trim_white_space(text);
    while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);

    std::string_view pieces[3];
    std::size_t count = 0;
    std::string_view rest = text;
    while (count < 3) {
        const auto dot = rest.find('.');
        pieces[count++] = rest.substr(0, dot);
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }

    const auto major = parse_unsigned_piece(pieces[0]);
    if (!major) return std::nullopt;
    SemVer v;
    v.major = *major;
    if (count >= 2) v.minor = parse_unsigned_piece(pieces[1]).value_or(0);
    if (count >= 3) {
        std::string_view patch = pieces[2];
        std::size_t run = 0;
        while (run < patch.size() && is_digit(patch[run])) ++run;
        v.patch = parse_digits(patch.substr(0, run)).value_or(0);
    }
    return v;
}

bool is_newer_than_current(std::string_view version) {
    static const SemVer current = *parse_semver(kCurrentVersion);
    const auto v = parse_semver(version);
    return v && *v > current;
}

}  // namespace vh::updater
