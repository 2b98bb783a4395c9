#include "app/tray.hpp"

#include <system_error>
#include <thread>

#include "app/control_center_window.hpp"
#include "app/tray_menu.hpp"
#include "host/host_engine.hpp"
#include "platform/clipboard_x11.hpp"
#include "util/thread.hpp"

namespace vh::tray {
namespace {

// The sending end of the exit signal: dropped without a value, it reports the
// tray as failed, so an end of the tray thread is never missed.
class TrayExitSender {
  public:
    explicit TrayExitSender(TrayEndHandler handler) : handler_(std::move(handler)) {}
    ~TrayExitSender() { send(TrayEnd::failed); }
    TrayExitSender(const TrayExitSender&) = delete;
    TrayExitSender& operator=(const TrayExitSender&) = delete;

    void send(TrayEnd end) {
        if (!handler_) return;
        auto handler = std::move(handler_);
        handler_ = nullptr;
        handler(end);
    }

  private:
    TrayEndHandler handler_;
};

TrayMenuState menu_state(host::HostEngine& engine) {
    TrayMenuState state;
    engine.telemetry->with([&](const host::HostTelemetry& t) {
        state.vell_code = t.vell_code;
        state.hosting = t.hosting;
    });
    engine.config->with([&](const host::HostConfig& c) {
        state.guest_keyboard = c.allow_guest_keyboard;
        state.guest_mouse = c.allow_guest_mouse;
    });
    return state;
}

// Stopping joins the session's threads; the tray keeps answering meanwhile.
void stop_hosting_on_new_thread(const std::shared_ptr<host::HostEngine>& engine) {
    try {
        std::thread([engine] { engine->stop_hosting(); }).detach();
    } catch (const std::system_error&) {
        // No thread, no stop: the item does nothing this time.
    }
}

void run_tray(const std::shared_ptr<host::HostEngine>& engine, const std::string& url,
              const TrayActions& actions, TrayExitSender& exit_signal) {
    platform::StatusNotifierTray* tray = nullptr;
    bool exiting = false;

    platform::TrayItemSetup setup;
    setup.id = "vellharbor";
    setup.title = "VellHarbor";
    setup.tooltip = kTrayTooltip;
    setup.icon_name = "video-display";
    setup.icon = tray_icon_pixmaps();
    setup.menu = [&] { return tray_menu_rows(menu_state(*engine)); };
    setup.on_activate = [&] { actions.open_window(url); };
    setup.on_menu_item = [&](int32_t id) {
        switch (id) {
            case kOpenItem:
                actions.open_window(url);
                break;
            case kCopyCodeItem: {
                std::string code =
                    engine->telemetry->with([](const host::HostTelemetry& t) { return t.vell_code; });
                if (!code.empty()) actions.copy_to_clipboard(std::move(code));
                break;
            }
            case kStopSharingItem:
                stop_hosting_on_new_thread(engine);
                break;
            case kGuestInputItem: {
                const host::PeerPermissions rights = engine->config->with(toggled_guest_input);
                engine->set_global_permissions(rights);
                break;
            }
            case kExitItem:
                engine->stop_hosting();
                if (exiting) break;
                exiting = true;
                tray->remove();
                tray->quit();
                break;
            default:
                break;
        }
    };

    auto connected = platform::StatusNotifierTray::connect(std::move(setup));
    if (!connected) {
        exit_signal.send(TrayEnd::unavailable);
        return;
    }
    tray = connected->get();
    if (!tray->run()) return;  // the sender reports the failure as it goes
    exit_signal.send(TrayEnd::exit_chosen);
}

}  // namespace

TrayActions TrayActions::system() {
    TrayActions actions;
    actions.open_window = [](const std::string& url) { app::open_control_center_window(url); };
    actions.copy_to_clipboard = [](std::string text) { tray::copy_to_clipboard(std::move(text)); };
    return actions;
}

void spawn_system_tray(std::shared_ptr<host::HostEngine> engine, std::string url,
                       TrayEndHandler on_end, TrayActions actions) {
    auto exit_signal = std::make_shared<TrayExitSender>(std::move(on_end));
    auto thread = try_spawn_named_thread(
        "vellharbor-tray", [engine = std::move(engine), url = std::move(url),
                            actions = std::move(actions), exit_signal]() mutable {
            run_tray(engine, url, actions, *exit_signal);
            exit_signal.reset();
        });
    if (thread) {
        thread->detach();
    } else {
        exit_signal->send(TrayEnd::failed);
    }
}

void copy_to_clipboard(std::string text) {
    try {
        std::thread([text = std::move(text)] {
            if (auto clipboard = platform::process_clipboard()) clipboard->write_text(text);
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the clipboard stays as it was.
    }
}

}  // namespace vh::tray
