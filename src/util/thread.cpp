#include "util/thread.hpp"

#include <pthread.h>

#include <cstdio>

namespace vh {
namespace {

constexpr std::size_t os_name_limit = 15;  // bytes, without the terminating NUL
constexpr std::string_view described_prefix = "vellharbor-";

thread_local std::string this_thread_name;

}  // namespace

std::string thread_os_name(std::string_view described_name) {
    std::string name;
    if (described_name.substr(0, described_prefix.size()) == described_prefix) {
        name = "vh-";
        name += described_name.substr(described_prefix.size());
    } else {
        name = described_name;
    }
    if (name.size() > os_name_limit) {
        std::size_t cut = os_name_limit;
        // Never split a UTF-8 sequence: back up over continuation bytes.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

const std::string& current_thread_name() {
    return this_thread_name;
}

std::string current_thread_os_name() {
    char buf[64] = {};
    if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
    return buf;
}

namespace detail {

void enter_named_thread(const std::string& described_name) {
    this_thread_name = described_name;
    pthread_setname_np(pthread_self(), thread_os_name(described_name).c_str());
}

void report_escaped_exception(const std::string& described_name, const char* what) {
    std::fprintf(stderr, "Thread %s ended by an exception: %s\n", described_name.c_str(), what);
}

}  // namespace detail
}  // namespace vh
