#pragma once
// `--selftest`: eleven numbered checks, one after another, against the live
// machine (displays, encoder, system sound, virtual pads, HID pads, the
// compositor capture) and against copies of the program's own servers that
// the run starts inside this process on the loopback address. The first
// failing check ends the run with its text; when all pass, a pass banner.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "util/result.hpp"

namespace vh::selftest {

// Runs on the program's runtime: the coroutine on its workers, the blocking
// clients on `blocking`. Success, or the first failing check's text.
boost::asio::awaitable<Status> run_selftest(boost::asio::any_io_executor blocking);

}  // namespace vh::selftest
