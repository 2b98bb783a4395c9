#pragma once
// The control center's tray icon, on a thread of its own ("vellharbor-tray"):
// its menu opens the page, copies the connect code, stops sharing, switches
// the guests' mouse and keyboard, and exits the program. It tells the main
// body to end through a one-shot exit signal.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray_sni.hpp"

namespace vh::host {
struct HostEngine;
}

namespace vh::tray {

// How the tray thread ended, sent once.
enum class TrayEnd {
    exit_chosen,  // the Exit item: hosting stopped, the icon taken off the bus
    failed,       // the thread could not start, or the bus failed after the icon was shown
    unavailable,  // no session bus or no tray host: the program runs without a tray
};
using TrayEndHandler = std::function<void(TrayEnd)>;

// What the menu does outside the engine; tests replace them.
struct TrayActions {
    std::function<void(const std::string& url)> open_window;
    std::function<void(std::string text)> copy_to_clipboard;

    static TrayActions system();
};

// Starts the detached tray thread for `url` ("http://127.0.0.1:{port}").
// `on_end` is called exactly once, from the tray thread (or here, with
// `failed`, when the thread cannot start).
void spawn_system_tray(std::shared_ptr<host::HostEngine> engine, std::string url,
                       TrayEndHandler on_end, TrayActions actions = TrayActions::system());

// Puts `text` on the clipboard from a new thread and returns at once; without
// a display, or if the thread cannot start, nothing happens.
void copy_to_clipboard(std::string text);

// The tray icon, drawn here: the program ships no icon file.
std::vector<platform::TrayPixmap> tray_icon_pixmaps();

}  // namespace vh::tray
