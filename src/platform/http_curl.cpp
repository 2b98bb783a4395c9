#include "platform/http_curl.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/http_curl_common.hpp"

namespace vh::platform {
namespace {

using Clock = std::chrono::steady_clock;
using namespace curl_detail;

struct Transfer {
    const HttpRequest* request = nullptr;
    HttpResponse* response = nullptr;
    Clock::time_point last_activity;
    curl_off_t bytes_moved = 0;
    bool connected = false;
    bool head_complete = false;
    long head_status = 0;
    // The complete head is a 3xx with a Location, which the library follows.
    bool location_seen = false;
    bool head_redirects = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * count;
    t->last_activity = Clock::now();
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
    t->last_activity = Clock::now();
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
        t->last_activity = Clock::now();
    }
    return 0;
}

// Called once per connection made (also after a redirect): from here on the
// per-phase time-out counts from the last byte moved.
int on_connected(void* user, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(user);
    t->connected = true;
    t->head_complete = false;
    t->last_activity = Clock::now();
    return CURL_PREREQFUNC_OK;
}

HttpOutcome failure(HttpFailureStage stage, std::string detail) {
    HttpOutcome out;
    out.failure = HttpFailure{stage, std::move(detail)};
    return out;
}

}  // namespace

HttpOutcome http_request(const HttpRequest& request) {
    global_init_once();
    EasyPtr easy(curl_easy_init());
    MultiPtr multi(curl_multi_init());
    if (!easy || !multi) return failure(HttpFailureStage::init, "curl handle");

    std::string host;
    if (!url_host(request.host, host)) return failure(HttpFailureStage::connect, "bad host");
    if (!is_token(request.method)) return failure(HttpFailureStage::request, "bad method");

    const std::uint16_t port = request.port != 0 ? request.port : (request.tls ? 443 : 80);
    const std::string url = request_url(request.tls, host, port, request.path);

    HttpOutcome out;
    Transfer t;
    t.request = &request;
    t.response = &out.response;
    t.last_activity = Clock::now();
    char errbuf[CURL_ERROR_SIZE] = {};
    ListPtr headers = header_list(request.headers);
    const long timeout = long(std::max<std::uint32_t>(1, request.timeout_ms));

    CURL* h = easy.get();
    if (curl_easy_setopt(h, CURLOPT_URL, url.c_str()) != CURLE_OK)
        return failure(HttpFailureStage::connect, "bad URL");
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed, but never from a secure request to a plain one.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.tls ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    // A reply without a status line is still read; its status is then 0.
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!request.ca_file.empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, timeout);
    if (!request.user_agent.empty())
        curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE,
                     long(std::clamp<size_t>(request.read_chunk_bytes, 1024, CURL_MAX_READ_SIZE)));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // A proxy's answer to CONNECT is not the server's head: kept from the
    // header callback, it would pass a failed tunnel off as a response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);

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

    if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
        return failure(HttpFailureStage::init, "curl multi");

    // The library's own time-out covers name resolution and connecting; after
    // that each send or receive may stall for at most the time-out, however
    // long the whole transfer takes, so a big download is not cut short.
    CURLcode result = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            }
            break;
        }
        if (t.connected && Clock::now() - t.last_activity > std::chrono::milliseconds(timeout)) {
            result = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(errbuf, sizeof errbuf, "Timeout was reached: no data for %ld ms",
                          timeout);
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(multi.get(), h);

    long status = 0;
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
    if (status <= 0 || status > 65535) status = t.head_complete ? t.head_status : 0;
    out.response.status = std::uint16_t(std::clamp<long>(status, 0, 65535));

    // A capped body, and any failure once the response head is in, end the
    // body quietly: the caller gets what arrived. A redirect head is not the
    // answer, though: failing to reach its target fails the request, except
    // for a secure-to-plain hop, which is declined and answered by the
    // redirect itself.
    const bool head_is_answer =
        t.head_complete && (!t.head_redirects || result == CURLE_UNSUPPORTED_PROTOCOL);
    if (result == CURLE_OK || out.response.body_capped || head_is_answer) {
        out.ok = true;
        return out;
    }
    return failure(HttpFailureStage::transfer, describe(result, errbuf));
}

}  // namespace vh::platform
