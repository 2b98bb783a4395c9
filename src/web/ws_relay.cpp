#include "web/ws_relay.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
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
namespace websocket = beast::websocket;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

using RoomSender = BroadcastSender<RelayMessage>;
using RoomReceiver = BroadcastReceiver<RelayMessage>;
using Payload = std::shared_ptr<const std::vector<uint8_t>>;

// A message in progress grows its buffer from this size, doubling.
constexpr std::size_t kFirstPieceBytes = 4 * 1024;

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

std::size_t room_bytes(const RelayRoom& room) {
    return room.messages.weigh_held([](const RelayMessage& m) {
        return m.payload ? m.payload->size() : 0;
    }) + room.arriving->load();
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

// Makes room for `more` bytes in the room and the process, dropping the
// room's oldest entries while they are in the way (members that had not
// taken them see a lag, as on overflow). Call under send_turn. False when
// the bytes do not fit even so: other rooms, writes still under way or
// messages in progress hold the rest.
bool make_room(RelayRoom& room, std::size_t more, const RelayLimits& limits) {
    const auto fits = [&] {
        return room_bytes(room) + more <= limits.room_bytes &&
               process_bytes().load() + more <= limits.process_bytes;
    };
    while (!fits() && room.messages.drop_oldest()) {
    }
    return fits();
}

// The bytes a member has reserved for its message in progress: in its room's
// and the process's totals until the message is whole or the member leaves.
class ArrivingMessage {
  public:
    ArrivingMessage(RelayRoom room, const RelayLimits& limits)
        : room_(std::move(room)), limits_(limits) {}
    ~ArrivingMessage() { release(); }
    ArrivingMessage(const ArrivingMessage&) = delete;
    ArrivingMessage& operator=(const ArrivingMessage&) = delete;

    enum class Grown { ok, over_member_budget, over_shared_budget };

    // Room for at least one more byte: the buffer doubles, the growth
    // reserved first, so what a member holds never passes a budget.
    Grown grow() {
        const std::size_t now = bytes_.size();
        if (now >= limits_.member_bytes) return Grown::over_member_budget;
        const std::size_t next =
            std::min(limits_.member_bytes, std::max(kFirstPieceBytes, now * 2));
        const std::size_t more = next - now;
        {
            std::lock_guard turn(send_turn());
            if (!make_room(room_, more, limits_)) return Grown::over_shared_budget;
            reserve(more);
        }
        bytes_.reserve(next);  // exactly: resize alone may take twice what it needs
        bytes_.resize(next);
        return Grown::ok;
    }

    asio::mutable_buffer free_space() {
        return asio::buffer(bytes_.data() + filled_, bytes_.size() - filled_);
    }
    bool full() const { return filled_ == bytes_.size(); }
    void filled(std::size_t n) { filled_ += n; }

    // The whole message goes to the room as one entry; its reservation
    // becomes the entry's own count. Not relayed when the room has since
    // filled up with what others hold.
    void relay(std::size_t from) {
        bytes_.resize(filled_);
        // A buffer far larger than its message would hold memory nobody counts.
        if (bytes_.capacity() - filled_ > filled_ / 4) bytes_.shrink_to_fit();
        std::lock_guard turn(send_turn());
        release();
        const bool fits = make_room(room_, filled_, limits_);
        if (fits) (void)room_.messages.send(RelayMessage{from, counted_payload(std::move(bytes_))});
        bytes_ = {};
        filled_ = 0;
    }

  private:
    void reserve(std::size_t more) {
        room_.arriving->fetch_add(more);
        process_bytes().fetch_add(more);
        reserved_ += more;
    }
    void release() {
        room_.arriving->fetch_sub(reserved_);
        process_bytes().fetch_sub(reserved_);
        reserved_ = 0;
    }

    RelayRoom room_;
    const RelayLimits& limits_;
    std::vector<uint8_t> bytes_;
    std::size_t filled_ = 0;
    std::size_t reserved_ = 0;
};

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

// Sends the close frame and waits for the member's answer, for at most the
// handshake time-out; a forwarder's write the member does not take is given
// up then too.
asio::awaitable<void> cut(WebSocket& ws, websocket::close_code code,
                          std::chrono::steady_clock::duration limit) {
    asio::steady_timer give_up(ws.get_executor(), limit);
    give_up.async_wait([&ws](const boost::system::error_code& ec) {
        if (!ec) beast::get_lowest_layer(ws).cancel();
    });
    const websocket::close_reason reason(code);
    (void)co_await ws.async_close(reason, kAwait);
    give_up.cancel();
}

}  // namespace

