/*
 * Chooses a program to show the control center's URL, builds its arguments and starts it in a new
 * session. The choice depends on nothing but the URL and the lookup record passed in, so another
 * lookup can stand in for the real machine. The launcher at the end ties the steps together: it
 * checks for a display, gathers the real lookup, then prepares the log file before spawning.
 */
#include "app/control_center_window.hpp"

#include <unistd.h>

#include <cstdlib>

#include "platform/process_new_session.hpp"
#include "platform/process_output.hpp"
#include "util/paths.hpp"

namespace vh::app {

std::filesystem::path window_profile_dir() {
    const std::filesystem::path local = paths::localappdata_dir();
    if (local.empty()) return "WindowProfile";
    return local / "VellHarbor" / "WindowProfile";
}

std::filesystem::path browser_window_log_path() {
    const std::filesystem::path local = paths::localappdata_dir();
    if (local.empty()) return {};
    return local / "VellHarbor" / "Logs" / "control-center-window.log";
}

BrowserLookup BrowserLookup::system() {
    BrowserLookup lookup;
    lookup.find_program = [](std::string_view name) {
        return platform::find_program_on_path(name);
    };
    lookup.running_as_root = ::geteuid() == 0;
    lookup.profile_dir = window_profile_dir();
    return lookup;
}

std::optional<BrowserLaunch> control_center_window_launch(std::string_view url,
                                                          const BrowserLookup& lookup) {
    for (const char* browser : kAppModeBrowsers) {
        auto program = lookup.find_program(browser);
        if (!program) continue;
        BrowserLaunch launch{
            *program,
            {"--app=" + std::string(url), "--user-data-dir=" + lookup.profile_dir.string(),
             "--window-size=1080,700", "--disable-extensions", "--no-first-run"}};
        if (lookup.running_as_root) launch.args.push_back("--no-sandbox");
        return launch;
    }
    // This fallback gets the bare URL: the profile folder and window size are options for the
    // app-mode browsers.
    if (auto opener = lookup.find_program("xdg-open"))
        return BrowserLaunch{*opener, {std::string(url)}};
    return std::nullopt;
}

void open_control_center_window(std::string_view url) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return;
    const auto launch = control_center_window_launch(url, BrowserLookup::system());
    if (!launch) return;
    std::filesystem::path log = browser_window_log_path();
    std::error_code ec;
    if (!log.empty()) std::filesystem::create_directories(log.parent_path(), ec);
    // An unknown data folder or a failed folder creation only costs the log; the launch still goes
    // ahead. A folder that already exists leaves ec clear.
    if (log.empty() || ec) log = "/dev/null";
    (void)platform::spawn_in_new_session(launch->program, launch->args, log);
}

}  // namespace vh::app
