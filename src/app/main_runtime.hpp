#pragma once
// The process's asynchronous runtime: an I/O context with one worker per
// logical CPU (timers, signals, small tasks) and a pool for blocking jobs.
// The main body itself runs on the process's main thread and hands work to it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace vh::app {

// Blocking jobs of the roles (the web server's serve loop, the self-test's
// clients) each hold one of these threads for as long as they run.
inline constexpr std::size_t kRuntimeBlockingThreads = 8;

class AppRuntime {
  public:
    // "Failed building the Runtime" when the system refuses the threads.
    static Result<std::unique_ptr<AppRuntime>> build();

    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;
    // Stops the workers and waits for the blocking jobs. The server modes
    // never get here: they end the process with _exit.
    ~AppRuntime();

    boost::asio::io_context& io() { return io_; }
    boost::asio::thread_pool::executor_type blocking() { return blocking_.get_executor(); }

  private:
    AppRuntime();

    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    boost::asio::thread_pool blocking_{kRuntimeBlockingThreads};
    std::vector<std::thread> workers_;
};

}  // namespace vh::app
