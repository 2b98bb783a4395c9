#include "diag/bench_driver.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <string>
#include <vector>

namespace vh::bench_sim {
namespace {

namespace asio = boost::asio;

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

asio::awaitable<void> pause_for(std::chrono::milliseconds duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    timer.expires_after(duration);
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<Status> run_bench_2pc(BlockingPool pool) {
    print(bench_banner());
    auto poller = gamepads::UniversalGamepadPoller::start();
    co_await pause_for(kPollerSettle);

    std::vector<ScenarioResult> passed;
    for (std::size_t i = 0; i < kBenchScenarios.size(); ++i) {
        print(running_line(kBenchScenarios[i].name));
        // Named first: GCC 12 destroys temporaries passed inside co_await twice.
        BenchScenario scenario = kBenchScenarios[i];
        auto shared_poller = poller;
        BlockingPool scenario_pool = pool;
        const auto port = static_cast<uint16_t>(kBenchHostUdpPortBase + i);
        auto result = co_await run_one_scenario(std::move(scenario), std::move(shared_poller), port,
                                                std::move(scenario_pool));
        if (!result) co_return std::move(result).take_error();
        print(result_lines(*result));
        if (auto broken = first_failed_rule(*result)) co_return fail(std::move(*broken));
        passed.push_back(std::move(*result));
        if (i + 1 < kBenchScenarios.size()) co_await pause_for(kBetweenScenarios);
    }
    print(summary_line(passed.size()));
    // The poller's threads run on; the process ends soon after.
    poller.reset();
    co_return ok();
}

}  // namespace vh::bench_sim
