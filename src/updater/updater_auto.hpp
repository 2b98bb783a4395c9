#pragma once
// The control center's background auto-updater "vellharbor-cloud-autoupdater":
// 4.5 s after start and then every 1800 s after the end of a cycle it checks
// every update source and, when the maker's endpoint (or its backup) offers a
// newer version and the machine is not streaming, installs it and ends the
// process (the relaunch starts the new one). Offers of other instances, typed
// targets and installer files are left to the user on the page.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "host/lan_discovered_host.hpp"
#include "updater/updater_candidate.hpp"
#include "util/result.hpp"

namespace vh::updater {

// What the auto-updater needs of the hosting session: whether one runs (the
// machine is then busy) and a way to end it before the process is replaced.
// The control center fills it from its host engine, so the updater does not
// depend on the engine itself.
struct HostingControl {
    std::function<bool()> hosting;
    std::function<void()> stop_hosting;
};

// The native viewer's window class; while such a window is open the machine
// counts as busy.
inline constexpr std::string_view kNativeViewerWindowClass = "VellHarborD3D11Viewer";

struct AutoUpdaterSetup {
    std::chrono::milliseconds first_delay{4500};
    std::chrono::milliseconds cycle_sleep{std::chrono::seconds(1800)};
    std::chrono::milliseconds exit_delay{300};

    std::function<bool()> auto_update_enabled;  // the updater preference
    std::function<bool()> viewer_window_open;   // a native viewer window exists
    // The check with an empty typed target, the LAN copy and no recent targets.
    std::function<UpdateCheckResult(const std::vector<host::DiscoveredHost>&)> check;
    std::function<Result<std::filesystem::path>(const UpdateCandidate&,
                                                const std::function<void()>& before_restart)>
        apply;
    // Ends the process (stdio flushed, no static destructors run).
    std::function<void(int code)> end_process;

    // The preference file, the X display, the process's own check and apply.
    static AutoUpdaterSetup of_process();
};

enum class AutoUpdateCycle {
    disabled,            // the preference is off: nothing contacted
    busy,                // hosting or a viewer window: nothing contacted
    nothing_to_install,  // no offer, or none of the maker's endpoint over TLS
    busy_after_check,    // became busy while checking: the offer is dropped
    apply_failed,
    installed,  // the process was ended (or end_process returned)
};

// One cycle, without its sleeps except the one before ending the process.
AutoUpdateCycle run_auto_update_cycle(const HostingControl& hosting,
                                      const host::DiscoveredHostList& lan_hosts,
                                      const AutoUpdaterSetup& setup);

// Starts the thread "vellharbor-cloud-autoupdater" on `setup`; it is never
// joined and has no stop flag (it ends only after installing). A failure to
// start it is ignored: the process then runs without an auto-updater; so is a
// call without a hosting session to watch. The control center starts it
// through spawn_background_cloud_auto_updater.
void start_cloud_auto_updater(HostingControl hosting, host::DiscoveredHostList lan_hosts,
                              AutoUpdaterSetup setup);

}  // namespace vh::updater
