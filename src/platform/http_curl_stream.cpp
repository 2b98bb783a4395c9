#include "platform/http_curl_stream.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/http_curl_common.hpp"

namespace vh::platform {
namespace {

using namespace curl_detail;

struct Exchange {
    const HttpStreamRequest* request = nullptr;
    HttpStreamOutcome* out = nullptr;
    Activity activity;
    bool request_head_sent = false;
    std::uint64_t body_bytes_on_wire = 0;
    // The head being read: its status line and Content-Length so far.
    long head_status = 0;
    std::optional<std::uint64_t> head_length;
    bool head_done = false;
    std::optional<std::string> callback_failure;
    HttpStreamStage callback_stage = HttpStreamStage::sink;
};

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Digits with an optional leading "+", at most 31 characters after trimming
// (what a reader with a 32-character buffer accepts), within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string value) {
    while (!value.empty() && is_blank(value.back())) value.pop_back();
    std::size_t start = 0;
    while (start < value.size() && is_blank(value[start])) ++start;
    value.erase(0, start);
    if (value.empty() || value.size() > 31) return std::nullopt;
    std::size_t i = value[0] == '+' ? 1 : 0;
    if (i == value.size()) return std::nullopt;
    std::uint64_t n = 0;
    for (; i < value.size(); ++i) {
        const char c = value[i];
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// Hands the final head to the caller once; false stops the exchange.
bool deliver_head(Exchange& x, long status) {
    x.head_done = true;
    x.out->head_received = true;
    x.out->status = static_cast<std::uint16_t>(std::clamp<long>(status, 0, 65535));
    x.out->content_length = x.head_length;
    if (!x.request->on_head) return true;
    Status accepted = x.request->on_head(x.out->status, x.out->content_length);
    if (accepted) return true;
    x.callback_failure = accepted.error();
    x.callback_stage = HttpStreamStage::sink;
    return false;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t total = size * count;
    x->activity.touch();
    if (x->head_done) return total;  // trailers
    const std::string line(data, total);
    if (line.rfind("HTTP/", 0) == 0) {
        const auto space = line.find(' ');
        x->head_status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
        x->head_length.reset();
    } else if (line == "\r\n" || line == "\n") {
        // An interim answer (100 Continue) is followed by the real head.
        if (x->head_status >= 200 && !deliver_head(*x, x->head_status)) return 0;
    } else if (line.size() >= 15 && same_name(line.substr(0, 15), "content-length:")) {
        x->head_length = parse_content_length(line.substr(15));
    }
    return total;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    const size_t total = size * count;
    x->activity.touch();
    // An answer without a status line has no head: its bytes are the body.
    if (!x->head_done && !deliver_head(*x, 0)) return 0;
    x->out->body_bytes_received += total;
    if (!x->request->on_body) return total;
    Status taken = x->request->on_body(reinterpret_cast<const std::uint8_t*>(data), total);
    if (taken) return total;
    x->callback_failure = taken.error();
    x->callback_stage = HttpStreamStage::sink;
    return 0;
}

size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* x = static_cast<Exchange*>(user);
    x->activity.touch();
    if (!x->request->read_body) return 0;
    Result<std::size_t> got =
        x->request->read_body(reinterpret_cast<std::uint8_t*>(buffer), size * count);
    if (got) return std::min(*got, size * count);
    x->callback_failure = got.error();
    x->callback_stage = HttpStreamStage::body_source;
    return CURL_READFUNC_ABORT;
}

// Tells what has really gone out: the request head, then body bytes.
int on_debug(CURL*, curl_infotype type, char*, size_t size, void* user) {
    auto* x = static_cast<Exchange*>(user);
    if (type == CURLINFO_HEADER_OUT) {
        x->request_head_sent = true;
        x->activity.touch();
    } else if (type == CURLINFO_DATA_OUT) {
        x->body_bytes_on_wire += size;
        x->activity.touch();
    }
    return 0;
}

// Once connected, the stall time-out counts from the last byte moved.
int on_connected(void* user, char*, char*, int, int) {
    auto* x = static_cast<Exchange*>(user);
    x->activity.connected = true;
    x->activity.touch();
    return CURL_PREREQFUNC_OK;
}

HttpStreamOutcome stopped(HttpStreamStage stage, std::string detail) {
    HttpStreamOutcome out;
    out.stage = stage;
    out.detail = std::move(detail);
    return out;
}

// No redirects (a streamed body cannot be sent twice), an answer without a
// status line only when asked for, pieces of the request's size both ways, and
// the debug hook that tells what has gone out on the wire (with it set,
// verbose mode prints nothing).
void set_stream_options(CURL* h, const HttpStreamRequest& request, Exchange& x) {
    const long piece = long(std::clamp<std::size_t>(request.piece_bytes, 16 * 1024, 512 * 1024));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP09_ALLOWED, request.allow_http09 ? 1L : 0L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, piece);
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, piece);
    curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, on_debug);
    curl_easy_setopt(h, CURLOPT_DEBUGDATA, &x);
    curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
}

