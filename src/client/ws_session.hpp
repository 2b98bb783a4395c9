#pragma once
// The state one WebSocket session shares between its three threads: the
// receive loop (the network thread), the send thread and the P2P thread.
// Every WebSocket send of a session goes through send_text / send_binary,
// which hold the session's send lock, since the client allows one send at a
// time.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "client/decode_worker.hpp"
#include "client/ws_client.hpp"
#include "platform/udp_socket.hpp"
#include "protocol/sequence_counter.hpp"
#include "protocol/session_cipher.hpp"
#include "util/locked.hpp"

namespace vh::client {

struct WsSession {
    WsSession(std::shared_ptr<WsClient> c, protocol::SessionCipher k)
        : client(std::move(c)), cipher(std::move(k)) {}

    std::shared_ptr<WsClient> client;
    std::mutex send_lock;
    std::atomic<bool> session_stop{false};
    std::atomic<bool> udp_media_active{false};
    Locked<std::optional<platform::UdpAddress>> p2p_peer;
    Locked<std::vector<platform::UdpAddress>> host_candidates;
    std::atomic<uint64_t> p2p_peer_id{0};
    std::unique_ptr<VideoDecodeWorker> decoder;
    const protocol::SessionCipher cipher;
    // One counter for every packet of this connection, whichever thread seals
    // it: two counters under one key would repeat nonces.
    protocol::SequenceCounter seq = protocol::SequenceCounter::for_viewer();

    Status send_text(std::string_view text) {
        std::lock_guard lock(send_lock);
        return client->send_text(text);
    }
    Status send_binary(std::span<const uint8_t> bytes) {
        std::lock_guard lock(send_lock);
        return client->send_binary(bytes);
    }
};

}  // namespace vh::client
