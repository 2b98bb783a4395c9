#pragma once
// A /ws/stream session's reply queue: what the session reader answers (the
// start messages, pongs, peer-to-peer answers, echoes), handed to the sender
// task, which writes it before anything else.
//
// It is bounded, unlike the engine's other queue into a session, because a
// viewer feeds it: one that sends echoes or pings and never reads would grow
// it without end. A reply that finds it full is refused, and the session ends
// as it does on a failed write.

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "util/channel_mpsc.hpp"

namespace vh::web_server {

struct WsOutgoing {
    bool binary = false;
    std::string bytes;
};

inline constexpr std::size_t kReplyQueueMessages = 64;
// Beyond this many bytes held, a reply is refused; a lone reply of any size
// (an echo may be a whole message) is taken into an empty queue.
inline constexpr std::size_t kReplyQueueBytes = 8 * 1024 * 1024;

struct ReplyQueueSender {
    Sender<WsOutgoing> tx;
    std::shared_ptr<std::atomic<std::size_t>> held_bytes;

    // False when the queue is full or closed.
    bool push(WsOutgoing message) {
        const std::size_t size = message.bytes.size();
        const std::size_t held = held_bytes->load();
        if (held > 0 && held + size > kReplyQueueBytes) return false;
        held_bytes->fetch_add(size);
        if (tx.try_send(std::move(message))) return true;
        held_bytes->fetch_sub(size);
        return false;
    }
};

struct ReplyQueueReceiver {
    Receiver<WsOutgoing> rx;
    std::shared_ptr<std::atomic<std::size_t>> held_bytes;

    Received<WsOutgoing> try_take() {
        auto got = rx.try_recv();
        if (got) held_bytes->fetch_sub(got->bytes.size());
        return got;
    }
};

inline std::pair<ReplyQueueSender, ReplyQueueReceiver> make_reply_queue() {
    auto [tx, rx] = make_bounded_channel<WsOutgoing>(kReplyQueueMessages);
    auto bytes = std::make_shared<std::atomic<std::size_t>>(0);
    return {ReplyQueueSender{std::move(tx), bytes}, ReplyQueueReceiver{std::move(rx), bytes}};
}

}  // namespace vh::web_server