// A request body is pulled from the caller with its exact length; without
// one, GET is the library's own and any other method goes by name.
void set_stream_method(CURL* h, const HttpStreamRequest& request, Exchange& x) {
    if (request.body_length) {
        // A length of 2^32 or more goes out as it is: the size is 64-bit here.
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(*request.body_length));
        curl_easy_setopt(h, CURLOPT_READFUNCTION, on_read);
        curl_easy_setopt(h, CURLOPT_READDATA, &x);
        if (request.method != "POST")
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
}

// Where the finished exchange stopped: a callback's failure first, then the
// library's, placed by what had gone out and come in.
void settle_stage(Exchange& x, CURLcode result, const char* errbuf) {
    HttpStreamOutcome& out = *x.out;
    const HttpStreamRequest& request = *x.request;
    if (x.callback_failure) {
        out.stage = x.callback_stage;
        out.detail = *x.callback_failure;
    } else if (result == CURLE_OK) {
        if (!x.head_done) deliver_head(x, 0);  // an empty HTTP/0.9 answer
        out.stage = HttpStreamStage::done;
    } else {
        out.detail = describe(result, errbuf);
        if (x.head_done) {
            out.stage = HttpStreamStage::in_response;
        } else if (!x.request_head_sent) {
            out.stage = HttpStreamStage::before_body;
        } else if (request.body_length && x.body_bytes_on_wire < *request.body_length) {
            out.stage = HttpStreamStage::during_body;
        } else {
            out.stage = HttpStreamStage::after_body;
        }
    }
}

// Where a call that could not be prepared stopped.
HttpStreamStage stage_of(CallFault fault) {
    static constexpr HttpStreamStage kStages[] = {HttpStreamStage::init, HttpStreamStage::connect,
                                                  HttpStreamStage::request};
    return kStages[static_cast<int>(fault)];
}

}  // namespace

HttpStreamOutcome http_stream(const HttpStreamRequest& request) {
    PreparedCall call =
        prepare_call(request.tls, request.host, request.port, request.path, request.method);
    if (call.fault) return stopped(stage_of(*call.fault), fault_text(*call.fault));

    HttpStreamOutcome out;
    Exchange x;
    x.request = &request;
    x.out = &out;
    char errbuf[CURL_ERROR_SIZE] = {};
    ListPtr headers = header_list(request.headers);
    const long connect_timeout = long(std::max<std::uint32_t>(1, request.connect_timeout_ms));
    const auto stall =
        std::chrono::milliseconds(std::max<std::uint32_t>(1, request.stall_timeout_ms));

    CURL* h = call.easy.get();
    const CommonOptions common{.url = &call.url,
                               .errbuf = errbuf,
                               .ca_file = &request.ca_file,
                               .user_agent = &request.user_agent,
                               .connect_timeout_ms = connect_timeout,
                               .headers = headers.get(),
                               .on_header = on_header,
                               .on_body = on_body,
                               .on_connected = on_connected,
                               .user = &x};
    if (!set_common_options(h, common)) return stopped(HttpStreamStage::connect, "bad URL");
    set_stream_options(h, request, x);
    set_stream_method(h, request, x);

    const std::optional<CURLcode> result =
        run_transfer(call.multi.get(), h, x.activity, stall, errbuf);
    if (!result) return stopped(HttpStreamStage::init, "curl multi");
    settle_stage(x, *result, errbuf);
    return out;
}

}  // namespace vh::platform
