#include "support/peer_netns.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace vh::testing {

std::optional<PeerNamespace> peer_namespace() {
    const char* path = std::getenv("VH_PEER_NETNS");
    const char* peer = std::getenv("VH_PEER_ADDR");
    const char* host = std::getenv("VH_HOST_ADDR");
    if (!path || !peer || !host || !*path) return std::nullopt;
    if (access(path, R_OK) != 0) return std::nullopt;
    return PeerNamespace{path, peer, host};
}

int socket_in_peer(const PeerNamespace& peer, int domain, int type, int protocol) {
    // setns(2) moves only the calling thread, so the test's other threads
    // never see the peer's namespace; the thread comes back before returning.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (home < 0) return -1;
    const int there = open(peer.netns_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (there < 0) {
        const int e = errno;
        close(home);
        errno = e;
        return -1;
    }
    int fd = -1;
    int err = 0;
    if (setns(there, CLONE_NEWNET) == 0) {
        fd = socket(domain, type | SOCK_CLOEXEC, protocol);
        err = errno;
        if (setns(home, CLONE_NEWNET) != 0) std::abort();  // never stay abroad
    } else {
        err = errno;
    }
    close(there);
    close(home);
    errno = err;
    return fd;
}

}  // namespace vh::testing
