#include "updater/updater_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <system_error>

#include "util/unicode.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFallbackName = "vellharbor";

std::string errno_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

std::uint64_t unix_millis_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

Status run_hook(const ReplaceHooks& hooks, ReplaceStep step) {
    return hooks.before_step ? hooks.before_step(step) : ok();
}

// Writes the whole file and syncs it, so the rename never puts a file in place
// whose bytes are still only in the page cache.
Status write_synced(const fs::path& temp, std::span<const std::uint8_t> bytes, mode_t mode) {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(errno_text(errno));
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    // The umask does not reach fchmod, so the new file gets the old bits.
    if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) return fail(errno_text(error));
    return ok();
}

// The folder's entry for the rename is durable too; best effort.
void sync_folder(const fs::path& folder) {
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

Status atomic_replace_running_exe(const fs::path& path, std::span<const std::uint8_t> bytes,
                                  const ReplaceHooks& hooks) {
    const fs::path folder = path.parent_path();
    std::error_code ec;
    if (!folder.empty()) fs::create_directories(folder, ec);  // a failure shows below

    struct stat old_stat {};
    const bool exists = ::stat(path.c_str(), &old_stat) == 0;
    const mode_t mode = exists ? (old_stat.st_mode & 07777) : 0755;

    std::string name = path.filename().string();
    if (name.empty() || !is_valid_utf8(name)) name = kFallbackName;
    const std::uint64_t stamp = unix_millis_now();
    const fs::path backup = folder / (name + ".old." + std::to_string(stamp));
    const fs::path temp =
        folder / ("." + name + ".new." + std::to_string(stamp) + "." + std::to_string(::getpid()));

    const auto write_failure = [&](const std::string& why) {
        return fail("Không thể ghi bản mới vào " + path.string() + ": " + why);
    };

    // 1. The new file beside the old one, complete and synced.
    Status step = run_hook(hooks, ReplaceStep::write_temp);
    if (step) step = write_synced(temp, bytes, mode);
    if (!step) {
        ::unlink(temp.c_str());
        return write_failure(step.error());
    }

    // 2. The old file under its backup name as well. A link keeps the path
    // itself untouched; only where links are refused is the file moved.
    bool moved_aside = false;
    if (exists) {
        ::unlink(backup.c_str());
        step = run_hook(hooks, ReplaceStep::keep_backup);
        const bool linked =
            step && !hooks.links_refused && ::link(path.c_str(), backup.c_str()) == 0;
        if (step && !linked) {
            if (::rename(path.c_str(), backup.c_str()) == 0) {
                moved_aside = true;
            } else {
                step = fail(errno_text(errno));
            }
        }
        if (!step) {
            ::unlink(temp.c_str());
            return fail("Không thể tạm đổi tên " + path.string() + " -> " + backup.string() + ": " +
                        step.error());
        }
    }

    // 3. One rename puts the new file in place.
    step = run_hook(hooks, ReplaceStep::swap_in);
    if (step && ::rename(temp.c_str(), path.c_str()) != 0) step = fail(errno_text(errno));
    if (!step) {
        ::unlink(temp.c_str());
        if (moved_aside) {
            ::rename(backup.c_str(), path.c_str());
        } else if (exists) {
            ::unlink(backup.c_str());  // the old file never left its path
        }
        return write_failure(step.error());
    }
    sync_folder(folder);
    return ok();
}

}  // namespace vh::updater
