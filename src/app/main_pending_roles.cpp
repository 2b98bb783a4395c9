#include "app/main_pending_roles.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <string>

#include "diag/bench_driver.hpp"
#include "diag/selftest.hpp"

namespace vh::app {

// The self-test's coroutine runs on the runtime's workers; this thread waits.
Status run_selftest(AppRuntime& runtime) {
    auto done = boost::asio::co_spawn(runtime.io(), selftest::run_selftest(runtime.blocking()),
                                      boost::asio::use_future);
    try {
        return done.get();
    } catch (const std::exception& e) {
        return fail(std::string("the self-test task failed: ") + e.what());
    }
}

// The benchmark's coroutine runs on the runtime's workers; this thread waits.
Status run_bench_2pc(AppRuntime& runtime) {
    auto done = boost::asio::co_spawn(runtime.io(), bench_sim::run_bench_2pc(runtime.blocking()),
                                      boost::asio::use_future);
    try {
        return done.get();
    } catch (const std::exception& e) {
        return fail(std::string("the benchmark task failed: ") + e.what());
    }
}

}  // namespace vh::app
