// The far end of a host session for measurements from outside: joins the
// host at ADDRESS:PORT with PIN and writes every decoded picture to standard
// output as raw NV12, so the latency harness can read the clock code off it.
// A summary of what arrived goes to standard error when the input ends.
//
//   stream_receiver 127.0.0.1:9792 4711 > frames.nv12

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include "loopback_viewer.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: stream_receiver ADDRESS:PORT [PIN] [DROP]\n");
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const auto host = vh::platform::UdpAddress::parse(argv[1]);
    if (!host) {
        std::fprintf(stderr, "stream_receiver: not an address: %s\n", argv[1]);
        return 2;
    }
    std::atomic<bool> output_closed{false};
    vh::testing::LoopbackViewerOptions options;
    options.host = *host;
    options.pin = argc > 2 ? argv[2] : "";
    options.drop_probability = argc > 3 ? std::atof(argv[3]) : 0.0;
    options.on_picture = [&](const vh::testing::ViewerPicture& p) {
        if (output_closed) return;
        if (std::fwrite(p.nv12.data(), 1, p.nv12.size(), stdout) != p.nv12.size()) {
            output_closed = true;
            return;
        }
        std::fflush(stdout);
    };
    auto viewer = vh::testing::LoopbackViewer::start(options);
    if (!viewer) {
        std::fprintf(stderr, "stream_receiver: %s\n", viewer.error().c_str());
        return 1;
    }
    while (!output_closed) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::fprintf(stderr, "stream_receiver: %lu pictures, %lu NACKs, %lu repaired fragments\n",
                 static_cast<unsigned long>((*viewer)->frames_decoded()),
                 static_cast<unsigned long>((*viewer)->nacks_sent()),
                 static_cast<unsigned long>((*viewer)->repaired_fragments()));
    std::fflush(stderr);
    _exit(0);
}
