#pragma once
// `--bench-2pc`: the banner, the shared pad poller, the three scenarios one
// after another with their four result lines and the pass rules, and the
// summary. The first failure (a scenario's own or a broken rule) ends the run
// with its message; the caller prints it and ends the process with code 1.

#include <boost/asio/awaitable.hpp>

#include "diag/bench_scenario.hpp"
#include "util/result.hpp"

namespace vh::bench_sim {

inline constexpr std::chrono::milliseconds kPollerSettle{200};
inline constexpr std::chrono::milliseconds kBetweenScenarios{300};

// Runs on the caller's runtime; `pool` takes the blocking steps. Output goes
// to standard output as it is produced.
boost::asio::awaitable<Status> run_bench_2pc(BlockingPool pool);

}  // namespace vh::bench_sim
