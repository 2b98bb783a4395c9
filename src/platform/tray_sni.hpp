#pragma once
// A tray icon on the freedesktop tray protocol: a StatusNotifierItem with its
// menu as com.canonical.dbusmenu, over the session bus (sd-bus). The desktop's
// tray host (the org.kde.StatusNotifierWatcher owner) shows it; a desktop
// without one, or a session without a bus, has no tray.
//
// One thread creates the tray, runs it and calls every handler; nothing of it
// may be touched from another thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// One menu row. Ids are positive; 0 is the menu itself.
struct TrayMenuEntry {
    int32_t id = 0;
    std::string label;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
    bool operator==(const TrayMenuEntry&) const = default;
};

// ARGB32 pixels, each in network byte order (A, R, G, B), rows top down.
struct TrayPixmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> argb;
};

struct TrayItemSetup {
    std::string id;         // the item's application id
    std::string title;
    std::string tooltip;
    std::string icon_name;  // a themed icon, for hosts that prefer names
    std::vector<TrayPixmap> icon;
    // The rows, asked afresh whenever the host may show the menu, so presence
    // and check marks follow the program's state.
    std::function<std::vector<TrayMenuEntry>()> menu;
    std::function<void(int32_t id)> on_menu_item;  // a row was clicked
    std::function<void()> on_activate;            // the icon was activated (clicked twice)
};

// While running, the rows are also compared once per this interval, so a host
// that keeps the last layout learns of a change without opening the menu.
inline constexpr int kTrayMenuRefreshMs = 1000;

struct StatusNotifierTrayState;

class StatusNotifierTray {
  public:
    // Connects to the session bus, puts the item and its menu on it under
    // "org.kde.StatusNotifierItem-{pid}-1" and registers it with the watcher.
    // Failures: "no session bus: {error}", "no StatusNotifierWatcher on the
    // session bus", "StatusNotifierItem registration failed: {error}".
    static Result<std::unique_ptr<StatusNotifierTray>> connect(TrayItemSetup setup);

    ~StatusNotifierTray();
    StatusNotifierTray(const StatusNotifierTray&) = delete;
    StatusNotifierTray& operator=(const StatusNotifierTray&) = delete;

    // Serves the bus until a handler calls quit() (success) or the connection
    // fails ("tray bus connection failed: {error}"). A watcher that appears
    // again (the tray host restarted) gets the item registered again.
    Status run();
    // From a handler: run() returns once the current message is answered.
    void quit();
    // Takes the item off the bus: the watcher sees its name go.
    void remove();

  private:
    explicit StatusNotifierTray(std::unique_ptr<StatusNotifierTrayState> state);
    std::unique_ptr<StatusNotifierTrayState> state_;
};

}  // namespace vh::platform
