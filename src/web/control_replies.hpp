#pragma once
// The control API's two small answers, as generic JSON (keys in byte order).

#include <string>

#include "web/http_types.hpp"

namespace vh::web_server {

// {"ok":true}
inline Reply ok_reply() {
    return Reply::generic_json(nlohmann::json{{"ok", true}});
}

// {"error":"<text>","ok":false}, status 200.
inline Reply error_reply(const std::string& text) {
    return Reply::generic_json(nlohmann::json{{"error", text}, {"ok", false}});
}

}  // namespace vh::web_server
