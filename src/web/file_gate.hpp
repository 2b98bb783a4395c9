#pragma once
// The file gate: who may list, download and upload this host's files.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>
#include <optional>
#include <string>

#include "web/app_state.hpp"

namespace vh::web_server {

// The local administrator always; anyone else only while file sharing is on,
// and then, when the host has a PIN, only with that PIN (the given one
// trimmed, the host's compared as stored), through the engine's PIN throttle:
// an address that is backing off is refused like a wrong PIN. The
// configuration lock is held just to copy the configuration.
bool check_file_share_access(const boost::beast::http::fields& headers,
                             const boost::asio::ip::tcp::endpoint& peer,
                             const std::optional<std::string>& pin, AppState& state);

}  // namespace vh::web_server
