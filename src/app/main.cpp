#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_engine.hpp"

namespace {

constexpr const char* kUsage =
    "VellHarbor 2.3.0 - low-latency desktop and game streaming\n"
    "\n"
    "Usage: vellharbor [options]\n"
    "  --help, -h            show this help\n"
    "  --host                start hosting at once\n"
    "  --pin <text>          session PIN\n"
    "  --port <n>            host UDP port (default 9792)\n"
    "  --connect <target>    open the native viewer\n"
    "  --fullscreen          viewer: start fullscreen\n"
    "  --windowed            viewer: start windowed\n"
    "  --relay               run as a WebSocket relay (port 9795)\n"
    "  --no-ui               no tray icon and no browser window\n"
    "  --selftest            run the self-test\n"
    "  --bench-2pc           run the two-machine WAN benchmark\n"
    "  --uninstall           remove the desktop entry and the link handler\n";

const char* flag_value(int argc, char** argv, const char* flag) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return argv[i + 1];
    return nullptr;
}

bool has_flag(int argc, char** argv, const char* flag) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0) return true;
    return false;
}

// Ends the process without running static destructors under threads that
// are never joined.
[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(code);
}

// Hosts this machine's display until Ctrl-C or SIGTERM.
[[noreturn]] void run_host_role(int argc, char** argv) {
    // Every thread inherits the blocked set, so only sigwait below sees them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    vh::host::HostConfig config;
    if (const char* pin = flag_value(argc, argv, "--pin")) config.pin = pin;
    auto engine = vh::host::HostEngine::create();
    if (auto started = engine->start_hosting(config); !started) {
        std::fprintf(stderr, "Host start failed: %s\n", started.error().c_str());
        end_process(1);
    }
    std::printf("VellHarbor Host active on HTTP/WS :%u & UDP :%u\n", unsigned(config.http_port),
                unsigned(config.udp_port));
    std::fflush(stdout);
    int received = 0;
    sigwait(&stop_signals, &received);
    engine->stop_hosting();
    end_process(0);
}

}  // namespace

int main(int argc, char** argv) {
    // A peer that goes away must end one send with EPIPE, not the process; TLS
    // writes inside libcurl cannot pass MSG_NOSIGNAL themselves.
    std::signal(SIGPIPE, SIG_IGN);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    if (has_flag(argc, argv, "--host")) run_host_role(argc, argv);
    std::fputs(kUsage, stdout);
    std::fputs("\nOnly --help and --host work in this build; the other roles are not built yet.\n",
               stdout);
    return 0;
}
