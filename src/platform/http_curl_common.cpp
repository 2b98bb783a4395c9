/*
 * Turns a caller's request parts into a ready libcurl call and runs it to its end. prepare_call
 * makes the handles and passes host, method and path through the checks and escaping here, so the
 * URL is built only from text that has been through them. set_common_options then ties the
 * caller's buffers and callbacks to the easy handle, and run_transfer drives it on the multi
 * handle. The callbacks and the loop meet in Activity: callbacks update it during
 * curl_multi_perform, and the loop reads it afterwards on the same thread.
 */
#include "platform/http_curl_common.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vh::platform::curl_detail {
namespace {

bool is_token_char(unsigned char c) {
    if (std::isalnum(c)) return true;
    // strchr also matches the terminator of its own string, so a zero byte would count as found
    // without the second test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_host_char(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == ':' || c == '%';
}

bool header_value_ok(const std::string& value) {
    // The explicit length keeps the zero byte in the set. CR or LF would start another header
    // line, and a zero byte would cut the value short at c_str().
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

}  // namespace

void global_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool is_token(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return is_token_char((unsigned char)c); });
}

bool same_name(const std::string& a, const std::string& b) {
    // tolower is undefined for negative values, hence the casts for bytes above 0x7F.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
           });
}

// Brackets are stripped first and put back only around an address with a colon, so "::1" and
// "[::1]" both give "[::1]". On false, out is left untouched.
bool url_host(const std::string& host, std::string& out) {
    std::string bare = host;
    const bool bracketed = bare.size() >= 2 && bare.front() == '[' && bare.back() == ']';
    if (bracketed) bare = bare.substr(1, bare.size() - 2);
    if (bare.empty()) return false;
    if (!std::all_of(bare.begin(), bare.end(),
                     [](char c) { return is_host_char((unsigned char)c); }))
        return false;
    const bool ipv6 = bare.find(':') != std::string::npos;
    // A percent sign is accepted only for an IPv6 zone, as in "fe80::1%eth0". In a name it could
    // be decoded into another character, so "a%2Fb" is refused.
    if (bare.find('%') != std::string::npos && !ipv6) return false;
    out = ipv6 ? "[" + bare + "]" : bare;
    return true;
}

std::string escaped_path(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    if (path.empty() || path.front() != '/') out.push_back('/');
    for (unsigned char c : path) {
        // '%' itself passes, so a path that is already escaped is not escaped twice. A space
        // (0x20) becomes "%20" from its high and low four bits: "a b" gives "/a%20b".
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c) != nullptr) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        } else {
            out.push_back(char(c));
        }
    }
    return out;
}

std::string request_url(bool tls, const std::string& checked_host, std::uint16_t port,
                        const std::string& path) {
    return std::string(tls ? "https://" : "http://") + checked_host + ":" + std::to_string(port) +
           escaped_path(path);
}

ListPtr header_list(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [name, value] : headers) {
        if (!is_token(name) || !header_value_ok(value)) continue;
        // A repeat keeps the first one's position and spelling and takes the last one's value.
        auto same = std::find_if(kept.begin(), kept.end(),
                                 [&](const auto& h) { return same_name(h.first, name); });
        if (same != kept.end())
            same->second = value;
        else
            kept.emplace_back(name, value);
    }
    // The library adds these on its own; a plain client sends none of them
    // unless the caller asks, so blank them out.
    for (const char* implicit : {"Accept", "Expect", "Content-Type"}) {
        const bool given = std::any_of(kept.begin(), kept.end(),
                                       [&](const auto& h) { return same_name(h.first, implicit); });
        // The trailing colon marks a removal for the loop below. It cannot clash with a caller's
        // header, because is_token refuses a colon in a name.
        if (!given) kept.emplace_back(std::string(implicit) + ":", std::string());
    }
    curl_slist* list = nullptr;
    for (const auto& [name, value] : kept) {
        std::string line;
        if (name.back() == ':')
            line = name;  // removal of a library header
        else if (value.empty())
            line = name + ";";  // the library's spelling of an empty value
        else
            line = name + ": " + value;
        // The library copies the line, so a local string will do. On failure it returns null and
        // leaves the old list intact, so list is only replaced on success.
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) continue;
        list = grown;
    }
    return ListPtr(list);
}

