#pragma once
// Short connect codes: eight symbols a person reads off the host's page and
// types into a viewer, shown as XXXX-XXXX.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vh::shortcode {

// Generated codes avoid 0, 1, I and O, which read alike.
inline constexpr std::string_view kVellCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// A fresh code in display form, drawn from the system's cryptographic random
// source; it always holds at least two digits and at least two letters.
// Fails with "Random source failed: {reason}" when the source does.
Result<std::string> generate_alphanumeric_vellcode();

// Keeps ASCII letters and digits (upper-cased); eight of them come back as
// XXXX-XXXX, any other count as the kept characters without a dash.
std::string format_short_vellcode(std::string_view text);

// The normalised eight-character code (ASCII upper-case letters and digits)
// of what a user typed, or nothing when the text is not a code.
std::optional<std::string> normalize_short_vellcode(std::string_view text);

// "{code}#{pin}" when the PIN is not empty, else the code alone.
std::string long_vellcode(std::string_view display_code, std::string_view pin);

// Where the host keeps its code between runs: VellHarbor/host_code.txt in the
// settings folder, or "vellharbor_host_code.txt" in the current folder when
// the settings folder is unknown (for one, APPDATA set but not valid UTF-8).
std::filesystem::path host_code_file_path();

// Writes a display-form code into the host code file, creating its folder;
// false when either step failed (callers carry on with the code regardless).
bool store_host_code(std::string_view display_code);

// The host's code from its file, or a new one written there (write failures
// are ignored: the new code serves this run all the same). Display form.
// Empty, and nothing written, when there is no stored code and the random
// source fails: no code is better than a guessable one, and an empty code is
// never published or matched.
std::string load_or_create_host_code();

// Current Unix time in whole seconds; 0 before 1970.
std::uint64_t now_unix_secs();

}  // namespace vh::shortcode
