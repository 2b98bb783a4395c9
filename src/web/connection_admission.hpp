#pragma once
// Counts the server's open connections, in all and per peer address, and
// admits a new one only while both counts stay within their limits, so that
// one address (or everybody together) cannot take every descriptor.

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>

namespace vh::web_server {

// Places beyond the total that only loopback peers may take.
inline constexpr std::size_t kLoopbackReserve = 32;

class ConnectionAdmission : public std::enable_shared_from_this<ConnectionAdmission> {
  public:
    static std::shared_ptr<ConnectionAdmission> create(std::size_t per_address, std::size_t total);

    // A ticket that holds the connection's place until it is dropped, or
    // nothing when a limit is reached. An IPv4-mapped IPv6 address counts as
    // its IPv4 address.
    std::shared_ptr<void> admit(const boost::asio::ip::address& peer);

    std::size_t open_connections() const;

    ConnectionAdmission(std::size_t per_address, std::size_t total)
        : per_address_(per_address), total_(total) {}

  private:
    void release(const boost::asio::ip::address& peer);

    const std::size_t per_address_;
    const std::size_t total_;
    mutable std::mutex mutex_;
    std::map<boost::asio::ip::address, std::size_t> by_address_;
    std::size_t open_ = 0;
};

}  // namespace vh::web_server
