#pragma once
// The control center's file panel on this machine: the local state of file
// sharing, opening the shared folder, and listing and fetching what another
// host offers. Administrator only (the router tests it).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files/http_endpoint.hpp"
#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

// A listing waits this long for the other host.
inline constexpr uint32_t kRemoteListTimeoutMs = 6000;

struct RemoteTargetReq {
    std::string target;
    std::string pin;  // absent or null: empty
};
Result<RemoteTargetReq> read_remote_target_req(const json::Value& value);

struct RemoteDownloadReq {
    std::string target;
    std::string pin;
    std::string file_id;
    std::optional<std::string> file_name;  // absent or null: "downloaded_file.bin"
};
Result<RemoteDownloadReq> read_remote_download_req(const json::Value& value);

// A copy of the LAN list, taken under its lock only.
std::vector<DiscoveredHost> lan_hosts_copy(AppState& state);

// A connect target (code, address or link) as another host's HTTP endpoint,
// resolved on the blocking pool; without an endpoint, `error` says why (a pool
// that fails the step gives its text).
struct TargetResolution {
    std::optional<file_share::ResolvedEndpoint> endpoint;
    std::string error;
};
asio::awaitable<TargetResolution> resolve_target_endpoint(AppState& state, const Request& request,
                                                          std::string target, std::string pin);

// GET /api/files/local_state: {"allow_file_share","files","folder","ok","transfers"}.
asio::awaitable<Reply> api_files_local_state(std::shared_ptr<AppState> state, Request& request);

// POST /api/files/open_folder: the folder in the desktop's file manager
// (xdg-open, not waited for); {"folder","ok":true} whatever happens.
asio::awaitable<Reply> api_files_open_folder(std::shared_ptr<AppState> state, Request& request);

// POST /api/client/files/remote_list: {"endpoint","files","ok":true} or
// {"error","ok":false}; resolution and request on the blocking pool.
asio::awaitable<Reply> api_client_files_remote_list(std::shared_ptr<AppState> state,
                                                    Request& request, RemoteTargetReq body);

// POST /api/client/files/download_remote: {"ok":true} once the download
// thread runs (its outcome is the transfer record), else {"error","ok":false}.
asio::awaitable<Reply> api_client_files_download_remote(std::shared_ptr<AppState> state,
                                                        Request& request, RemoteDownloadReq body);

}  // namespace vh::web_server
