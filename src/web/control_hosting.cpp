#include "web/control_hosting.hpp"

#include "web/control_replies.hpp"
#include "web/live_config_sync.hpp"

namespace vh::web_server {

// Start and stop bind a socket and start or join the session threads, which
// may take a while: they run on the blocking pool, and the reply follows
// their return so the page sees the outcome in order.

asio::awaitable<Reply> api_host_start(std::shared_ptr<AppState> state, Request& request,
                                      host::HostConfig config) {
    auto work = [engine = state->engine, config = std::move(config)]() mutable -> Status {
        return engine->start_hosting(std::move(config));
    };
    const Status started = co_await on_blocking_pool(request, std::move(work));
    if (!started) co_return error_reply(started.error());
    co_return ok_reply();
}

asio::awaitable<Reply> api_host_stop(std::shared_ptr<AppState> state, Request& request) {
    auto work = [engine = state->engine] {
        engine->stop_hosting();
        return true;
    };
    co_await on_blocking_pool(request, std::move(work));
    co_return ok_reply();
}

asio::awaitable<Reply> api_live_config(std::shared_ptr<AppState> state, Request&,
                                       protocol::LiveConfigUpdate update) {
    // Two short locks, one after the other; nothing here waits.
    sync_host_config_from_live_update(*state->engine, update);
    state->engine->apply_live_config(update);
    co_return ok_reply();
}

asio::awaitable<Reply> api_host_unplug_pads(std::shared_ptr<AppState> state, Request& request) {
    // Unplugging talks to the virtual pad devices.
    auto work = [engine = state->engine] {
        engine->unplug_all_virtual_pads();
        return true;
    };
    co_await on_blocking_pool(request, std::move(work));
    co_return ok_reply();
}

}  // namespace vh::web_server
