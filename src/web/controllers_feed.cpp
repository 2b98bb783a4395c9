#include "web/controllers_feed.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <string>

#include "gamepads/virtual_pad_pool.hpp"
#include "web/control_controllers.hpp"
#include "web/controller_json.hpp"
#include "web/ws_stream_session.hpp"

namespace vh::web_server {

void TickGrid::take(Clock::time_point now) {
    const Clock::duration late = now - due;
    if (late > kFeedTickLateness) {
        due = now + kFeedTickPeriod - late % kFeedTickPeriod;
    } else {
        due += kFeedTickPeriod;
    }
}

namespace {

// A value the feed takes: a JSON integer written without a sign, which the
// parser alone can tell ("-0" and "1e2" are not such integers).
std::optional<uint64_t> plain_count(const json::Value& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<uint64_t>();
}

// The short key when present (whatever it holds), else the long one.
std::optional<uint64_t> aliased_count(const json::Value& object, std::string_view short_key,
                                      std::string_view long_key) {
    if (object.contains(short_key)) return plain_count(object, short_key);
    return plain_count(object, long_key);
}

uint8_t at_most(std::optional<uint64_t> value, uint64_t fallback, uint64_t limit) {
    return static_cast<uint8_t>(std::min(value.value_or(fallback), limit));
}

}  // namespace

std::optional<FeedCommand> read_feed_command(std::string_view text) {
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json::Value& message = *parsed;
    const auto type_it = message.find("type");
    if (type_it == message.end() || !type_it->is_string()) return std::nullopt;
    const std::string& type = type_it->get_ref<const std::string&>();

    if (type == "rumble") {
        FeedRumble r;
        r.slot = at_most(plain_count(message, "slot"), 0, 3);
        r.large = at_most(aliased_count(message, "large", "large_motor"), 190, 255);
        r.small = at_most(aliased_count(message, "small", "small_motor"), 150, 255);
        r.duration_ms = aliased_count(message, "ms", "duration_ms").value_or(320);
        return r;
    }
    if (type == "profile") {
        const auto it = message.find("profile");
        if (it == message.end()) return std::nullopt;
        auto profile = gamepads::read_profile_json(*it);
        if (!profile) return std::nullopt;
        return FeedProfile{std::move(*profile)};
    }
    if (type == "emulation") {
        return FeedEmulation{at_most(plain_count(message, "slot"), 0, 3),
                             at_most(plain_count(message, "emulation"), 0, 255)};
    }
    if (type == "reset_claims") return FeedResetClaims{};
    if (type == "unplug_host_pads") return FeedUnplugHostPads{};
    return std::nullopt;
}

void run_feed_command(AppState& state, const FeedCommand& command) {
    const auto& poller = state.poller;
    if (const auto* r = std::get_if<FeedRumble>(&command)) {
        spawn_rumble_pulse(poller, r->slot, r->large, r->small, r->duration_ms);
    } else if (const auto* p = std::get_if<FeedProfile>(&command)) {
        // A file that cannot be written is not reported; the profile is in
        // force in memory all the same.
        if (poller) (void)poller->save_profile(p->profile);
    } else if (const auto* e = std::get_if<FeedEmulation>(&command)) {
        if (poller) poller->set_slot_emulation(e->slot, e->emulation);
    } else if (std::holds_alternative<FeedResetClaims>(command)) {
        if (poller) poller->reset_slot_claims();
    } else if (std::holds_alternative<FeedUnplugHostPads>(command)) {
        state.engine->unplug_all_virtual_pads();
    }
}

uint64_t unix_millis(std::chrono::system_clock::time_point at) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
    return since.count() > 0 ? static_cast<uint64_t>(since.count()) : 0;
}

nlohmann::json controllers_tick(AppState& state, bool hidhide_available, uint64_t ts_ms) {
    nlohmann::json tick = controller_panel_status(state, hidhide_available);
    tick["ts_ms"] = ts_ms;
    tick["type"] = "controllers_tick";
    return tick;
}

