#pragma once
// A virtual X display of this test process alone.
//
// The test environment's display is shared by every test that ctest runs in
// parallel; pointer position, keyboard state and the clipboard are global to
// a display, so the tests that move or read them start their own Xvfb and
// point DISPLAY at it (children such as xclip inherit it).

#include <sys/types.h>
#include <string>
#include <vector>

namespace vh::testing {

// The display name (":N"), started on first use and stopped when the process
// ends; empty when Xvfb cannot be started.
const std::string& private_display();

// Starts `argv` with stdin/stdout redirected to the given descriptors (-1
// keeps the test's own); returns the child's pid or -1.
pid_t spawn_process(const std::vector<std::string>& argv, int stdin_fd, int stdout_fd);

// Stops the given child (SIGTERM, then reaps it).
void stop_process(pid_t pid);

}  // namespace vh::testing

#define VH_REQUIRE_PRIVATE_DISPLAY()                                           \
    do {                                                                       \
        if (::vh::testing::private_display().empty())                          \
            GTEST_SKIP() << "Xvfb could not be started for a private display"; \
    } while (0)
