#include "app/main_startup.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/self_exe.hpp"

namespace vh::app {

void apply_process_settings() {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, 0);
    if (current == -1 && errno != 0) return;
    if (current <= kProcessNice) return;
    (void)::setpriority(PRIO_PROCESS, 0, kProcessNice);
}

bool is_old_copy_name(std::string_view name, std::string_view exe_name) {
    if (exe_name.empty() || !name.starts_with(exe_name)) return false;
    std::string_view rest = name.substr(exe_name.size());
    constexpr std::string_view kMark = ".old.";
    if (!rest.starts_with(kMark)) return false;
    rest.remove_prefix(kMark.size());
    if (rest.empty()) return false;
    for (const char c : rest)
        if (c < '0' || c > '9') return false;
    return true;
}

void remove_old_copies(const std::filesystem::path& folder, std::string_view exe_name) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        if (!is_old_copy_name(path.filename().native(), exe_name)) continue;
        // Only a regular file by its own metadata: a link of that name, or a
        // folder, is not a copy the updater left.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        (void)::unlink(path.c_str());
    }
}

void remove_old_copies_of_running_executable() {
    const std::filesystem::path& exe = executable_path();
    if (exe.empty() || !exe.has_parent_path()) return;
    remove_old_copies(exe.parent_path(), exe.filename().native());
}

}  // namespace vh::app