RelayMembership::RelayMembership(std::shared_ptr<AppState> state_, std::string room_name)
    : state(std::move(state_)), room(std::move(room_name)) {
    index = state->relay_peer_counter->fetch_add(1);
    state->relay_rooms->with([&](auto& rooms) {
        auto it = rooms.find(room);
        if (it == rooms.end()) it = rooms.emplace(room, RelayRoom{}).first;
        channel = it->second;
        receiver.emplace(it->second.messages.subscribe());
    });
}

RelayMembership::~RelayMembership() {
    // The receiver goes first, so the last member to leave finds the room
    // without receivers and removes it.
    receiver.reset();
    state->relay_rooms->with([&](auto& rooms) {
        const auto it = rooms.find(room);
        if (it != rooms.end() && it->second.messages.receiver_count() == 0) rooms.erase(it);
    });
}

std::size_t relay_bytes_held() {
    return process_bytes().load();
}

void configure_relay_socket(WebSocket& ws, const RelayLimits& limits) {
    configure_session_socket(ws);
    websocket::stream_base::timeout t{};
    t.handshake_timeout = limits.handshake_timeout;
    t.idle_timeout = limits.idle_timeout;
    // Half-way through a silence the server pings; a member that answers
    // is there, even one that only listens.
    t.keep_alive_pings = true;
    ws.set_option(t);
}

asio::awaitable<void> handle_relay_peer(WebSocket& ws, std::shared_ptr<RelayMembership> member) {
    const RelayLimits& limits = member->state->relay_limits;
    configure_relay_socket(ws, limits);
    const std::size_t index = member->index;

    const auto executor = ws.get_executor();
    auto forwarder = std::make_shared<Forwarder>();
    forwarder->receiver = std::move(member->receiver);
    member->receiver.reset();
    forwarder->bell = Doorbell::create(executor);
    forwarder->done = Doorbell::create(executor);
    asio::co_spawn(executor, run_forwarder(ws, forwarder, index), [forwarder](std::exception_ptr) {
        forwarder->receiver.reset();
        forwarder->returned = true;
        forwarder->done->ring();
    });

    // The message is read as it arrives, frame piece by frame piece, so that
    // what a member holds before its message is whole counts too.
    std::optional<websocket::close_code> cut_with;
    {
        ArrivingMessage message(member->channel, limits);
        while (true) {
            if (message.full()) {
                const auto grown = message.grow();
                if (grown != ArrivingMessage::Grown::ok) {
                    cut_with = grown == ArrivingMessage::Grown::over_member_budget
                                   ? websocket::close_code::too_big
                                   : websocket::close_code::try_again_later;
                    break;
                }
            }
            auto [ec, n] = co_await ws.async_read_some(message.free_space(), kAwait);
            if (ec) break;  // a close, an error, a message over the limit: the member leaves
            message.filled(n);
            if (ws.is_message_done()) message.relay(index);
        }
    }

    // Leaving: the forwarder (and its receiver) go first.
    forwarder->stop_requested = true;
    forwarder->bell->ring();
    if (cut_with) co_await cut(ws, *cut_with, limits.handshake_timeout);
    beast::get_lowest_layer(ws).cancel();  // a write the member does not take
    while (!forwarder->returned) co_await forwarder->done->wait();
    member.reset();
}

namespace {

std::string room_of(const Request& request) {
    const auto it = request.params.find("room");
    return it == request.params.end() ? std::string() : it->second;
}

}  // namespace

std::optional<Reply> join_relay_room(Request& request, std::shared_ptr<AppState> state) {
    request.typed = std::make_shared<RelayMembership>(std::move(state), room_of(request));
    return std::nullopt;
}

asio::awaitable<void> ws_relay_handler(Request& request, WebSocket& ws,
                                       std::shared_ptr<AppState> state) {
    auto* joined = std::any_cast<std::shared_ptr<RelayMembership>>(&request.typed);
    std::shared_ptr<RelayMembership> member;
    if (joined && *joined) {
        member = std::move(*joined);
    } else {
        // Served without the upgrade check: join now.
        member = std::make_shared<RelayMembership>(std::move(state), room_of(request));
    }
    request.typed.reset();
    co_await handle_relay_peer(ws, std::move(member));
}

}  // namespace vh::web_server
