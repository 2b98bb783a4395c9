#include "web/control_center_page.hpp"

#include <cstddef>

// The bytes come from the build: cmake/inline_page.cmake joins src/web/page/
// into one document and writes it as this array (with a closing NUL that is
// not part of the page).
namespace vh::web_server::page_bytes {
extern const unsigned char kData[];
extern const std::size_t kSize;
}  // namespace vh::web_server::page_bytes

namespace vh::web_server {

std::string_view control_center_page() {
    return {reinterpret_cast<const char*>(page_bytes::kData), page_bytes::kSize};
}

}  // namespace vh::web_server
