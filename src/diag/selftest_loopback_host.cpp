#include "diag/selftest_loopback_host.hpp"

#include "web/lan_hosts.hpp"
#include "web/web_server.hpp"

namespace vh::selftest {

Result<ServedHost> serve_loopback_host(std::shared_ptr<host::HostEngine> engine,
                                       std::shared_ptr<gamepads::UniversalGamepadPoller> poller,
                                       uint16_t port, std::string_view bind_failure_prefix) {
    ServedHost served;
    served.state = web_server::AppState::create(std::move(engine), std::move(poller),
                                                web_server::make_empty_lan_host_list());
    auto router = web_server::build_router(served.state);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    auto listener = web_server::bind_http_listener(address);
    if (!listener) {
        // The listener's text names the address before the system's error.
        const std::string lead = "Failed binding HTTP/WS server on " + address + ": ";
        std::string why = listener.error();
        if (why.starts_with(lead)) why.erase(0, lead.size());
        return fail(std::string(bind_failure_prefix) + why);
    }
    served.port = listener->local.port();
    auto task = diag::spawn_loopback_server(std::move(*listener), std::move(router));
    if (!task) return std::move(task).take_error();
    served.server = std::move(*task);
    return served;
}

}  // namespace vh::selftest
