#pragma once
// The roles whose modules are not in this build yet. Each function is the one
// call site its module takes over: the dispatch, its messages and its exit
// codes are final; only the body here is a placeholder that fails with a
// text saying what is missing.

#include "app/main_runtime.hpp"
#include "util/result.hpp"

namespace vh::app {

// --selftest: the eleven checks (diag/selftest).
Status run_selftest(AppRuntime& runtime);

// --bench-2pc: the two-machine benchmark (diag/bench_driver).
Status run_bench_2pc(AppRuntime& runtime);

}  // namespace vh::app
