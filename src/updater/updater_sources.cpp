#include "updater/updater_sources.hpp"

#include <string_view>
#include <system_error>
#include <thread>

#include "reach/http_request.hpp"
#include "updater/updater_manifest.hpp"
#include "updater/updater_prefs.hpp"
#include "updater/updater_version.hpp"
#include "util/paths.hpp"
#include "util/unicode.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSetupPrefix = "VellHarbor-Setup-v";
constexpr std::string_view kSetupSuffix = "-x64.run";
// The described installer name's shortest form: prefix and suffix alone.
constexpr std::size_t kMinSetupNameBytes = 26;

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

void add_source(std::vector<UpdateSource>& sources, UpdateSource source) {
    const std::string key = ascii_lower(source.host);
    for (const UpdateSource& earlier : sources) {
        if (earlier.port == source.port && ascii_lower(earlier.host) == key) return;
    }
    sources.push_back(std::move(source));
}

void add_resolved_target(std::vector<UpdateSource>& sources, const UpdateCheckPlaces& places,
                         std::string_view typed, std::string_view kind,
                         const std::vector<host::DiscoveredHost>& lan_hosts) {
    const std::string target(trim_white_space(typed));
    if (target.empty() || !places.resolve_target) return;
    const auto endpoint = places.resolve_target(target, lan_hosts);
    if (!endpoint) return;
    add_source(sources, {endpoint->host, target, std::string(kind), endpoint->port, endpoint->tls});
}

void scan_folder(const fs::path& folder, std::vector<UpdateCandidate>& out) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::error_code entry_ec;
        const fs::file_status status = fs::status(path, entry_ec);  // links followed
        if (entry_ec || !fs::is_regular_file(status)) continue;
        const std::string name = path.filename().string();
        if (!is_valid_utf8(name) || name.size() < kMinSetupNameBytes ||
            !name.starts_with(kSetupPrefix) || !name.ends_with(kSetupSuffix)) {
            continue;
        }
        const std::string version = name.substr(
            kSetupPrefix.size(), name.size() - kSetupPrefix.size() - kSetupSuffix.size());
        if (!parse_semver(version)) continue;
        const std::uintmax_t size = fs::file_size(path, entry_ec);
        if (entry_ec) continue;
        UpdateCandidate c;
        c.version = version;
        c.source_label = "Tệp cục bộ (" + name + ")";
        c.source_kind = std::string(kSourceLocalSetup);
        c.local_file = path.string();
        c.size_bytes = size;
        c.notes = "Cập nhật trực tiếp từ " + path.string();
        out.push_back(std::move(c));
    }
}

// What one probe learnt: whether the place answered at all (any status, any
// body), and its offer when the answer was a manifest.
struct ProbeOutcome {
    bool answered = false;
    std::optional<UpdateCandidate> offer;
};

ProbeOutcome probe_source(const UpdateSource& source, std::uint32_t timeout_ms) {
    shortcode::HttpRequest request;
    request.method = "GET";
    request.tls = source.tls;
    request.host = source.host;
    request.port = source.port;
    request.path = kManifestPath;
    request.timeout_ms = timeout_ms;
    const auto response = shortcode::http_request_bytes(request);
    if (!response) return {};
    if (response->status != 200) return {true, std::nullopt};
    const std::string_view body(reinterpret_cast<const char*>(response->body.data()),
                                response->body.size());
    auto manifest = parse_update_manifest(body);
    if (!manifest) return {true, std::nullopt};

    UpdateCandidate c;
    c.version = std::move(manifest->version);
    c.source_label =
        manifest->hostname.empty() ? source.label : manifest->hostname + " (" + source.label + ")";
    c.source_kind = source.kind;
    c.tls = source.tls;
    c.host = source.host;
    c.port = source.port;
    c.path = kBinaryPath;
    c.expected_sha256 = std::move(manifest->exe_sha256);
    c.size_bytes = manifest->exe_size;
    c.notes = std::move(manifest->notes);
    return {true, std::move(c)};
}

std::string sources_summary(std::uint64_t checked, const UpdateCheckPlaces& places) {
    return std::to_string(checked) + " nguồn: Cloudflare " + places.cloud.host + ", LAN & cục bộ).";
}

// `any_answered`: some remote place answered. Without that, nothing is known
// about newer versions, and saying this one is the latest would mislead.
UpdateCheckResult answer(std::optional<UpdateCandidate> winner, std::uint64_t checked,
                         bool any_answered, const UpdateCheckPlaces& places) {
    UpdateCheckResult r;
    r.current_version = std::string(kCurrentVersion);
    r.checked_sources = checked;
    r.auto_update_enabled = load_updater_prefs();
    r.cloud_url = places.cloud.base_url();
    r.any_source_answered = winner.has_value() || any_answered;
    if (winner) {
        r.available = true;
        r.message = "Có bản mới v" + winner->version + " từ " + winner->source_label +
                    " — bấm Tự Động Cập Nhật ngay!";
        r.candidate = std::move(winner);
    } else if (any_answered) {
        r.message = "Đang ở bản mới nhất v" + std::string(kCurrentVersion) + " (đã kiểm tra " +
                    sources_summary(checked, places);
    } else {
        r.message = "Kiểm tra cập nhật thất bại: không nguồn nào phản hồi (đã thử " +
                    sources_summary(checked, places);
    }
    return r;
}

}  // namespace

