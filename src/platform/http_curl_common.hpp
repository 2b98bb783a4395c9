#pragma once
// What the two libcurl calls of this facility share: handle owners, the
// one-time library set-up, the checks that keep a caller's host, path and
// headers from changing the request the library is given, the options both
// set alike, and the loop that runs a transfer with its stall time-out.
// Private to the facility: only its own sources include it.

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vh::platform::curl_detail {

struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyPtr = std::unique_ptr<CURL, EasyFree>;
using MultiPtr = std::unique_ptr<CURLM, MultiFree>;
using ListPtr = std::unique_ptr<curl_slist, ListFree>;

// curl_global_init is not safe to race with itself or with handle creation.
void global_init_once();

// An HTTP token (method, header name).
bool is_token(const std::string& text);

// ASCII case-insensitive equality.
bool same_name(const std::string& a, const std::string& b);

// Host names and address literals only: anything else could change the URL
// that the library is given (user info, another path, a second scheme). An
// IPv6 address comes out in brackets.
bool url_host(const std::string& host, std::string& out);

// Unsafe characters in the request target go out percent-escaped, as a
// browser would send them; everything else passes through unchanged.
std::string escaped_path(const std::string& path);

// "http[s]://host:port/path" of a checked host.
std::string request_url(bool tls, const std::string& url_host, std::uint16_t port,
                        const std::string& path);

// Adding a header replaces an earlier one of the same name in place; a header
// that cannot be sent as one line is skipped and the rest still go out. The
// library's own Accept, Expect and Content-Type are blanked unless given.
ListPtr header_list(const std::vector<std::pair<std::string, std::string>>& headers);

// The library's sockets would otherwise be inherited by any program started
// while a request runs.
curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address);

// The library's error text and code: "Couldn't connect to server (curl error 7)".
std::string describe(CURLcode code, const char* errbuf);

// The handles and the URL of one call, once its host and method have passed
// the checks; otherwise `fault` says which step refused it, with `fault_text`
// naming it ("curl handle", "bad host", "bad method").
// Values 0, 1, 2 in this order: the texts and the callers' stages are tables by it.
enum class CallFault { handles, host, method };
struct PreparedCall {
    EasyPtr easy;
    MultiPtr multi;
    std::string url;
    std::optional<CallFault> fault;
};
PreparedCall prepare_call(bool tls, const std::string& host, std::uint16_t port,
                          const std::string& path, const std::string& method);
const char* fault_text(CallFault fault);

// When a transfer last moved a byte, and whether it has a connection yet:
// the callbacks touch it, the transfer loop reads it.
struct Activity {
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    bool connected = false;
    void touch() { last = std::chrono::steady_clock::now(); }
};

// The options both calls set alike: the checked URL, the error buffer, no
// signals, http and https only, the path as given, certificate checks (against
// `ca_file` when one is given), the connect time-out, the user agent, the
// header list, close-on-exec sockets, and the head, body and connection
// callbacks with their user data. False when the library refuses the URL.
struct CommonOptions {
    const std::string* url = nullptr;
    char* errbuf = nullptr;
    const std::string* ca_file = nullptr;
    const std::string* user_agent = nullptr;
    long connect_timeout_ms = 0;
    curl_slist* headers = nullptr;
    curl_write_callback on_header = nullptr;
    curl_write_callback on_body = nullptr;
    curl_prereq_callback on_connected = nullptr;
    void* user = nullptr;
};
bool set_common_options(CURL* easy, const CommonOptions& options);

// Runs the transfer of `easy` to its end on `multi`. The library's own
// time-out covers name resolution and connecting; once connected, each send
// or receive may stall for at most `stall`, however long the whole transfer
// takes, so a big transfer is not cut short. A stall ends it with
// CURLE_OPERATION_TIMEDOUT and "Timeout was reached: no data for {ms} ms" in
// `errbuf`. Nothing when the handle cannot join the multi handle.
std::optional<CURLcode> run_transfer(CURLM* multi, CURL* easy, const Activity& activity,
                                     std::chrono::milliseconds stall, char* errbuf);

}  // namespace vh::platform::curl_detail
