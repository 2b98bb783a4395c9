#pragma once
// Keeps one client connected to the test display while a test runs.
//
// The test environment's Xvfb resets whenever its last client leaves, and a
// client that connects during the reset is never served: its XOpenDisplay
// waits for ever. A program that closes one connection and opens the next
// (the host engine does, while it starts) would then hang now and then. A
// desktop's X server always has clients, so only tests need this.

#include <cstdlib>
#include <unistd.h>

#include <thread>

#include "platform/process_spawn.hpp"

namespace vh::testing {

class DisplayKeeper {
  public:
    DisplayKeeper() {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') return;
        // xprop prints the root window's properties once connected, and then
        // every change; its output comes through the error pipe.
        auto spy = platform::spawn_with_stderr_pipe("/bin/sh",
                                                    {"-c", "exec /usr/bin/xprop -spy -root 1>&2"});
        if (!spy) return;
        client_ = std::move(*spy);
        output_ = client_.take_stderr();
        char c = 0;
        while (platform::read_pipe(output_, &c, 1).kind == platform::PipeRead::Kind::data &&
               c != '\n') {
        }
        drain_ = std::thread([fd = output_.get()] {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~DisplayKeeper() {
        client_.kill_and_reap();
        if (drain_.joinable()) drain_.join();
    }
    DisplayKeeper(const DisplayKeeper&) = delete;
    DisplayKeeper& operator=(const DisplayKeeper&) = delete;

  private:
    platform::ChildProcess client_;
    platform::OwnedFd output_;
    std::thread drain_;
};

}  // namespace vh::testing
