/*
 * Creates files and folders under new names and moves finished files to free ones, leaving it to
 * the kernel call itself, not an earlier check, to say whether a name is taken. The three name
 * loops share one shape: try up to kMaxNameTries names, go on only while the answer is EEXIST, and
 * turn any other errno into error text at once. The name source built here ignores the attempt
 * number and draws on one process-wide atomic, so separate sources cannot hand out the same number
 * either.
 */
#include "files/safe_files.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <system_error>

#include "files/shared_folder.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

std::string system_text(int error) {
    return std::system_category().message(error);
}

// The clock's reading, or one past the last name's when the clock has not
// moved on: names of one process never repeat.
std::atomic<uint64_t> last_name_nanos{0};

uint64_t fresh_nanos() {
    uint64_t now = unix_nanos_now();
    uint64_t last = last_name_nanos.load();
    while (true) {
        // With 500 as the last value, a clock reading of 480 or 500 gives 501. A failed exchange
        // reloads `last`, so the next round builds on the value another thread has just stored.
        const uint64_t next = now > last ? now : last + 1;
        if (last_name_nanos.compare_exchange_weak(last, next)) return next;
    }
}

// rename(2) without replacing: EEXIST when `to` is taken. Where the file
// system has no RENAME_NOREPLACE, a hard link (which never replaces) and an
// unlink of the old name do the same.
int rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // Only these two errors lead to the hard link. EEXIST has to go back unchanged, since
    // move_to_free_name takes it as the signal to try another name.
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

uint64_t unix_nanos_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    // A negative count cast to unsigned would become a huge number, and fresh_nanos would then
    // count on from there.
    return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

NameSource unix_nanos_names(std::string prefix, std::string suffix) {
    return [prefix = std::move(prefix), suffix = std::move(suffix)](int) {
        return prefix + std::to_string(fresh_nanos()) + suffix;
    };
}

Result<NewFile> create_new_file(const fs::path& dir, const NameSource& names) {
    int error = EEXIST;
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        fs::path path = dir / names(attempt);
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) return NewFile{platform::OwnedFd(fd), std::move(path)};
        error = errno;
        if (error != EEXIST) break;
    }
    return fail(system_text(error));
}

Result<fs::path> create_private_dir(const fs::path& parent, const NameSource& names) {
    int error = EEXIST;
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        fs::path path = parent / names(attempt);
        if (::mkdir(path.c_str(), 0700) == 0) return path;
        error = errno;
        if (error != EEXIST) break;
    }
    return fail(system_text(error));
}

Result<fs::path> move_to_free_name(const fs::path& from, const fs::path& dir, std::string_view name,
                                   const fs::path& first) {
    fs::path candidate = first;
    int error = EEXIST;
    for (int attempt = 0; attempt < kMaxNameTries; ++attempt) {
        error = rename_no_replace(from, candidate);
        if (error == 0) return candidate;
        if (error != EEXIST) break;
        // unique_dest_path only looks and reserves nothing, so this name can be taken again before
        // the next rename; the loop then simply asks for another.
        candidate = unique_dest_path(dir, name);
    }
    return fail(system_text(error));
}

Status write_all(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // An interrupted call has written nothing, so the same bytes are offered again.
            if (errno == EINTR) continue;
            return fail(system_text(errno));
        }
        // write may accept less than it was given: if 4 of 10 bytes go out, the next round starts
        // 4 bytes further on with 6 left.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace vh::file_share
