#include "updater/updater_auto.hpp"

#include <unistd.h>
#include <cstdio>
#include <thread>

#include "platform/window_find_x11.hpp"
#include "updater/updater_apply.hpp"
#include "updater/updater_prefs.hpp"
#include "updater/updater_sources.hpp"
#include "util/thread.hpp"

namespace vh::updater {
namespace {

constexpr const char* kThreadName = "vellharbor-cloud-autoupdater";

bool machine_busy(const HostingControl& hosting, const AutoUpdaterSetup& setup) {
    return hosting.hosting() || (setup.viewer_window_open && setup.viewer_window_open());
}

void run_forever(const HostingControl& hosting, const host::DiscoveredHostList& lan_hosts,
                 const AutoUpdaterSetup& setup) {
    std::this_thread::sleep_for(setup.first_delay);
    for (;;) {
        if (run_auto_update_cycle(hosting, lan_hosts, setup) == AutoUpdateCycle::installed) return;
        std::this_thread::sleep_for(setup.cycle_sleep);
    }
}

}  // namespace

AutoUpdaterSetup AutoUpdaterSetup::of_process() {
    AutoUpdaterSetup setup;
    setup.auto_update_enabled = [] { return load_updater_prefs(); };
    setup.viewer_window_open = [] {
        return platform::x11_top_level_window_exists(kNativeViewerWindowClass);
    };
    setup.check = [](const std::vector<host::DiscoveredHost>& lan_hosts) {
        return check_all_update_sources("", lan_hosts, {});
    };
    setup.apply = [](const UpdateCandidate& candidate,
                     const std::function<void()>& before_restart) {
        return apply_update_candidate(candidate, before_restart);
    };
    setup.end_process = [](int code) {
        std::fflush(nullptr);
        ::_exit(code);
    };
    return setup;
}

AutoUpdateCycle run_auto_update_cycle(const HostingControl& hosting,
                                      const host::DiscoveredHostList& lan_hosts,
                                      const AutoUpdaterSetup& setup) {
    if (setup.auto_update_enabled && !setup.auto_update_enabled()) return AutoUpdateCycle::disabled;
    if (machine_busy(hosting, setup)) return AutoUpdateCycle::busy;

    const std::vector<host::DiscoveredHost> lan_copy =
        lan_hosts ? lan_hosts->copy() : std::vector<host::DiscoveredHost>{};
    const UpdateCheckResult result = setup.check(lan_copy);
    // Only the maker's endpoint and its backup are trusted without the user,
    // and only when their offer came over TLS: a plain-http endpoint setting
    // may be checked and shown, but anyone on the path could forge its offer.
    if (!result.available || !result.candidate || result.candidate->source_kind != kSourceCloud ||
        !result.candidate->tls) {
        return AutoUpdateCycle::nothing_to_install;
    }
    if (machine_busy(hosting, setup)) return AutoUpdateCycle::busy_after_check;

    const auto applied = setup.apply(*result.candidate, [&hosting] { hosting.stop_hosting(); });
    if (!applied) return AutoUpdateCycle::apply_failed;
    std::this_thread::sleep_for(setup.exit_delay);
    setup.end_process(0);
    return AutoUpdateCycle::installed;
}

void start_cloud_auto_updater(HostingControl hosting, host::DiscoveredHostList lan_hosts,
                              AutoUpdaterSetup setup) {
    if (!hosting.hosting || !hosting.stop_hosting) return;
    auto started = try_spawn_named_thread(
        kThreadName, [hosting = std::move(hosting), lan_hosts = std::move(lan_hosts),
                      setup = std::move(setup)] { run_forever(hosting, lan_hosts, setup); });
    if (started) started->detach();
}

}  // namespace vh::updater