curl_socket_t open_cloexec_socket(void*, curlsocktype, curl_sockaddr* address) {
    // Setting the flag as the socket is created leaves no gap in which another thread could fork
    // and exec with it open.
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

std::string describe(CURLcode code, const char* errbuf) {
    std::string text = (errbuf != nullptr && errbuf[0] != '\0') ? errbuf : curl_easy_strerror(code);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text + " (curl error " + std::to_string(int(code)) + ")";
}

// The checks run in order and the first refusal sets fault, leaving url empty. Port 0 becomes 443
// with TLS and 80 without.
PreparedCall prepare_call(bool tls, const std::string& host, std::uint16_t port,
                          const std::string& path, const std::string& method) {
    global_init_once();
    PreparedCall call;
    call.easy.reset(curl_easy_init());
    call.multi.reset(curl_multi_init());
    std::string checked;
    if (!call.easy || !call.multi)
        call.fault = CallFault::handles;
    else if (!url_host(host, checked))
        call.fault = CallFault::host;
    else if (!is_token(method))
        call.fault = CallFault::method;
    else
        call.url = request_url(tls, checked, port != 0 ? port : (tls ? 443 : 80), path);
    return call;
}

const char* fault_text(CallFault fault) {
    static constexpr const char* kTexts[] = {"curl handle", "bad host", "bad method"};
    return kTexts[static_cast<int>(fault)];
}

// The library copies the URL and the other strings, but keeps plain pointers to errbuf, headers
// and user. Those must outlive the transfer.
bool set_common_options(CURL* h, const CommonOptions& o) {
    if (curl_easy_setopt(h, CURLOPT_URL, o.url->c_str()) != CURLE_OK) return false;
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, o.errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Without this the library would fold "/a/../b" into "/b" before sending.
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!o.ca_file->empty()) {
        curl_easy_setopt(h, CURLOPT_CAINFO, o.ca_file->c_str());
        // Clears any built-in certificate directory, which would otherwise be consulted besides
        // the given bundle.
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, o.connect_timeout_ms);
    if (!o.user_agent->empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, o.user_agent->c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, o.headers);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, o.on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, o.user);
    // A proxy's answer to CONNECT is not the server's head: kept from the
    // header callback, it would pass a failed tunnel off as a response.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, o.on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, o.user);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, open_cloexec_socket);
    curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, o.on_connected);
    curl_easy_setopt(h, CURLOPT_PREREQDATA, o.user);
    return true;
}

std::optional<CURLcode> run_transfer(CURLM* multi, CURL* easy, const Activity& activity,
                                     std::chrono::milliseconds stall, char* errbuf) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) return std::nullopt;
    CURLcode result = CURLE_OK;
    int running = 1;
    while (true) {
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int left = 0;
            // Only one easy handle is on this multi handle, so a DONE message carries this
            // transfer's result.
            while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
                if (msg->msg == CURLMSG_DONE) result = msg->data.result;
            }
            break;
        }
        // Before the connection exists, last still holds an early time and the library's connect
        // time-out applies instead. With a stall of 5000 ms and the last byte at 10 s, the
        // transfer ends on the first pass after 15 s.
        if (activity.connected && std::chrono::steady_clock::now() - activity.last > stall) {
            result = CURLE_OPERATION_TIMEDOUT;
            std::snprintf(errbuf, CURL_ERROR_SIZE, "Timeout was reached: no data for %ld ms",
                          long(stall.count()));
            break;
        }
        // Wakes early on socket activity; the 50 ms limit bounds how late a stall is noticed when
        // nothing arrives.
        curl_multi_poll(multi, nullptr, 0, 50, nullptr);
    }
    // Every way out of the loop is a break, so the easy handle always leaves the multi handle
    // before the caller frees either.
    curl_multi_remove_handle(multi, easy);
    return result;
}

}  // namespace vh::platform::curl_detail
