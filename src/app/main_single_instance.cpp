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

InstanceClaim claim_single_instance(const std::filesystem::path& lock_path) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return InstanceClaim::unavailable;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return InstanceClaim::unavailable;
    }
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

}  // namespace vh::app
