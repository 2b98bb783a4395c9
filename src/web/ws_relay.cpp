#include "web/ws_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/websocket.hpp>
#include <exception>
#include <mutex>
#include <optional>

#include "web/async_bridge.hpp"
#include "web/ws_stream_session.hpp"

namespace vh::web_server {
namespace {

namespace beast = boost::beast;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

using RoomSender = BroadcastSender<RelayMessage>;
using RoomReceiver = BroadcastReceiver<RelayMessage>;
using Payload = std::shared_ptr<const std::vector<uint8_t>>;

std::atomic<std::size_t>& process_bytes() {
    static std::atomic<std::size_t> bytes{0};
    return bytes;
}

// Budget checks and sends of every room, one at a time, so the caps hold
// exactly however many members send at once. Each turn is short: no I/O,
// at most one pass over a room's 128 entries per dropped entry.
std::mutex& send_turn() {
    static std::mutex turn;
    return turn;
}

std::size_t room_bytes(const RoomSender& room) {
    return room.weigh_held([](const RelayMessage& m) { return m.payload ? m.payload->size() : 0; });
}

// A payload that counts itself in the process total for as long as anything
// (a room, a member's write) holds it.
Payload counted_payload(std::vector<uint8_t> bytes) {
    const std::size_t size = bytes.size();
    process_bytes().fetch_add(size);
    return Payload(new std::vector<uint8_t>(std::move(bytes)),
                   [size](const std::vector<uint8_t>* p) {
                       process_bytes().fetch_sub(size);
                       delete p;
                   });
}

void relay(RoomSender& room, std::size_t from, std::vector<uint8_t> bytes) {
    const std::size_t size = bytes.size();
    std::lock_guard turn(send_turn());
    const auto fits = [&] {
        return room_bytes(room) + size <= kRelayRoomBytes &&
               process_bytes().load() + size <= kRelayProcessBytes;
    };
    while (!fits() && room.drop_oldest()) {
    }
    // Other rooms (or writes still under way) hold the rest of the budget.
    if (!fits()) return;
    (void)room.send(RelayMessage{from, counted_payload(std::move(bytes))});
}

// What a member's reader and its forwarder share, on the connection's strand.
struct Forwarder {
    std::optional<RoomReceiver> receiver;
    std::shared_ptr<Doorbell> bell;
    std::shared_ptr<Doorbell> done;
    bool stop_requested = false;
    bool returned = false;
};

// Delivers the room's entries to the member, skipping its own. A write
// error ends the forwarder only: the member's messages still reach the room.
asio::awaitable<void> run_forwarder(WebSocket& ws, std::shared_ptr<Forwarder> f,
                                    std::size_t own_index) {
    f->receiver->set_waker(f->bell->waker());
    while (!f->stop_requested) {
        auto got = f->receiver->try_recv();
        if (got.status == RecvStatus::timeout) {
            co_await f->bell->wait();
            continue;
        }
        if (got.status == RecvStatus::closed) break;
        if (got.status == RecvStatus::lagged) continue;  // the skipped entries are lost
        if (got->peer_index == own_index || !got->payload) continue;
        const Payload payload = std::move(got->payload);
        ws.binary(true);
        auto [ec, n] = co_await ws.async_write(asio::buffer(*payload), kAwait);
        if (ec) break;
    }
    f->receiver.reset();
}

}  // namespace

std::size_t relay_bytes_held() {
    return process_bytes().load();
}

asio::awaitable<void> handle_relay_peer(WebSocket& ws, std::string room,
                                        std::shared_ptr<AppState> state) {
    configure_session_socket(ws);
    const std::size_t index = state->relay_peer_counter->fetch_add(1);
    auto joined = state->relay_rooms->with([&](auto& rooms) {
        auto it = rooms.find(room);
        if (it == rooms.end()) it = rooms.emplace(room, RoomSender(kRelayRoomCapacity)).first;
        RoomSender mine = it->second;
        return std::pair<RoomSender, RoomReceiver>(std::move(mine), it->second.subscribe());
    });
    RoomSender sender = std::move(joined.first);

    const auto executor = ws.get_executor();
    auto forwarder = std::make_shared<Forwarder>();
    forwarder->receiver.emplace(std::move(joined.second));
    forwarder->bell = Doorbell::create(executor);
    forwarder->done = Doorbell::create(executor);
    asio::co_spawn(executor, run_forwarder(ws, forwarder, index), [forwarder](std::exception_ptr) {
        forwarder->receiver.reset();
        forwarder->returned = true;
        forwarder->done->ring();
    });

    std::vector<uint8_t> message;
    while (true) {
        message.clear();
        auto buffer = asio::dynamic_buffer(message);
        auto [ec, n] = co_await ws.async_read(buffer, kAwait);
        if (ec) break;  // a close, an error, a message over the limit: the member leaves
        relay(sender, index, std::move(message));
        message = {};
    }

    // Leaving: the forwarder (and its receiver) go first, so the last member
    // to leave finds the room without receivers and removes it.
    forwarder->stop_requested = true;
    forwarder->bell->ring();
    beast::get_lowest_layer(ws).cancel();  // a write the member does not take
    while (!forwarder->returned) co_await forwarder->done->wait();
    state->relay_rooms->with([&](auto& rooms) {
        const auto it = rooms.find(room);
        if (it != rooms.end() && it->second.receiver_count() == 0) rooms.erase(it);
    });
}

asio::awaitable<void> ws_relay_handler(Request& request, WebSocket& ws,
                                       std::shared_ptr<AppState> state) {
    const auto it = request.params.find("room");
    std::string room = it == request.params.end() ? std::string() : it->second;
    co_await handle_relay_peer(ws, std::move(room), std::move(state));
}

}  // namespace vh::web_server
