#pragma once
// The update routes: what this instance runs, and its executable and
// installer, for anyone who reaches the port; the page's check, install and
// auto-update preference for the administrator.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "updater/updater_candidate.hpp"
#include "updater/updater_prefs.hpp"
#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

// After a successful install the process ends this long after the reply
// left, well before the relaunched program starts.
inline constexpr std::chrono::milliseconds kExitAfterInstall{260};

struct UpdateCheckReq {
    std::string custom_target;                // absent: empty
    std::vector<std::string> recent_targets;  // absent: none
};
Result<UpdateCheckReq> read_update_check_req(const json::Value& value);

struct UpdateApplyReq {
    updater::UpdateCandidate candidate;
};
Result<UpdateApplyReq> read_update_apply_req(const json::Value& value);

// auto_update_on_startup, true when absent.
Result<updater::UpdaterPrefs> read_updater_prefs(const json::Value& value);

// The preference file's whole content: two-space indentation, no final newline.
std::string updater_prefs_file_text(const updater::UpdaterPrefs& prefs);

// GET /api/update/manifest: the manifest, or 500 with an empty body.
asio::awaitable<Reply> api_update_manifest(Request& request);
// GET /api/update/binary: the running executable as "VellHarbor-v{version}-x64"
// with x-vellharbor-version and x-vellharbor-sha256; 404 without a path, 500
// without a manifest.
asio::awaitable<Reply> api_update_binary(Request& request);
// GET /api/update/setup: the installer of this version, else the executable.
asio::awaitable<Reply> api_update_setup(Request& request);

// POST /api/update/check: the check's answer (no "ok"); 500 when its worker fails.
asio::awaitable<Reply> api_update_check(std::shared_ptr<AppState> state, Request& request,
                                        UpdateCheckReq body);
// POST /api/update/apply: {"ok":true,"path","restarting":true} and the
// process ends 260 ms later, or {"error","ok":false}.
asio::awaitable<Reply> api_update_apply(std::shared_ptr<AppState> state, Request& request,
                                        UpdateApplyReq body);
// POST /api/update/prefs: {"auto_update_on_startup","ok":true}, or
// {"error":"Failed writing {path}: {error}","ok":false}.
asio::awaitable<Reply> api_update_prefs(Request& request, updater::UpdaterPrefs prefs);

}  // namespace vh::web_server
