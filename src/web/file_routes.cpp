#include "web/file_routes.hpp"

#include "web/client_file_routes.hpp"
#include "web/host_file_routes.hpp"
#include "web/staging_routes.hpp"
#include "web/update_routes.hpp"

namespace vh::web_server {
namespace {

Route with_query(Route r) {
    r.reads_query = true;
    return r;
}

}  // namespace

void add_file_routes(std::vector<Route>& routes, std::shared_ptr<AppState> state) {
    using http::verb;
    // The file gate needs the request's own pin, so these handlers apply it.
    routes.push_back(
        with_query(stream_route(verb::post, "/api/files/upload", Access::file_gate,
                                [state](Request& r) { return api_files_upload(state, r); })));
    routes.push_back(with_query(route(verb::get, "/api/files/list", Access::file_gate,
                                      [state](Request& r) { return api_files_list(state, r); })));
    routes.push_back(
        with_query(route(verb::get, "/api/files/download/:id", Access::file_gate,
                         [state](Request& r) { return api_files_download(state, r); })));

    // The control center's own file panel. upload_browser checks its query
    // before the administrator test, so it applies the test itself.
    routes.push_back(with_query(
        stream_route(verb::post, "/api/client/files/upload_browser", Access::none,
                     [state](Request& r) { return api_client_files_upload_browser(state, r); })));
    routes.push_back(route(verb::get, "/api/files/local_state", Access::administrator,
                           [state](Request& r) { return api_files_local_state(state, r); }));
    routes.push_back(route(verb::post, "/api/files/open_folder", Access::administrator,
                           [state](Request& r) { return api_files_open_folder(state, r); }));
    routes.push_back(route(verb::post, "/api/files/stage_pick", Access::administrator,
                           [state](Request& r) { return api_files_stage_pick(state, r); }));
    routes.push_back(json_route<UnstageReq>(verb::post, "/api/files/unstage", Access::administrator,
                                            read_unstage_req, [state](Request& r, UnstageReq body) {
                                                return api_files_unstage(state, r, std::move(body));
                                            }));
    routes.push_back(json_route<RemoteTargetReq>(
        verb::post, "/api/client/files/remote_list", Access::administrator, read_remote_target_req,
        [state](Request& r, RemoteTargetReq body) {
            return api_client_files_remote_list(state, r, std::move(body));
        }));
    routes.push_back(json_route<RemoteTargetReq>(
        verb::post, "/api/client/files/send_pick", Access::administrator, read_remote_target_req,
        [state](Request& r, RemoteTargetReq body) {
            return api_client_files_send_pick(state, r, std::move(body));
        }));
    routes.push_back(json_route<RemoteDownloadReq>(
        verb::post, "/api/client/files/download_remote", Access::administrator,
        read_remote_download_req, [state](Request& r, RemoteDownloadReq body) {
            return api_client_files_download_remote(state, r, std::move(body));
        }));

    // Updates: open to other instances, the page's part for the administrator.
    routes.push_back(route(verb::get, "/api/update/manifest", Access::none, api_update_manifest));
    routes.push_back(route(verb::get, "/api/update/binary", Access::none, api_update_binary));
    routes.push_back(route(verb::get, "/api/update/setup", Access::none, api_update_setup));
    routes.push_back(
        json_route<UpdateCheckReq>(verb::post, "/api/update/check", Access::administrator,
                                   read_update_check_req, [state](Request& r, UpdateCheckReq body) {
                                       return api_update_check(state, r, std::move(body));
                                   }));
    routes.push_back(
        json_route<UpdateApplyReq>(verb::post, "/api/update/apply", Access::administrator,
                                   read_update_apply_req, [state](Request& r, UpdateApplyReq body) {
                                       return api_update_apply(state, r, std::move(body));
                                   }));
    routes.push_back(json_route<updater::UpdaterPrefs>(
        verb::post, "/api/update/prefs", Access::administrator, read_updater_prefs,
        [](Request& r, updater::UpdaterPrefs prefs) { return api_update_prefs(r, prefs); }));
}

}  // namespace vh::web_server
