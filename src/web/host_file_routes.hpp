#pragma once
// The routes through which other machines use this host's files: the list,
// a download by id, and an upload into the shared folder, all behind the
// file gate.

#include <memory>

#include "web/app_state.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

// GET /api/files/list?pin=: {"allow_file_share","files","folder","ok"}.
asio::awaitable<Reply> api_files_list(std::shared_ptr<AppState> state, Request& request);

// GET /api/files/download/:id?pin=: a "stg_" id from the staged list, a
// "box_" id from the shared folder's own regular files (never a link, never
// a ".part" file; a name beginning "." is served); else 404.
asio::awaitable<Reply> api_files_download(std::shared_ptr<AppState> state, Request& request);

// POST /api/files/upload?name=&pin= with the file as the body, of any size:
// written to a new ".vh_recv_{ns}.part" in the shared folder by a thread of
// its own, then moved to a free name. {"name","ok","saved_path","size"} or
// {"error","ok":false}; the transfer record tells the same.
asio::awaitable<Reply> api_files_upload(std::shared_ptr<AppState> state, Request& request);

}  // namespace vh::web_server
