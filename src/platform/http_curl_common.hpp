#pragma once
// What the two libcurl calls of this facility share: handle owners, the
// one-time library set-up, and the checks that keep a caller's host, path and
// headers from changing the request the library is given. Private to the
// facility: only its own sources include it.

#include <curl/curl.h>

#include <memory>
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

}  // namespace vh::platform::curl_detail
