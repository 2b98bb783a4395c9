// The one executable: start-up, then exactly one role chosen from the command
// line (help, uninstall, self-test, benchmark, native viewer by link or by
// --connect, else the server modes).

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "app/main_command_line.hpp"
#include "app/main_native_viewer.hpp"
#include "app/main_pending_roles.hpp"
#include "app/main_runtime.hpp"
#include "app/main_server_modes.hpp"
#include "app/main_startup.hpp"
#include "app/main_uninstall.hpp"
#include "app/main_usage.hpp"
#include "gamepads/pad_poller.hpp"
#include "platform/sdl_init.hpp"
#include "util/self_exe.hpp"

namespace {

using namespace vh::app;

// Every role ends here. Threads that nobody joins (the pad poller, the LAN
// listener, the tray, the web server's workers) are still running, and must
// not meet static destructors on their way out: the process ends at once.
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(code);
}

[[noreturn]] void fail_with(const char* prefix, const std::string& message) {
    std::fprintf(stderr, "%s%s\n", prefix, message.c_str());
    end_process(1);
}

[[noreturn]] void run_role(const vh::app::ArgList& args, AppRuntime& runtime) {
    const RoleChoice choice = choose_role(args);
    switch (choice.role) {
        case Role::help:
            std::fwrite(usage_text().data(), 1, usage_text().size(), stdout);
            end_process(0);
        case Role::uninstall:
            run_uninstall();
            end_process(0);
        case Role::selftest:
            if (auto r = run_selftest(runtime); !r) fail_with("SELFTEST FAILED: ", r.error());
            end_process(0);
        case Role::bench:
            if (auto r = run_bench_2pc(runtime); !r) fail_with("BENCH-2PC FAILED: ", r.error());
            end_process(0);
        case Role::link_viewer: {
            // A link comes from a browser page: whatever the viewer's end, the
            // link has been handled.
            auto poller = vh::gamepads::UniversalGamepadPoller::start();
            (void)run_native_viewer(choice.viewer, std::move(poller));
            end_process(0);
        }
        case Role::connect_viewer: {
            auto poller = vh::gamepads::UniversalGamepadPoller::start();
            std::printf("Connecting Native D3D11 Client to %s ...\n", choice.viewer.target.c_str());
            std::fflush(stdout);
            if (auto r = run_native_viewer(choice.viewer, std::move(poller)); !r)
                fail_with("Native Client error: ", r.error());
            end_process(0);
        }
        case Role::server_modes:
            end_process(run_server_modes(args, runtime));
    }
    end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
    // A peer that goes away must end one send with EPIPE, not the process; TLS
    // writes inside libcurl cannot pass MSG_NOSIGNAL themselves.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread exists: the server modes use Xlib from several threads.
    vh::platform::prepare_xlib_threads();
    // Before anything can rename the running file (an update does).
    (void)vh::executable_path();
    const vh::app::ArgList args(argv, argv + argc);

    // Before the runtime's threads exist: a thread inherits the nice value of
    // the thread that starts it, and the setting is per thread on Linux.
    apply_process_settings();
    auto runtime = AppRuntime::build();
    if (!runtime) {
        std::fprintf(stderr, "%s\n", runtime.error().c_str());
        end_process(1);
    }
    remove_old_copies_of_running_executable();
    run_role(args, **runtime);
}
