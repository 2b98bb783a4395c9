#include "web/file_routes.hpp"

#include "web/host_file_routes.hpp"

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
}

}  // namespace vh::web_server
