#include "files/file_client_request.hpp"

#include <cstdlib>

#include "files/file_transfer_client.hpp"
#include "files/safe_names.hpp"
#include "reach/http_request.hpp"
#include "util/unicode.hpp"

namespace vh::file_share {

platform::HttpStreamRequest file_client_request(const HttpEndpoint& endpoint, std::string method,
                                                std::string path) {
    platform::HttpStreamRequest r;
    r.method = std::move(method);
    r.tls = endpoint.tls;
    r.host = endpoint.host;
    r.port = endpoint.port;
    r.path = std::move(path);
    r.user_agent = shortcode::kHttpUserAgent;
    // The same trust store as every other request of the program.
    if (const char* file = std::getenv("VELLHARBOR_CA_FILE"); file != nullptr) r.ca_file = file;
    r.connect_timeout_ms = kFileConnectTimeoutMs;
    r.stall_timeout_ms = kFileStallTimeoutMs;
    r.piece_bytes = kFilePieceBytes;
    return r;
}

std::optional<std::string> opening_failure(const platform::HttpStreamOutcome& outcome,
                                           const HttpEndpoint& endpoint) {
    switch (outcome.stage) {
        case platform::HttpStreamStage::init:
            return "WinHttpOpen failed";
        case platform::HttpStreamStage::connect:
            return "Không kết nối được " + endpoint.host + ":" + std::to_string(endpoint.port);
        case platform::HttpStreamStage::request:
            return "WinHttpOpenRequest failed";
        default:
            return std::nullopt;
    }
}

std::string pin_query(std::string_view pin, char separator) {
    const std::string_view trimmed = trim_white_space(pin);
    if (trimmed.empty()) return {};
    return std::string(1, separator) + "pin=" + url_encode_component(trimmed);
}

}  // namespace vh::file_share
