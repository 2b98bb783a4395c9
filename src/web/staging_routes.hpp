#pragma once
// Offering local files to other machines (staging them where they lie) and
// sending files to another host: picked in the file dialog, or dropped on the
// page and spooled to disk first. Administrator only.

#include <memory>
#include <string>

#include "web/app_state.hpp"
#include "web/client_file_routes.hpp"
#include "web/http_types.hpp"

namespace vh::web_server {

inline constexpr const char* kStagePickTitle = "Chọn tệp chia sẻ cho máy khác tải về (0-copy)";
inline constexpr const char* kSendPickTitle = "Chọn tệp gửi sang máy chủ từ xa";

struct UnstageReq {
    std::string id;
};
Result<UnstageReq> read_unstage_req(const json::Value& value);

// POST /api/files/stage_pick: {"added","files","ok":true}. The picked files'
// metadata is read without the staged lock; duplicates are checked under it.
asio::awaitable<Reply> api_files_stage_pick(std::shared_ptr<AppState> state, Request& request);

// POST /api/files/unstage: {"files","ok":true,"removed"}.
asio::awaitable<Reply> api_files_unstage(std::shared_ptr<AppState> state, Request& request,
                                         UnstageReq body);

// POST /api/client/files/send_pick: {"ok":true,"queued":n} once one thread
// sends the picked files in order, or {"error","ok":false}.
asio::awaitable<Reply> api_client_files_send_pick(std::shared_ptr<AppState> state, Request& request,
                                                  RemoteTargetReq body);

// POST /api/client/files/upload_browser?target=&name=&pin= with the file as
// the body: the target resolved before the body is read, the body spooled to
// "vh_up_{ns}" (a 0700 folder of our own in the temporary folder), then sent
// by a thread that removes the folder afterwards. {"name","ok":true,"queued":1}
// once the file is on disk, else {"error","ok":false}. The query is checked
// (a missing target is 400) before the administrator test.
asio::awaitable<Reply> api_client_files_upload_browser(std::shared_ptr<AppState> state,
                                                       Request& request);

}  // namespace vh::web_server
