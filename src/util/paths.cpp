#include "util/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "util/unicode.hpp"

namespace vh::paths {
namespace {

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

// One link of a folder's chain: nothing when the variable is unset or empty,
// so the next link decides. A value that is not valid UTF-8 still decides,
// as an unknown folder (empty path): the user pointed the folder somewhere we
// cannot name as text, and quietly taking the next link instead would split
// the program's files between two places. Callers then take their own
// fallback, as they do for any unknown folder.
std::optional<std::filesystem::path> folder_from(const char* name) {
    auto value = env(name);
    if (!value) return std::nullopt;
    if (!is_valid_utf8(*value)) return std::filesystem::path();
    return std::filesystem::path(std::move(*value));
}

std::filesystem::path home_dir() {
    if (auto home = folder_from("HOME")) return *home;
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0' &&
        is_valid_utf8(found->pw_dir)) {
        return found->pw_dir;
    }
    return {};
}

std::filesystem::path under_home(const char* relative) {
    std::filesystem::path home = home_dir();
    if (home.empty()) return {};
    return home / relative;
}

}  // namespace

std::filesystem::path appdata_dir() {
    if (auto v = folder_from("APPDATA")) return *v;
    if (auto v = folder_from("XDG_CONFIG_HOME")) return *v;
    return under_home(".config");
}

std::filesystem::path localappdata_dir() {
    if (auto v = folder_from("LOCALAPPDATA")) return *v;
    if (auto v = folder_from("XDG_DATA_HOME")) return *v;
    return under_home(".local/share");
}

std::filesystem::path userprofile_dir() {
    if (auto v = folder_from("USERPROFILE")) return *v;
    return home_dir();
}

std::filesystem::path downloads_dir() {
    if (auto v = folder_from("XDG_DOWNLOAD_DIR")) return *v;
    std::filesystem::path profile = userprofile_dir();
    if (profile.empty()) return {};
    return profile / "Downloads";
}

std::optional<std::string> computer_name() {
    if (auto v = env("COMPUTERNAME"); v && is_valid_utf8(*v)) return v;
    char name[256] = {};
    // gethostname may leave the buffer unterminated when it truncates.
    if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
        std::string host(name);
        if (is_valid_utf8(host)) return host;
    }
    return std::nullopt;
}

}  // namespace vh::paths
