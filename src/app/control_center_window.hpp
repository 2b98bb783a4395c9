#pragma once
// The control center's window: the program's own page in a browser started in
// app mode (a bare window without tabs or address bar, with a profile of its
// own). Each call starts a new browser process and returns at once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh::app {

// The server modes open the window this long after start-up, so that the
// page's server is listening by the time the browser asks.
inline constexpr std::chrono::milliseconds kControlCenterWindowDelay{350};

// Browsers that know app mode, tried in this order.
inline constexpr const char* kAppModeBrowsers[] = {"microsoft-edge", "google-chrome", "chromium"};

struct BrowserLaunch {
    std::filesystem::path program;
    std::vector<std::string> args;
    bool operator==(const BrowserLaunch&) const = default;
};

// <LOCALAPPDATA>/VellHarbor/WindowProfile; the relative "WindowProfile" when
// the local data folder is unknown. Not created here: the browser does that.
std::filesystem::path window_profile_dir();

// <LOCALAPPDATA>/VellHarbor/Logs/control-center-window.log, where the
// browser's standard output and error go; empty when the local data folder
// is unknown (the output is then dropped).
std::filesystem::path browser_window_log_path();

// What the machine offers the opener; the defaults are this machine's.
struct BrowserLookup {
    // An absolute path holding the named program, or none.
    std::function<std::optional<std::filesystem::path>(std::string_view)> find_program;
    bool running_as_root = false;
    std::filesystem::path profile_dir;

    static BrowserLookup system();
};

// The first app-mode browser with "--app={url}", "--user-data-dir={profile}",
// "--window-size=1080,700", "--disable-extensions", "--no-first-run" (and
// "--no-sandbox" as root, where Chromium refuses to start otherwise); else
// xdg-open with the URL; none when neither is found.
std::optional<BrowserLaunch> control_center_window_launch(std::string_view url,
                                                          const BrowserLookup& lookup);

// Starts the launch detached and never waits for it; every failure is
// silent. Without an X display there is no window to open and nothing starts.
void open_control_center_window(std::string_view url);

}  // namespace vh::app
