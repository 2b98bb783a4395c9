#pragma once
// The request both file clients start from: endpoint, user agent, trust
// store and time-outs, and the PIN as a query value.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "files/http_endpoint.hpp"
#include "platform/http_curl_stream.hpp"

namespace vh::file_share {

// Each callback and disk write of a file transfer moves this much (the most
// the transfer code takes): per byte, a file then costs little more than the
// kernel's own copies.
inline constexpr std::size_t kFilePieceBytes = 512 * 1024;

platform::HttpStreamRequest file_client_request(const HttpEndpoint& endpoint, std::string method,
                                                std::string path);

// The failure text of an exchange that stopped before it could open (no
// handle, an unusable host or port, an unusable method or path):
// "WinHttpOpen failed", "Không kết nối được {host}:{port}" or
// "WinHttpOpenRequest failed"; nothing for any later stage.
std::optional<std::string> opening_failure(const platform::HttpStreamOutcome& outcome,
                                           const HttpEndpoint& endpoint);

// "{sep}pin={encoded}" of the trimmed PIN, or nothing when it is blank.
std::string pin_query(std::string_view pin, char separator);

}  // namespace vh::file_share
