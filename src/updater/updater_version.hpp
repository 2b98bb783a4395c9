#pragma once
// Version numbers as the updater compares them. Every comparison goes through
// parse_semver, so "v2.4", "2.4.0" and "2.4.0-beta" are the same release, and a
// version that does not parse is never newer than the running one.

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vh::updater {

// The running program's own version.
inline constexpr std::string_view kCurrentVersion = "2.3.0";

// (major, minor, patch), compared major first.
struct SemVer {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;

    auto operator<=>(const SemVer&) const = default;
};

// Leading/trailing Unicode white space and any number of leading 'v'/'V' are
// dropped; the major part must be an optional '+' and decimal digits that fit
// 32 bits, or there is no version. A missing or unreadable minor is 0; only the
// leading digits of the patch count (none, or too many: 0). Parts after the
// third are ignored.
std::optional<SemVer> parse_semver(std::string_view text);

// True when `version` parses and is strictly greater than kCurrentVersion.
bool is_newer_than_current(std::string_view version);

}  // namespace vh::updater
