/*
 * Runs one I/O context on several threads, with a work guard that keeps idle workers from
 * returning until shutdown.
 */
#include "app/main_runtime.hpp"

#include <system_error>

#include "util/thread.hpp"

namespace vh::app {

AppRuntime::AppRuntime() : work_(boost::asio::make_work_guard(io_)) {}

Result<std::unique_ptr<AppRuntime>> AppRuntime::build() {
    std::unique_ptr<AppRuntime> runtime;
    try {
        runtime.reset(new AppRuntime());
    } catch (const std::system_error&) {
        return fail("Failed building the Runtime");
    }
    const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) {
        auto worker =
            try_spawn_named_thread("vellharbor-runtime", [io = &runtime->io_] { io->run(); });
        // Returning here destroys the half-built runtime; its destructor stops the context and
        // joins the workers already started, so none is left using a dead io_.
        if (!worker) return fail("Failed building the Runtime");
        runtime->workers_.push_back(std::move(*worker));
    }
    return runtime;
}

AppRuntime::~AppRuntime() {
    work_.reset();
    io_.stop();
    for (auto& worker : workers_) worker.join();
    blocking_.join();
}

}  // namespace vh::app
