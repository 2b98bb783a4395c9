// Moves one file between two instances of the web server in this process, as
// the control center does: an upload from A to B's upload route, then a
// download of it back from B's download route. Prints the rate, the CPU time,
// the peak resident memory over what the process held before, and how often
// progress was reported. Run it in the loopback-only test environment:
//   file_transfer_bench <MiB> <folder on the disk to measure>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "files/file_share_host.hpp"
#include "files/file_transfer_client.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vh;
using Instance = bench::FileShareHost;

uint64_t memory_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

// CPU time of the whole process (both instances, every thread) so far.
double cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void print_figures(const char* what, uint64_t bytes, Clock::duration took, uint64_t rss_before,
                   uint64_t reports, double cpu_before) {
    const double seconds = std::chrono::duration<double>(took).count();
    const double mib = double(bytes) / 1048576.0;
    std::printf("%-22s %8.0f MiB in %6.2f s = %7.1f MiB/s, %.2f CPU s, peak RSS +%.1f MiB", what,
                mib, seconds, mib / seconds, cpu_seconds() - cpu_before,
                double(memory_kib("VmHWM:") - rss_before) / 1024.0);
    if (reports > 0) std::printf(", %.1f progress reports/s", double(reports) / seconds);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <MiB> <folder>\n", argv[0]);
        return 2;
    }
    const uint64_t mib = std::strtoull(argv[1], nullptr, 10);
    const fs::path work = fs::path(argv[2]) / ("vh-transfer-" + std::to_string(::getpid()));
    fs::create_directories(work);

    const fs::path source = work / "payload.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::mt19937_64 random(1);
        std::vector<uint64_t> block(1 << 17);
        for (uint64_t i = 0; i < mib; ++i) {
            for (auto& w : block) w = random();
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
    }
    const uint64_t size = fs::file_size(source);

    Instance a(work / "a");
    Instance b(work / "b");
    const file_share::HttpEndpoint to_b{"127.0.0.1", b.port, false};

    // Each phase starts with nothing left for the kernel to write back, so
    // it is not slowed by the writes of the one before.
    ::sync();
    std::ofstream("/proc/self/clear_refs") << "5";
    uint64_t rss_before = memory_kib("VmRSS:");
    uint64_t reports = 0;
    double cpu_before = cpu_seconds();
    auto start = Clock::now();
    auto sent = file_share::upload_file_to_host(to_b, "", source, a.state->files.get(),
                                                [&](uint64_t, uint64_t, float) { ++reports; });
    print_figures("upload A -> B", size, Clock::now() - start, rss_before, reports, cpu_before);
    if (!sent) {
        std::fprintf(stderr, "upload failed: %s\n", sent.error().c_str());
        return 1;
    }

    const std::string id = b.state->files->list_hosted_files().front().id;
    ::sync();
    std::ofstream("/proc/self/clear_refs") << "5";
    rss_before = memory_kib("VmRSS:");
    cpu_before = cpu_seconds();
    start = Clock::now();
    Status fetched = file_share::download_file_from_host(to_b, "", id, "back.bin", *a.state->files);
    print_figures("download B -> A", size, Clock::now() - start, rss_before, 0, cpu_before);
    if (!fetched) {
        std::fprintf(stderr, "download failed: %s\n", fetched.error().c_str());
        return 1;
    }
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
