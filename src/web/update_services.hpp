#pragma once
// What the update routes ask of the updater: a check of every source and the
// install of one offer. The program's own updater by default; tests put a
// stand-in here so an install can be played without replacing a program.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "updater/updater_candidate.hpp"
#include "util/result.hpp"
#include "web/lan_hosts.hpp"

namespace vh::web_server {

struct UpdateServices {
    // Blocking; never fails (sources that fail are left out).
    std::function<updater::UpdateCheckResult(const std::string& custom_target,
                                             const std::vector<DiscoveredHost>& lan_hosts,
                                             const std::vector<std::string>& recent_targets)>
        check;
    // Blocking; the running executable's path, or the updater's message.
    // `before_restart` is called once, after the files are in place.
    std::function<Result<std::filesystem::path>(const updater::UpdateCandidate& candidate,
                                                const std::function<void()>& before_restart)>
        apply;
};

// The updater of this process, typed targets resolved as file sharing does
// (with no PIN).
UpdateServices updater_services();

}  // namespace vh::web_server
