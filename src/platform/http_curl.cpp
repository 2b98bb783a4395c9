#include "platform/http_curl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/http_curl_common.hpp"

namespace vh::platform {
namespace {

using namespace curl_detail;

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    Activity activity;
    curl_off_t bytes_moved = 0;
    bool head_complete = false;
    long head_status = 0;
    // The complete head is a 3xx with a Location, which the library follows.
    bool location_seen = false;
    bool head_redirects = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * count;
    t->activity.touch();
    if (t->request->body_sink) {
        if (t->request->body_sink(reinterpret_cast<const std::uint8_t*>(data), total)) return total;
        t->response->body_capped = true;
        return 0;
    }
    const size_t chunk = std::max<size_t>(1, t->request->read_chunk_bytes);
    size_t done = 0;
    while (done < total) {
        const size_t n = std::min(chunk, total - done);
        t->response->body.insert(t->response->body.end(), data + done, data + done + n);
        done += n;
        if (t->response->body.size() > t->request->max_body_bytes) {
            t->response->body_capped = true;
            return 0;  // stops the transfer; the body so far is the answer
        }
    }
    return total;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * count;
    t->activity.touch();
    std::string line(data, total);
    if (line.rfind("HTTP/", 0) == 0) {
        t->head_complete = false;
        t->location_seen = false;
        const auto space = line.find(' ');
        t->head_status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
    } else if (line == "\r\n" || line == "\n") {
        // Interim answers (100 Continue) are followed by the real head.
        if (t->head_status >= 200) {
            t->head_complete = true;
            t->head_redirects = t->head_status >= 300 && t->head_status < 400 && t->location_seen;
        }
    } else if (line.size() >= 9 && same_name(line.substr(0, 9), "location:")) {
        t->location_seen = true;
    }
    return total;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow + ulnow != t->bytes_moved) {
        t->bytes_moved = dlnow + ulnow;
        t->activity.touch();
    }
    return 0;
}

// Called once per connection made (also after a redirect): from here on the
// per-phase time-out counts from the last byte moved.
int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->activity.connected = true;
    t->head_complete = false;
    t->activity.touch();
    return CURL_PREREQFUNC_OK;
}

HttpOutcome failure(HttpFailureStage stage, std::string detail) {
    HttpOutcome out;
    out.failure = HttpFailure{stage, std::move(detail)};
    return out;
}

// Redirects are followed, but never from a secure request to a plain one; the
// body is read in pieces of the request's size and progress counts as activity.
void set_request_options(CURL* h, const HttpRequest& request, Transfer& t) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.tls ? "https" : "http,https");
    // A reply without a status line is still read; its status is then 0.
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE,
                     long(std::clamp<size_t>(request.read_chunk_bytes, 1024, CURL_MAX_READ_SIZE)));
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
}

// The method and the body: a body (or POST) goes out as given, GET and HEAD as
// the library's own, any other method by name.
void set_request_method(CURL* h, const HttpRequest& request) {
    const bool has_body = !request.body.empty();
    if (has_body || request.method == "POST") {
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS,
                         has_body ? reinterpret_cast<const char*>(request.body.data()) : "");
        if (request.method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// The outcome of a finished transfer. A capped body, and any failure once the
// response head is in, end the body quietly: the caller gets what arrived. A
// redirect head is not the answer, though: failing to reach its target fails
// the request, except for a secure-to-plain hop, which is declined and
// answered by the redirect itself.
HttpOutcome request_outcome(CURL* h, const Transfer& t, HttpOutcome out, CURLcode result,
                            const char* errbuf) {
    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (status <= 0 || status > 65535) status = t.head_complete ? t.head_status : 0;
    out.response.status = std::uint16_t(std::clamp<long>(status, 0, 65535));

    const bool head_is_answer =
        t.head_complete && (!t.head_redirects || result == CURLE_UNSUPPORTED_PROTOCOL);
    if (result == CURLE_OK || out.response.body_capped || head_is_answer) {
        out.ok = true;
        return out;
    }
    return failure(HttpFailureStage::transfer, describe(result, errbuf));
}

// Where a call that could not be prepared stopped.
HttpFailureStage stage_of(CallFault fault) {
    static constexpr HttpFailureStage kStages[] = {
        HttpFailureStage::init, HttpFailureStage::connect, HttpFailureStage::request};
    return kStages[static_cast<int>(fault)];
}

}  // namespace

HttpOutcome http_request(const HttpRequest& request) {
    PreparedCall call =
        prepare_call(request.tls, request.host, request.port, request.path, request.method);
    if (call.fault) return failure(stage_of(*call.fault), fault_text(*call.fault));

    HttpOutcome out;
    Transfer t;
    t.request = &request;
    t.response = &out.response;
    char errbuf[CURL_ERROR_SIZE] = {};
    ListPtr headers = header_list(request.headers);
    const long timeout = long(std::max<std::uint32_t>(1, request.timeout_ms));

    CURL* h = call.easy.get();
    const CommonOptions common{.url = &call.url,
                               .errbuf = errbuf,
                               .ca_file = &request.ca_file,
                               .user_agent = &request.user_agent,
                               .connect_timeout_ms = timeout,
                               .headers = headers.get(),
                               .on_header = on_header,
                               .on_body = on_body,
                               .on_connected = on_connected,
                               .user = &t};
    if (!set_common_options(h, common)) return failure(HttpFailureStage::connect, "bad URL");
    set_request_options(h, request, t);
    set_request_method(h, request);

    const std::optional<CURLcode> result =
        run_transfer(call.multi.get(), h, t.activity, std::chrono::milliseconds(timeout), errbuf);
    if (!result) return failure(HttpFailureStage::init, "curl multi");
    return request_outcome(h, t, std::move(out), *result, errbuf);
}

}  // namespace vh::platform
