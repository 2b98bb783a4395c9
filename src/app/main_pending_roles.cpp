#include "app/main_pending_roles.hpp"

namespace vh::app {

// PENDING: the self-test module replaces this body.
Status run_selftest(AppRuntime&) {
    return fail("the self-test is not built yet");
}

// PENDING: the benchmark module replaces this body.
Status run_bench_2pc(AppRuntime&) {
    return fail("the two-machine benchmark is not built yet");
}

}  // namespace vh::app
