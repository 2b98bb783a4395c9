// The ntfy reader's file also holds its publish and poll calls, which reach the
// network; the fuzz targets call neither, and clang 14 cannot build the curl
// layer (it captures structured bindings in lambdas, a C++20 feature clang
// only has from 16 on). A request here fails as it would without a network.

#include "reach/http_request.hpp"

namespace vh::shortcode {

Result<HttpResponse> http_request_bytes(const HttpRequest& request) {
    return fail("WinHTTP " + request.method + " " + request.host + " failed: no network here");
}

}  // namespace vh::shortcode
