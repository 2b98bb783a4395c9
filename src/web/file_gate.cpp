#include "web/file_gate.hpp"

#include "util/unicode.hpp"
#include "web/admin_access.hpp"

namespace vh::web_server {

bool check_file_share_access(const boost::beast::http::fields& headers,
                             const boost::asio::ip::tcp::endpoint& peer,
                             const std::optional<std::string>& pin, AppState& state) {
    if (is_local_admin_request(headers, peer)) return true;
    const host::HostConfig config = state.engine->config->copy();
    if (!config.allow_file_share) return false;
    if (config.pin.empty()) return true;
    if (!pin) return false;
    return trim_white_space(*pin) == config.pin;
}

}  // namespace vh::web_server
