#pragma once
// The control-center page, served unchanged by GET /.

#include <string_view>

namespace vh::web_server {

// The same bytes for the whole run.
std::string_view control_center_page();

}  // namespace vh::web_server
