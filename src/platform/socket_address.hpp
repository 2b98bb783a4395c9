#pragma once
// Conversions between our socket addresses and the system's, and the text of
// a system error, shared by the UDP socket layers. Included only by
// platform sources.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/udp_socket.hpp"

namespace vh::platform::socket_detail {

inline std::string errno_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

inline socklen_t to_sockaddr(const UdpAddress& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (!a.v6) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&out);
        sin->sin_family = AF_INET;
        sin->sin_port = htons(a.port);
        std::memcpy(&sin->sin_addr, a.ip.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(a.port);
    std::memcpy(&sin6->sin6_addr, a.ip.data(), 16);
    return sizeof(sockaddr_in6);
}

inline std::optional<UdpAddress> from_sockaddr(const sockaddr_storage& in) {
    UdpAddress a;
    if (in.ss_family == AF_INET) {
        const auto* sin = reinterpret_cast<const sockaddr_in*>(&in);
        std::memcpy(a.ip.data(), &sin->sin_addr, 4);
        a.port = ntohs(sin->sin_port);
        return a;
    }
    if (in.ss_family == AF_INET6) {
        const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&in);
        a.v6 = true;
        std::memcpy(a.ip.data(), &sin6->sin6_addr, 16);
        a.port = ntohs(sin6->sin6_port);
        return a;
    }
    return std::nullopt;
}

}  // namespace vh::platform::socket_detail
