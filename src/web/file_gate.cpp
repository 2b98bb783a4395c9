#include "web/file_gate.hpp"

#include "util/unicode.hpp"
#include "web/admin_access.hpp"
#include "web/pin_source.hpp"

namespace vh::web_server {

bool check_file_share_access(const boost::beast::http::fields& headers,
                             const boost::asio::ip::tcp::endpoint& peer,
                             const std::optional<std::string>& pin, AppState& state) {
    if (is_local_admin_request(headers, peer)) return true;
    const host::HostConfig config = state.engine->config->copy();
    if (!config.allow_file_share) return false;
    if (config.pin.empty()) return true;
    // An absent PIN is checked (and counted) as the empty text.
    const std::string_view offered = pin ? trim_white_space(*pin) : std::string_view();
    return state.engine->check_remote_pin(pin_source_of(headers, peer), config.pin, offered);
}

}  // namespace vh::web_server
