#include "platform/net_ifaddrs.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace vh::platform {
namespace {

Ipv4Octets octets_of(const in_addr& a) {
    Ipv4Octets out{};
    std::memcpy(out.data(), &a.s_addr, 4);  // network order is a.b.c.d in memory
    return out;
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

std::vector<InterfaceIpv4> list_interface_ipv4s() {
    std::vector<InterfaceIpv4> out;
    ifaddrs* head = nullptr;
    if (getifaddrs(&head) != 0) return out;
    std::unique_ptr<ifaddrs, void (*)(ifaddrs*)> owner(head, freeifaddrs);
    for (const ifaddrs* it = head; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        InterfaceIpv4 entry;
        entry.interface_name = it->ifa_name ? it->ifa_name : "";
        entry.up = (it->ifa_flags & IFF_UP) && (it->ifa_flags & IFF_RUNNING);
        entry.address = octets_of(reinterpret_cast<const sockaddr_in*>(it->ifa_addr)->sin_addr);
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<Ipv4Octets> route_source_ipv4(const Ipv4Octets& target, uint16_t port) {
    FdCloser sock{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return std::nullopt;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    if (bind(sock.fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
        return std::nullopt;
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    std::memcpy(&to.sin_addr.s_addr, target.data(), 4);
    if (connect(sock.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        return std::nullopt;
    }
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (getsockname(sock.fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET) {
        return std::nullopt;
    }
    return octets_of(local.sin_addr);
}

}  // namespace vh::platform
