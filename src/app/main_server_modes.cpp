#include "app/main_server_modes.hpp"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/control_center_window.hpp"
#include "app/main_single_instance.hpp"
#include "app/tray.hpp"
#include "gamepads/pad_poller.hpp"
#include "host/host_engine.hpp"
#include "host/lan_beacon.hpp"
#include "host/lan_discovery.hpp"
#include "updater/updater_background.hpp"
#include "web/web_server.hpp"

namespace vh::app {
namespace {

namespace asio = boost::asio;

// What ended the wait.
struct ServerModeEnd {
    enum class Reason { server, tray_exit, stop_signal } reason;
    std::string server_error;  // for `server`: empty when it stopped cleanly
};

// The first of the events wins; later ones are dropped.
class FirstEnd {
  public:
    void offer(ServerModeEnd end) {
        std::lock_guard lock(mutex_);
        if (end_) return;
        end_ = std::move(end);
        ready_.notify_all();
    }
    ServerModeEnd wait() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        ready_.wait(lock, [&] { return end_.has_value(); });
        return *end_;
    }
    // A stop asked before the wait has nothing to stop yet: the process ends
    // at once, as it would without a handler, but with 0. Once waiting, the
    // stop is an event of the wait like the others.
    void stop_signal() {
        {
            std::lock_guard lock(mutex_);
            if (waiting_) {
                if (!end_) end_ = ServerModeEnd{ServerModeEnd::Reason::stop_signal, {}};
                ready_.notify_all();
                return;
            }
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<ServerModeEnd> end_;
    bool waiting_ = false;
};

// SIGINT is the console's interrupt; SIGTERM is how a service manager or a
// script asks a server to stop, and counts the same. Watched from the start
// of the server modes, so a stop asked during start-up is not lost.
void watch_stop_signals(AppRuntime& runtime, const std::shared_ptr<FirstEnd>& first) {
    auto signals = std::make_shared<asio::signal_set>(runtime.io());
    boost::system::error_code ec;
    signals->add(SIGINT, ec);
    if (!ec) signals->add(SIGTERM, ec);
    if (ec) {
        // Without a way to hear the interrupt the wait ends at once, as the
        // interrupt itself would.
        first->offer({ServerModeEnd::Reason::stop_signal, {}});
        return;
    }
    signals->async_wait(
        [signals, first](const boost::system::error_code&, int) { first->stop_signal(); });
}

// The engine's hosting session as the auto-updater watches it: busy while
// the telemetry says hosting, stopped through the engine before a replace.
updater::HostingControl hosting_control_of(const std::shared_ptr<host::HostEngine>& engine) {
    return {
        [engine] {
            return engine->telemetry->with([](const host::HostTelemetry& t) { return t.hosting; });
        },
        [engine] { engine->stop_hosting(); }};
}

void open_window_later(AppRuntime& runtime, std::string url) {
    auto timer = std::make_shared<asio::steady_timer>(runtime.io(), kControlCenterWindowDelay);
    timer->async_wait([timer, url = std::move(url)](const boost::system::error_code& ec) {
        if (!ec) open_control_center_window(url);
    });
}

void print_line(std::FILE* stream, const std::string& line) {
    std::fputs(line.c_str(), stream);
    std::fflush(stream);
}

}  // namespace

int run_server_modes(const ArgList& args, AppRuntime& runtime) {
    const bool relay = has_flag(args, "--relay");
    const bool host = has_flag(args, "--host");
    const bool no_ui = has_flag(args, "--no-ui");
    const bool control_center = !relay && !host;
    uint16_t port =
        parse_port(flag_value(args, "--port")).value_or(relay ? kRelayPort : kControlCenterPort);
    const auto local_url = [](uint16_t p) { return "http://127.0.0.1:" + std::to_string(p); };
    const std::string asked_address = "0.0.0.0:" + std::to_string(port);

    auto first = std::make_shared<FirstEnd>();
    watch_stop_signals(runtime, first);

    const std::filesystem::path lock_path = single_instance_lock_path();
    if (control_center && claim_single_instance(lock_path) == InstanceClaim::second) {
        // Port 0 names no port; the running control center's own is the one
        // to open.
        if (port == 0) port = recorded_instance_port(lock_path).value_or(kControlCenterPort);
        open_control_center_window(local_url(port));
        return 0;
    }

    // Bound before anything names the port, so that with port 0 the window,
    // the printed line, the host's beacon and a second start all name the
    // port the system gave. A failed bind ends the program as a failed
    // server does, after the rest has started as usual.
    auto listener = std::make_shared<Result<web_server::HttpListener>>(
        web_server::bind_http_listener(asked_address));
    if (*listener) port = (*listener)->local.port();
    const std::string url = local_url(port);
    const std::string listen_address = "0.0.0.0:" + std::to_string(port);
    if (control_center && *listener) record_instance_port(lock_path, port);

    auto engine = host::HostEngine::create();
    auto poller = gamepads::UniversalGamepadPoller::start();
    host::LanDiscoveryOptions discovery;
    discovery.is_own_beacon = host::own_beacon_matcher(engine->host_code);
    auto lan_hosts = host::spawn_lan_discovery_listener(std::move(discovery));

    if (host) {
        host::HostConfig config;
        config.http_port = port;
        config.udp_port = kHostUdpPort;
        config.pin = flag_value(args, "--pin").value_or("");
        if (auto started = engine->start_hosting(config); !started) {
            print_line(stderr, "Host start failed: " + started.error() + "\n");
            return 1;
        }
        print_line(stdout, "VellHarbor Host active on HTTP/WS :" + std::to_string(port) +
                               " & UDP :" + std::to_string(kHostUdpPort) + "\n");
    } else if (relay) {
        print_line(stdout,
                   "VellHarbor Double-NAT Relay Server listening on " + listen_address + "\n");
    }

    web_server::AppStateSetup setup;
    // A relay hosts nothing, so it offers no viewer session either.
    if (relay && !host) setup.role = web_server::ServerRole::relay;
    auto state = web_server::AppState::create(engine, poller, lan_hosts, std::move(setup));

    if (control_center)
        updater::spawn_background_cloud_auto_updater(hosting_control_of(engine), lan_hosts);
    if (control_center && !no_ui) {
        tray::spawn_system_tray(engine, url, [first](tray::TrayEnd end) {
            // Without a tray host the program runs on without a tray; a tray
            // that ends, chosen or failed, ends the program.
            if (end == tray::TrayEnd::unavailable) return;
            first->offer({ServerModeEnd::Reason::tray_exit, {}});
        });
        open_window_later(runtime, url);
    }

    web_server::ServerStopHandle server_stop;
    asio::post(runtime.blocking(), [state, listener, server_stop, first] {
        Status served = *listener ? web_server::serve_router(web_server::build_router(state),
                                                             std::move(**listener), server_stop)
                                  : Status(fail(listener->error()));
        first->offer({ServerModeEnd::Reason::server, served ? std::string() : served.error()});
    });

    const ServerModeEnd end = first->wait();
    server_stop.request_stop();
    if (end.reason == ServerModeEnd::Reason::server) {
        if (end.server_error.empty()) return 0;
        // A server that could not serve is a failed start for scripts and
        // service managers alike, so it ends with 1.
        print_line(stderr, "Server exited with error: " + end.server_error + "\n");
        return 1;
    }
    engine->stop_hosting();
    return 0;
}

}  // namespace vh::app
