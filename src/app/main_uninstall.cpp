#include "app/main_uninstall.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "util/file_read.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"
#include "util/user_dirs.hpp"

namespace vh::app {
namespace {

namespace fs = std::filesystem;

// mimeapps.list is a few kilobytes; a far larger file is not one to rewrite.
constexpr std::size_t kMimeAppsLimit = 4 * 1024 * 1024;
constexpr std::size_t kProcLineLimit = 64 * 1024;

fs::path absolute_or_empty(fs::path p) {
    return p.is_absolute() ? p : fs::path();
}

struct ProcessInfo {
    pid_t pid = 0;
    pid_t parent = 0;
    uid_t uid = 0;
    std::string exe_name;
};

std::vector<pid_t> list_pids() {
    std::vector<pid_t> pids;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return pids;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && end != entry->d_name && *end == '\0') pids.push_back(pid_t(pid));
    }
    ::closedir(dir);
    return pids;
}

// From /proc/<pid>/status: the parent and the real user id.
bool read_status(pid_t pid, ProcessInfo& info) {
    const auto text =
        read_file_bounded("/proc/" + std::to_string(pid) + "/status", kProcLineLimit);
    if (!text) return false;
    bool have_parent = false;
    bool have_uid = false;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "PPid:") {
            long ppid = 0;
            have_parent = static_cast<bool>(fields >> ppid);
            info.parent = pid_t(ppid);
        } else if (key == "Uid:") {
            unsigned long uid = 0;
            have_uid = static_cast<bool>(fields >> uid);
            info.uid = uid_t(uid);
        }
    }
    return have_parent && have_uid;
}

std::string exe_file_name(pid_t pid) {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (ec) return {};
    std::string name = exe.filename().native();
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.ends_with(kDeleted)) name.resize(name.size() - kDeleted.size());
    return name;
}

std::vector<ProcessInfo> list_processes() {
    std::vector<ProcessInfo> out;
    for (const pid_t pid : list_pids()) {
        ProcessInfo info;
        info.pid = pid;
        if (!read_status(pid, info)) continue;
        info.exe_name = exe_file_name(pid);
        out.push_back(std::move(info));
    }
    return out;
}

// Removes the entry itself, whatever it is but a folder; a link is unlinked,
// never followed.
void remove_entry(const fs::path& path) {
    if (path.empty()) return;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    (void)::unlink(path.c_str());
}

// Rewrites mimeapps.list without our handler lines, through a temporary file
// in the same folder and a rename, so a reader never sees half a file. Only
// a regular file is rewritten: a link (a dotfile manager's, say) stays as it is.
void remove_scheme_handler(const fs::path& mimeapps) {
    if (mimeapps.empty()) return;
    struct stat st {};
    if (::lstat(mimeapps.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const auto text = read_file_bounded(mimeapps, kMimeAppsLimit);
    if (!text) return;
    const std::string kept = without_scheme_handler(*text);
    if (kept == *text) return;

    const fs::path temp = mimeapps.string() + ".vellharbor-tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          st.st_mode & 0777);
    if (fd < 0) return;
    std::size_t written = 0;
    while (written < kept.size()) {
        const ssize_t n = ::write(fd, kept.data() + written, kept.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += std::size_t(n);
    }
    const bool ok = written == kept.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), mimeapps.c_str()) != 0) (void)::unlink(temp.c_str());
}

// The install folder and everything in it; a link in its place, or in place
// of the Programs folder above it, is left alone rather than followed.
void remove_install_dir(const fs::path& install_dir) {
    if (install_dir.empty()) return;
    struct stat st {};
    if (::lstat(install_dir.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (::lstat(install_dir.c_str(), &st) != 0) return;
    std::error_code ec;
    if (!S_ISDIR(st.st_mode)) {
        remove_entry(install_dir);
        return;
    }
    fs::remove_all(install_dir, ec);  // does not follow links inside
}

}  // namespace

InstallLayout install_layout() {
    InstallLayout layout;
    if (const fs::path desktop = absolute_or_empty(paths::xdg_user_dir("DESKTOP", "Desktop"));
        !desktop.empty())
        layout.desktop_entry = desktop / "vellharbor.desktop";
    if (const fs::path local = absolute_or_empty(paths::localappdata_dir()); !local.empty()) {
        layout.menu_entry = local / "applications" / "vellharbor.desktop";
        layout.install_dir = local / "Programs" / "VellHarbor";
    }
    if (const fs::path config = absolute_or_empty(paths::appdata_dir()); !config.empty())
        layout.mimeapps = config / "mimeapps.list";
    return layout;
}

void kill_user_processes_named(std::string_view exe_name, uid_t uid, pid_t self) {
    // One listing before any signal, while every process is still linked to
    // its parent.
    const std::vector<ProcessInfo> processes = list_processes();
    std::multimap<pid_t, pid_t> children;
    for (const auto& p : processes) children.emplace(p.parent, p.pid);

    std::set<pid_t> doomed;
    std::vector<pid_t> todo;
    for (const auto& p : processes)
        if (p.uid == uid && p.exe_name == exe_name) todo.push_back(p.pid);
    while (!todo.empty() && doomed.size() < 65536) {
        const pid_t pid = todo.back();
        todo.pop_back();
        if (!doomed.insert(pid).second) continue;
        const auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it) todo.push_back(it->second);
    }
    doomed.erase(self);
    for (const pid_t pid : doomed) (void)::kill(pid, SIGKILL);
}

std::string without_scheme_handler(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t eol = text.find('\n');
        const std::string_view line =
            eol == std::string_view::npos ? text : text.substr(0, eol + 1);
        text.remove_prefix(line.size());
        const std::size_t equals = line.find('=');
        const bool ours =
            equals != std::string_view::npos &&
            trim_white_space(line.substr(0, equals)) == kMimeSchemeKey;
        if (!ours) out += line;
    }
    return out;
}

void run_uninstall(const InstallLayout& layout) {
    const pid_t self = ::getpid();
    kill_user_processes_named("vellharbor", ::getuid(), self);
    kill_user_processes_named("cloudflared", ::getuid(), self);
    remove_entry(layout.desktop_entry);
    remove_entry(layout.menu_entry);
    remove_scheme_handler(layout.mimeapps);
    std::this_thread::sleep_for(kUninstallSettleTime);
    remove_install_dir(layout.install_dir);
}

void run_uninstall() {
    run_uninstall(install_layout());
}

}  // namespace vh::app
