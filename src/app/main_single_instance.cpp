#include "app/main_single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace vh::app {

std::filesystem::path single_instance_lock_path() {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (runtime_dir != nullptr && runtime_dir[0] == '/')
        return std::filesystem::path(runtime_dir) / "vellharbor-app-v1.lock";
    return "/tmp/vellharbor-app-v1-" + std::to_string(::getuid()) + ".lock";
}

namespace {

// The lock file opened for `flags`, or -1 when it is not a regular file of ours.
int open_own_lock_file(const std::filesystem::path& lock_path, int flags) {
    const int fd = ::open(lock_path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

InstanceClaim claim_single_instance(const std::filesystem::path& lock_path) {
    const int fd = open_own_lock_file(lock_path, O_RDWR | O_CREAT);
    if (fd < 0) return InstanceClaim::unavailable;
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        return error == EWOULDBLOCK ? InstanceClaim::second : InstanceClaim::unavailable;
    }
    return InstanceClaim::first;  // fd stays open: the claim lasts as long as the process
}

void record_instance_port(const std::filesystem::path& lock_path, uint16_t port) {
    const int fd = open_own_lock_file(lock_path, O_WRONLY);
    if (fd < 0) return;
    const std::string text = std::to_string(port) + "\n";
    if (::ftruncate(fd, 0) == 0) (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::optional<uint16_t> recorded_instance_port(const std::filesystem::path& lock_path) {
    const int fd = open_own_lock_file(lock_path, O_RDONLY);
    if (fd < 0) return std::nullopt;
    char text[8] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) return std::nullopt;
    uint32_t port = 0;
    ssize_t i = 0;
    for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i) port = port * 10 + (text[i] - '0');
    if (i == 0 || port == 0 || port > 65535) return std::nullopt;
    return static_cast<uint16_t>(port);
}

}  // namespace vh::app