namespace {

namespace beast = boost::beast;
using namespace asio::experimental::awaitable_operators;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// One feed: a ticker that owns the writing half and runs the commands, and a
// reader that owns the reading half and hands over one message at a time.
// Both run on the connection's strand, so they share these fields without
// locks. The reader reads at most one message ahead: it waits until the
// ticker has taken the last one, so a page that floods commands while its
// feed is stalled costs one message of memory.
struct FeedSession {
    FeedSession(WebSocket& ws, std::shared_ptr<AppState> state, Request& request)
        : ws(ws),
          state(std::move(state)),
          request(request),
          wake(ws.get_executor()),
          read_gate(ws.get_executor()) {}

    WebSocket& ws;
    std::shared_ptr<AppState> state;
    Request& request;
    // Worked out once: a tool installed or removed later shows in the next session.
    bool hidhide_available = virtual_pads::VirtualPadPool::hidhide_available();
    asio::steady_timer wake;       // the ticker sleeps here; the reader cancels it
    asio::steady_timer read_gate;  // the reader waits here for its message to be taken
    std::optional<std::string> inbox;
    bool reader_done = false;
    bool ticker_done = false;

    asio::awaitable<void> read_commands() {
        beast::flat_buffer buffer;
        while (!ticker_done) {
            buffer.clear();
            auto [ec, n] = co_await ws.async_read(buffer, kAwait);
            if (ec) break;                 // a close, a read error or the end of the stream
            if (!ws.got_text()) continue;  // binary messages are no commands
            inbox = beast::buffers_to_string(buffer.data());
            wake.cancel();
            while (inbox && !ticker_done) {
                read_gate.expires_at(asio::steady_timer::time_point::max());
                co_await read_gate.async_wait(kAwait);
            }
        }
        reader_done = true;
        wake.cancel();
    }

    asio::awaitable<void> send_ticks() {
        TickGrid grid(TickGrid::Clock::now());
        ws.text(true);
        while (!reader_done) {
            // A message that has arrived goes before a tick that is due.
            if (inbox) {
                std::string text = std::move(*inbox);
                inbox.reset();
                read_gate.cancel();
                co_await run_command(text);
                continue;
            }
            const auto now = TickGrid::Clock::now();
            if (grid.is_due(now)) {
                grid.take(now);
                const std::string tick =
                    controllers_tick(*state, hidhide_available,
                                     unix_millis(std::chrono::system_clock::now()))
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                // Nothing else happens in the session until the connection
                // has taken the tick: a page that stops reading stalls its
                // own feed only.
                auto [ec, n] = co_await ws.async_write(asio::buffer(tick), kAwait);
                if (ec) break;
                continue;
            }
            wake.expires_at(grid.due);
            co_await wake.async_wait(kAwait);
        }
        ticker_done = true;
        read_gate.cancel();
        // Ends a read still waiting for the page.
        beast::get_lowest_layer(ws).cancel();
    }

    asio::awaitable<void> run_command(const std::string& text) {
        auto command = read_feed_command(text);
        if (!command) co_return;  // ignored without a reply
        // Before the session's next event, but off the server's workers: the
        // commands write the profile file or talk to the virtual pads.
        auto work = [state = state, command = std::move(*command)] {
            run_feed_command(*state, command);
            return true;
        };
        co_await on_blocking_pool(request, std::move(work));
    }
};

}  // namespace

asio::awaitable<void> handle_ws_controllers(WebSocket& ws, std::shared_ptr<AppState> state,
                                            Request& request) {
    // The feed has no time-out of its own, like the viewer sessions.
    configure_session_socket(ws);
    FeedSession session(ws, std::move(state), request);
    // Named first: GCC 12 would destroy temporaries passed inside co_await twice.
    auto reading = session.read_commands();
    auto ticking = session.send_ticks();
    co_await (std::move(reading) && std::move(ticking));
}

Route ws_controllers_route(std::shared_ptr<AppState> state) {
    return websocket_route("/ws/controllers", Access::administrator, kFeedMessageLimit,
                           [state](Request& request, WebSocket& ws) {
                               return handle_ws_controllers(ws, state, request);
                           });
}

}  // namespace vh::web_server
