#pragma once
// The request both file clients start from: endpoint, user agent, trust
// store and time-outs, and the PIN as a query value.

#include <string>
#include <string_view>

#include "files/http_endpoint.hpp"
#include "platform/http_curl_stream.hpp"

namespace vh::file_share {

platform::HttpStreamRequest file_client_request(const HttpEndpoint& endpoint, std::string method,
                                                std::string path);

// "{sep}pin={encoded}" of the trimmed PIN, or nothing when it is blank.
std::string pin_query(std::string_view pin, char separator);

}  // namespace vh::file_share
