#include "web/control_code.hpp"

#include "reach/shortcode_codes.hpp"
#include "web/control_replies.hpp"

namespace vh::web_server {

Reply regenerate_host_code(host::HostEngine& engine) {
    // A failed random source gives no code rather than a guessable one, and
    // the old code stays in force.
    auto code = shortcode::generate_alphanumeric_vellcode();
    if (!code) return error_reply(code.error());
    (void)shortcode::store_host_code(*code);
    engine.host_code->set(*code);
    // Each cell alone: the PIN as stored (untrimmed), then the telemetry.
    const std::string pin = engine.config->with([](const host::HostConfig& c) { return c.pin; });
    const std::string vell_code = engine.telemetry->with([&](host::HostTelemetry& t) {
        t.short_code = *code;
        t.vell_code = shortcode::long_vellcode(*code, pin);
        return t.vell_code;
    });
    engine.code_republish->store(true);
    return Reply::generic_json({{"ok", true}, {"short_code", *code}, {"vell_code", vell_code}});
}

asio::awaitable<Reply> api_regenerate_code(std::shared_ptr<AppState> state, Request& request) {
    // The code file is written here.
    auto work = [engine = state->engine] { return regenerate_host_code(*engine); };
    Reply reply = co_await on_blocking_pool(request, std::move(work));
    co_return reply;
}

}  // namespace vh::web_server
