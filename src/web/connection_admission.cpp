#include "web/connection_admission.hpp"

namespace vh::web_server {
namespace {

boost::asio::ip::address plain(const boost::asio::ip::address& peer) {
    if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
    }
    return peer;
}

}  // namespace

std::shared_ptr<ConnectionAdmission> ConnectionAdmission::create(std::size_t per_address,
                                                                 std::size_t total) {
    return std::make_shared<ConnectionAdmission>(per_address, total);
}

std::shared_ptr<void> ConnectionAdmission::admit(const boost::asio::ip::address& peer) {
    const auto key = plain(peer);
    {
        std::lock_guard lock(mutex_);
        // Strangers filling every place must not lock out the local
        // administrator, whose connections come from loopback.
        const std::size_t limit = total_ + (key.is_loopback() ? kLoopbackReserve : 0);
        if (open_ >= limit) return nullptr;
        const auto it = by_address_.find(key);
        if (it != by_address_.end() ? it->second >= per_address_ : per_address_ == 0) {
            return nullptr;
        }
        ++by_address_[key];
        ++open_;
    }
    // The ticket keeps the counter alive: a connection may outlast the
    // accept loop by a moment while the server stops.
    return std::shared_ptr<void>(static_cast<void*>(this),
                                 [self = shared_from_this(), key](void*) { self->release(key); });
}

void ConnectionAdmission::release(const boost::asio::ip::address& peer) {
    std::lock_guard lock(mutex_);
    --open_;
    const auto it = by_address_.find(peer);
    if (it != by_address_.end() && --it->second == 0) by_address_.erase(it);
}

std::size_t ConnectionAdmission::open_connections() const {
    std::lock_guard lock(mutex_);
    return open_;
}

}  // namespace vh::web_server
