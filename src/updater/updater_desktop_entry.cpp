#include "updater/updater_desktop_entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "util/file_read.hpp"
#include "util/paths.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNameKey = "X-VellHarbor-DisplayName";
constexpr std::string_view kVersionKey = "X-VellHarbor-DisplayVersion";
constexpr std::string_view kGroup = "[Desktop Entry]";
// A desktop entry is a few hundred bytes; a huge file is not ours to rewrite.
constexpr std::size_t kEntryLimit = 1024 * 1024;

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// "Key=..." or "Key = ..." (the format allows blanks around '='); not "Key[de]=".
bool is_key_line(std::string_view line, std::string_view key) {
    if (!line.starts_with(key)) return false;
    std::string_view rest = line.substr(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    return rest.starts_with('=');
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

fs::path desktop_entry_path() {
    const fs::path local = paths::localappdata_dir();
    if (local.empty()) return {};
    return local / "applications" / "vellharbor.desktop";
}

std::string desktop_entry_version_text(std::string_view version) {
    std::string out;
    for (const char c : version) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\'' || byte < 0x20 || byte == 0x7F) continue;
        out.push_back(c);
    }
    return out;
}

std::optional<std::string> with_display_version(std::string_view entry_text,
                                                std::string_view version) {
    const std::string clean = desktop_entry_version_text(version);
    const std::string name_line = std::string(kNameKey) + "=VellHarbor v" + clean;
    const std::string version_line = std::string(kVersionKey) + "=" + clean;

    const std::vector<std::string_view> lines = split_lines(entry_text);
    std::vector<std::string> out;
    bool in_group = false;
    bool found_group = false;
    bool wrote_name = false;
    bool wrote_version = false;
    const auto close_group = [&] {
        // Added after the group's last line that is not blank.
        std::size_t at = out.size();
        while (at > 0 && out[at - 1].empty()) --at;
        std::vector<std::string> added;
        if (!wrote_name) added.push_back(name_line);
        if (!wrote_version) added.push_back(version_line);
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), added.begin(), added.end());
        wrote_name = wrote_version = true;
    };
    for (const std::string_view raw : lines) {
        std::string_view line = raw;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with('[')) {
            if (in_group) close_group();
            in_group = !found_group && line == kGroup;
            found_group = found_group || in_group;
        } else if (in_group && is_key_line(line, kNameKey)) {
            if (!wrote_name) out.push_back(name_line);
            wrote_name = true;
            continue;
        } else if (in_group && is_key_line(line, kVersionKey)) {
            if (!wrote_version) out.push_back(version_line);
            wrote_version = true;
            continue;
        }
        out.emplace_back(raw);
    }
    if (!found_group) return std::nullopt;
    if (in_group) close_group();

    std::string text;
    for (const std::string& line : out) {
        text += line;
        text += '\n';
    }
    return text;
}

void update_desktop_entry_version(const fs::path& entry, std::string_view version) {
    if (entry.empty()) return;
    struct stat st {};
    if (::stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto text = read_file_bounded(entry, kEntryLimit);
    if (!text) return;
    const auto updated = with_display_version(*text, version);
    if (!updated || *updated == *text) return;

    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path temp = entry.parent_path() / (".vellharbor.desktop." + std::to_string(stamp) +
                                                 "." + std::to_string(::getpid()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool done =
        write_all(fd, *updated) && ::fchmod(fd, st.st_mode & 07777) == 0 && ::fsync(fd) == 0;
    done = ::close(fd) == 0 && done;
    if (!done || ::rename(temp.c_str(), entry.c_str()) != 0) ::unlink(temp.c_str());
}

void update_uninstall_registry_version(std::string_view version) {
    update_desktop_entry_version(desktop_entry_path(), version);
}

}  // namespace vh::updater
