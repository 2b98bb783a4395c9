#include "files/shared_folder.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "files/safe_names.hpp"
#include "util/file_read.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kUserDirsLimit = 64 * 1024;

std::optional<std::string> env_value(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// The value of XDG_DOWNLOAD_DIR="..." in user-dirs.dirs: "$HOME/…" or an
// absolute path, with \" and \\ escapes. "$HOME" alone means the desktop
// keeps no such folder, so the default applies.
std::optional<fs::path> download_dir_from_user_dirs(const fs::path& home) {
    fs::path config;
    if (auto v = env_value("XDG_CONFIG_HOME")) {
        if (!is_valid_utf8(*v)) return std::nullopt;
        config = *v;
    } else {
        config = home / ".config";
    }
    const auto text = read_file_bounded(config / "user-dirs.dirs", kUserDirsLimit);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;

    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        std::string_view line = trim_white_space(rest.substr(0, eol));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
        if (!line.starts_with(kKey) || !line.ends_with('"') || line.size() < kKey.size() + 1)
            continue;
        const std::string_view quoted = line.substr(kKey.size(), line.size() - kKey.size() - 1);
        std::string value;
        for (std::size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] == '\\' && i + 1 < quoted.size()) ++i;
            value += quoted[i];
        }
        std::string_view v = value;
        if (v.starts_with("$HOME")) {
            v.remove_prefix(5);
            while (v.starts_with('/')) v.remove_prefix(1);
            if (v.empty()) return std::nullopt;
            return home / fs::path(std::string(v));
        }
        if (v.starts_with('/')) return fs::path(std::string(v));
        return std::nullopt;
    }
    return std::nullopt;
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

fs::path downloads_folder() {
    if (env_value("XDG_DOWNLOAD_DIR")) return paths::downloads_dir();
    const fs::path home = paths::userprofile_dir();
    if (home.empty()) return {};
    if (auto from_desktop = download_dir_from_user_dirs(home)) return *from_desktop;
    return home / "Downloads";
}

fs::path shared_files_dir() {
    fs::path dir;
    if (const fs::path downloads = downloads_folder(); !downloads.empty()) {
        dir = downloads / "VellHarbor_Files";
    } else if (const fs::path local = paths::localappdata_dir(); !local.empty()) {
        dir = local / "VellHarbor" / "SharedFiles";
    } else {
        dir = "VellHarbor_Files";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

fs::path unique_dest_path(const fs::path& dir, std::string_view name) {
    const fs::path candidate = dir / fs::path(std::string(name));
    if (!entry_exists(candidate)) return candidate;

    const bool no_component = name.empty() || name == "." || name == ".." || name.ends_with('/');
    const auto [stem_view, extension] =
        no_component ? StemAndExtension{"file", std::nullopt} : split_stem_extension(name);
    const std::string stem(stem_view);
    for (int n = 1; n <= 9999; ++n) {
        std::string file = stem + " (" + std::to_string(n) + ")";
        if (extension && !extension->empty()) file.append(".").append(*extension);
        const fs::path next = dir / file;
        if (!entry_exists(next)) return next;
    }
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return dir / (stem + "_" + std::to_string(ms) + ".bin");
}

}  // namespace vh::file_share
