#include "util/user_dirs.hpp"

#include <cstdlib>
#include <optional>
#include <string>

#include "util/file_read.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::paths {
namespace {

namespace fs = std::filesystem;

// user-dirs.dirs is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kUserDirsLimit = 64 * 1024;

std::optional<std::string> env_value(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string(v);
}

// "$HOME" alone means the desktop keeps no such folder, so the default applies.
std::optional<fs::path> from_user_dirs_file(const std::string& variable, const fs::path& home) {
    fs::path config;
    if (auto v = env_value("XDG_CONFIG_HOME")) {
        if (!is_valid_utf8(*v)) return std::nullopt;
        config = *v;
    } else {
        config = home / ".config";
    }
    const auto text = read_file_bounded(config / "user-dirs.dirs", kUserDirsLimit);
    if (!text || !is_valid_utf8(*text)) return std::nullopt;

    const std::string key = variable + "=\"";
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t eol = rest.find('\n');
        const std::string_view line = trim_white_space(rest.substr(0, eol));
        rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        if (!line.starts_with(key) || !line.ends_with('"') || line.size() < key.size() + 1)
            continue;
        const std::string_view quoted = line.substr(key.size(), line.size() - key.size() - 1);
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

}  // namespace

fs::path xdg_user_dir(std::string_view key, std::string_view fallback_name) {
    const std::string variable = "XDG_" + std::string(key) + "_DIR";
    if (auto v = env_value(variable)) {
        if (!is_valid_utf8(*v)) return {};
        return fs::path(*v);
    }
    const fs::path home = userprofile_dir();
    if (home.empty()) return {};
    if (auto from_desktop = from_user_dirs_file(variable, home)) return *from_desktop;
    return home / fs::path(std::string(fallback_name));
}

}  // namespace vh::paths
