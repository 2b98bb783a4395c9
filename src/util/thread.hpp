#pragma once
// Named threads whose bodies never let an exception escape.
//
// Threads carry their described names, "vellharbor-<role>". Linux shows at
// most 15 bytes of a thread name (ps, top, gdb), so the OS-visible name is
// "vh-" plus the role, cut to 15 bytes: "vellharbor-video-host" runs as
// "vh-video-host". An exception thrown out of the body would otherwise end the
// whole process through std::terminate; here it ends only its own thread,
// with one line on standard error naming the thread.

#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "util/result.hpp"

namespace vh {

// The OS-visible form of a described thread name (see above). A name without
// the "vellharbor-" prefix is only cut to 15 bytes.
std::string thread_os_name(std::string_view described_name);

// The described name of the calling thread as given to spawn_named_thread, or
// an empty text for threads started otherwise.
const std::string& current_thread_name();

// The calling thread's OS-visible name, as the system reports it.
std::string current_thread_os_name();

namespace detail {
// Names the calling thread (both forms); failures are ignored.
void enter_named_thread(const std::string& described_name);
// Prints "Thread <name> ended by an exception: <what>" to standard error.
void report_escaped_exception(const std::string& described_name, const char* what);

template <class F>
auto guarded_body(std::string name, F&& body) {
    return [name = std::move(name), body = std::forward<F>(body)]() mutable {
        enter_named_thread(name);
        try {
            body();
        } catch (const std::exception& e) {
            report_escaped_exception(name, e.what());
        } catch (...) {
            report_escaped_exception(name, "unknown exception");
        }
    };
}
}  // namespace detail

// Starts `body` on a new thread named `name`. Like std::thread, throws
// std::system_error only when the system refuses a new thread; callers that
// must report that failure use try_spawn_named_thread.
template <class F>
std::thread spawn_named_thread(std::string name, F&& body) {
    return std::thread(detail::guarded_body(std::move(name), std::forward<F>(body)));
}

// As spawn_named_thread, with the system's refusal as a failure text
// ("Resource temporarily unavailable").
template <class F>
Result<std::thread> try_spawn_named_thread(std::string name, F&& body) {
    try {
        return std::thread(detail::guarded_body(std::move(name), std::forward<F>(body)));
    } catch (const std::system_error& e) {
        return fail(e.code().message());
    }
}

}  // namespace vh
