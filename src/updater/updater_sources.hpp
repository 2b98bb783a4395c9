#pragma once
// The update check: every place a newer version may be found, asked at once.
// Installer files in the Downloads folder and the release folder, the maker's
// update endpoint and its backup, a target the user typed, the hosts heard on
// the LAN and up to four recent targets; each remote place answers with its
// manifest, and the newest offer wins (earlier places win ties).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "updater/updater_candidate.hpp"
#include "host/lan_discovered_host.hpp"
#include "util/endpoints.hpp"

namespace vh::updater {

inline constexpr std::uint32_t kProbeTimeoutMs = 2800;
inline constexpr std::size_t kMaxRecentTargets = 4;
inline constexpr const char* kManifestPath = "/api/update/manifest";
inline constexpr const char* kBinaryPath = "/api/update/binary";

// One remote place to ask for a manifest.
struct UpdateSource {
    std::string host;
    std::string label;
    std::string kind;  // kSourceCloud, kSourceUrl or kSourcePeer
    std::uint16_t port = 0;
    bool tls = false;

    bool operator==(const UpdateSource&) const = default;
};

// Where a typed target's host serves HTTP.
struct TargetEndpoint {
    std::string host;
    std::uint16_t port = 0;
    bool tls = false;
};

// Turns a typed target (a short code, an address, a URL) into the host's HTTP
// endpoint, with an empty PIN and the LAN list to try; nothing when it cannot
// be reached. The program passes the file-sharing resolver here.
using TargetResolver = std::function<std::optional<TargetEndpoint>(
    const std::string& target, const std::vector<host::DiscoveredHost>& lan_hosts)>;

// What a check looks at besides its arguments.
struct UpdateCheckPlaces {
    WebEndpoint cloud;
    WebEndpoint backup;
    std::string backup_service;         // for the backup's label
    std::filesystem::path downloads;    // empty: not scanned
    std::filesystem::path running_exe;  // empty: no release folder
    TargetResolver resolve_target;      // empty: typed and recent targets are dropped
    std::uint32_t probe_timeout_ms = kProbeTimeoutMs;

    // The process's endpoints, its executable and the desktop's Downloads.
    static UpdateCheckPlaces of_process(TargetResolver resolve_target = {});
};

// Installer files named "VellHarbor-Setup-v{version}-x64.run" in the
// Downloads folder, then in "VellHarbor_Release" beside the executable's
// folder, whatever their version, in listing order.
std::vector<UpdateCandidate> scan_local_setup_files(const UpdateCheckPlaces& places);

// The remote places in order, without repeats of a host (ASCII case ignored)
// and port; typed and recent targets are resolved here, one after another.
std::vector<UpdateSource> build_update_sources(const UpdateCheckPlaces& places,
                                               const std::string& custom_target,
                                               const std::vector<host::DiscoveredHost>& lan_hosts,
                                               const std::vector<std::string>& recent_targets);

// The source's manifest as an offer of its /api/update/binary; nothing when it
// cannot be reached in time, answers another status or no valid manifest.
std::optional<UpdateCandidate> probe_update_source(const UpdateSource& source,
                                                   std::uint32_t timeout_ms = kProbeTimeoutMs);

// Blocking; never fails. Probes run in parallel, one thread per source.
UpdateCheckResult check_all_update_sources(const std::string& custom_target,
                                           const std::vector<host::DiscoveredHost>& lan_hosts,
                                           const std::vector<std::string>& recent_targets,
                                           const UpdateCheckPlaces& places);

// The same on UpdateCheckPlaces::of_process(resolve_target).
UpdateCheckResult check_all_update_sources(const std::string& custom_target,
                                           const std::vector<host::DiscoveredHost>& lan_hosts,
                                           const std::vector<std::string>& recent_targets,
                                           TargetResolver resolve_target = {});

}  // namespace vh::updater
