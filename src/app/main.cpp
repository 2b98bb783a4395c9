#include <csignal>
#include <cstdio>
#include <cstring>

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
    std::fputs(kUsage, stdout);
    std::fputs("\nOnly --help works in this build; the other roles are not built yet.\n", stdout);
    return 0;
}
