#include "reach/http_request.hpp"

#include <cstdlib>

#include "platform/http_curl.hpp"

namespace vh::shortcode {

Result<HttpResponse> http_request_bytes(const HttpRequest& request) {
    platform::HttpRequest call;
    call.method = request.method;
    call.tls = request.tls;
    call.host = request.host;
    call.port = request.port;
    call.path = request.path;
    call.headers = request.headers;
    call.body = request.body;
    call.timeout_ms = request.timeout_ms;
    call.ca_file = request.ca_file;
    if (call.ca_file.empty()) {
        if (const char* file = std::getenv("VELLHARBOR_CA_FILE"); file != nullptr)
            call.ca_file = file;
    }
    call.user_agent = kHttpUserAgent;
    call.read_chunk_bytes = kHttpReadBuffer;
    call.max_body_bytes = kHttpBodyCap;
    call.body_sink = request.body_sink;

    platform::HttpOutcome outcome = platform::http_request(call);
    if (outcome.ok) {
        return HttpResponse{outcome.response.status, std::move(outcome.response.body)};
    }
    const std::string port = std::to_string(request.port);
    switch (outcome.failure.stage) {
        case platform::HttpFailureStage::init:
            return fail("WinHttpOpen failed");
        case platform::HttpFailureStage::connect:
            return fail("WinHttpConnect(" + request.host + ":" + port + ") failed");
        case platform::HttpFailureStage::request:
            return fail("WinHttpOpenRequest failed");
        case platform::HttpFailureStage::transfer:
            break;
    }
    return fail("WinHTTP " + request.method + " " + request.host + ":" + port + request.path +
                " failed: " + outcome.failure.detail);
}

}  // namespace vh::shortcode
