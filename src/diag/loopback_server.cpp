#include "diag/loopback_server.hpp"

#include "util/thread.hpp"

namespace vh::diag {

LoopbackServerTask::~LoopbackServerTask() {
    abort();
}

void LoopbackServerTask::abort() {
    stop_.request_stop();
    if (thread_.joinable()) thread_.join();
}

Result<std::unique_ptr<LoopbackServerTask>> spawn_loopback_server(web_server::HttpListener listener,
                                                                  web_server::Router router) {
    auto task = std::make_unique<LoopbackServerTask>();
    auto thread = try_spawn_named_thread(
        "vellharbor-loopback-http",
        [stop = task->stop_, listener = std::move(listener), router = std::move(router)]() mutable {
            (void)web_server::serve_router(std::move(router), std::move(listener), stop);
        });
    if (!thread) return std::move(thread).take_error();
    task->thread_ = std::move(*thread);
    return task;
}

}  // namespace vh::diag
