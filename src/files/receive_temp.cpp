#include "files/receive_temp.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vh::file_share {

bool is_receive_temp_name(std::string_view name) {
    const std::size_t fixed = kReceiveTempPrefix.size() + kReceiveTempSuffix.size();
    if (name.size() <= fixed || !name.starts_with(kReceiveTempPrefix) ||
        !name.ends_with(kReceiveTempSuffix))
        return false;
    for (const char c : name.substr(kReceiveTempPrefix.size(), name.size() - fixed)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

Result<NewFile> create_receive_temp_file(const std::filesystem::path& dir) {
    auto made = create_new_file(
        dir, unix_nanos_names(std::string(kReceiveTempPrefix), std::string(kReceiveTempSuffix)));
    if (!made) return made;
    // Nobody else knows the name yet, so the lock is free; a file system
    // without locks leaves the file unlocked, and only a cleanup racing this
    // very transfer could then take it.
    (void)::flock(made->fd.get(), LOCK_EX | LOCK_NB);
    return made;
}

std::size_t remove_stale_receive_temp_files(const std::filesystem::path& dir) {
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return 0;
    DIR* listing = ::fdopendir(dir_fd);
    if (listing == nullptr) {
        ::close(dir_fd);
        return 0;
    }
    std::size_t removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!is_receive_temp_name(name)) continue;
        // Opened without following a link, then checked on the descriptor:
        // only a regular file of that name is ever ours.
        const int fd =
            ::openat(dir_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st {};
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        // A lock held by a living writer means the transfer is still running.
        if (regular && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // The name must still be this file when it goes.
            struct stat now {};
            if (::fstatat(dir_fd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
                now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                ::unlinkat(dir_fd, entry->d_name, 0) == 0) {
                ++removed;
            }
        }
        ::close(fd);
    }
    ::closedir(listing);  // closes dir_fd too
    return removed;
}

}  // namespace vh::file_share
