#pragma once
// What a running instance offers to other instances: its version, computer
// name, the size and SHA-256 of its own executable, and whether the installer
// of its own version lies on disk. Other instances' update checks read it from
// GET /api/update/manifest and verify a download against its hash.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/json_write.hpp"
#include "util/result.hpp"

namespace vh::updater {

struct UpdateManifest {
    std::string version;
    std::string hostname;
    std::uint64_t exe_size = 0;
    std::string exe_sha256;  // 64 lower-case hex digits
    bool has_setup = false;
    std::string notes;

    bool operator==(const UpdateManifest&) const = default;
};

// Used when neither COMPUTERNAME nor the host name gives a usable name.
inline constexpr std::string_view kFallbackHostname = "VellHarbor-PC";
// The one-line release note of this version; never parsed.
extern const std::string_view kReleaseNotes;

// SHA-256 of the bytes as 64 lower-case hex digits. Empty only when the
// crypto library itself fails, which then matches no expected hash.
std::string sha256_bytes_hex(std::span<const std::uint8_t> bytes);
// A finished digest as lower-case hex digits.
std::string hex_lower(const unsigned char* digest, unsigned int length);

// The six keys in alphabetical order, the way the web server writes replies.
void write_update_manifest(json::Writer& out, const UpdateManifest& manifest);
std::string update_manifest_json(const UpdateManifest& manifest);

// All six keys required with their JSON types, unknown keys ignored, only
// white space after the object; read strictly (a repeated key refuses it).
Result<UpdateManifest> parse_update_manifest(std::string_view text);

// The running executable's path, read from /proc/self/exe on the first call
// and kept: once an update has put a new file under the name, the link names
// the old file's backup or "(deleted)". Empty when the system does not tell.
const std::filesystem::path& running_executable_path();

// The installer file name of a version: "VellHarbor-Setup-v{version}-x64.run".
std::string setup_file_name(std::string_view version);

// The installer of the running version, looked for beside `running_exe`, in
// "VellHarbor_Release" beside its folder, then in `downloads` (an empty path
// skips that place). The first regular file (links followed) wins.
std::optional<std::filesystem::path> locate_setup_near(const std::filesystem::path& running_exe,
                                                       const std::filesystem::path& downloads);

// locate_setup_near() for this process: its executable and the desktop's
// Downloads folder. Blocking (a few lookups); no errors, only "not found".
std::optional<std::filesystem::path> locate_local_setup_exe();

// The manifest of this process. The executable is hashed once per process,
// through /proc/self/exe, so the hash stays that of the running image even
// after an update has put another file under its name; the computer name and
// the installer are looked up on every call. Errors: the system's text when
// the executable cannot be found or read, "open {} failed: {}" when it
// cannot be opened. Blocking; any thread.
Result<UpdateManifest> current_exe_manifest();

}  // namespace vh::updater