UpdateCheckPlaces UpdateCheckPlaces::of_process(TargetResolver resolve_target) {
    const PublicEndpoints& endpoints = public_endpoints();
    UpdateCheckPlaces places;
    places.cloud = endpoints.update;
    places.backup = endpoints.update_backup;
    places.backup_service = endpoints.update_backup_service;
    places.downloads = paths::downloads_dir();
    places.running_exe = running_executable_path();
    places.resolve_target = std::move(resolve_target);
    return places;
}

std::vector<UpdateCandidate> scan_local_setup_files(const UpdateCheckPlaces& places) {
    std::vector<UpdateCandidate> found;
    if (!places.downloads.empty()) scan_folder(places.downloads, found);
    if (!places.running_exe.empty()) {
        const fs::path folder = places.running_exe.parent_path();
        if (folder.has_relative_path())
            scan_folder(folder.parent_path() / "VellHarbor_Release", found);
    }
    return found;
}

std::vector<UpdateSource> build_update_sources(const UpdateCheckPlaces& places,
                                               const std::string& custom_target,
                                               const std::vector<host::DiscoveredHost>& lan_hosts,
                                               const std::vector<std::string>& recent_targets) {
    std::vector<UpdateSource> sources;
    add_source(sources, {places.cloud.host, "Cloudflare (" + places.cloud.host + ")",
                         std::string(kSourceCloud), places.cloud.port, places.cloud.tls});
    add_source(sources, {places.backup.host, "Cloudflare Backup (" + places.backup_service + ")",
                         std::string(kSourceCloud), places.backup.port, places.backup.tls});
    add_resolved_target(sources, places, custom_target, kSourceUrl, lan_hosts);
    for (const host::DiscoveredHost& lan : lan_hosts) {
        add_source(sources, {lan.ip, lan.ip, std::string(kSourcePeer), lan.http_port, false});
    }
    // Blank entries count towards the four as well.
    for (std::size_t i = 0; i < recent_targets.size() && i < kMaxRecentTargets; ++i) {
        add_resolved_target(sources, places, recent_targets[i], kSourcePeer, lan_hosts);
    }
    return sources;
}

std::optional<UpdateCandidate> probe_update_source(const UpdateSource& source,
                                                   std::uint32_t timeout_ms) {
    return probe_source(source, timeout_ms).offer;
}

UpdateCheckResult check_all_update_sources(const std::string& custom_target,
                                           const std::vector<host::DiscoveredHost>& lan_hosts,
                                           const std::vector<std::string>& recent_targets,
                                           const UpdateCheckPlaces& places) {
    std::vector<UpdateCandidate> candidates = scan_local_setup_files(places);
    const std::vector<UpdateSource> sources =
        build_update_sources(places, custom_target, lan_hosts, recent_targets);

    // Every probe starts before the first is awaited; a thread the system
    // refuses is run here instead, so that source is still asked.
    std::vector<ProbeOutcome> outcomes(sources.size());
    std::vector<std::thread> probes;
    probes.reserve(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto body = [&outcomes, i, source = sources[i], timeout = places.probe_timeout_ms] {
            try {
                outcomes[i] = probe_source(source, timeout);
            } catch (...) {
                // Like any other failed probe: no offer from this place.
            }
        };
        try {
            probes.emplace_back(body);
        } catch (const std::system_error&) {
            body();
        }
    }
    for (std::thread& probe : probes) probe.join();
    bool any_answered = false;
    for (ProbeOutcome& outcome : outcomes) {
        any_answered = any_answered || outcome.answered;
        if (outcome.offer) candidates.push_back(std::move(*outcome.offer));
    }

    std::optional<UpdateCandidate> best;
    std::optional<SemVer> best_version;
    for (UpdateCandidate& c : candidates) {
        const auto v = parse_semver(c.version);
        if (!v || !is_newer_than_current(c.version)) continue;
        if (!best_version || *v > *best_version) {
            best_version = v;
            best = std::move(c);
        }
    }
    return answer(std::move(best), 1 + sources.size(), any_answered, places);
}

UpdateCheckResult check_all_update_sources(const std::string& custom_target,
                                           const std::vector<host::DiscoveredHost>& lan_hosts,
                                           const std::vector<std::string>& recent_targets,
                                           TargetResolver resolve_target) {
    return check_all_update_sources(custom_target, lan_hosts, recent_targets,
                                    UpdateCheckPlaces::of_process(std::move(resolve_target)));
}

}  // namespace vh::updater
