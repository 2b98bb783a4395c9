// The viewer's file upload on loopback beside curl: one host web server of
// the program (sharing on, with a PIN), and in turns the viewer's upload
// thread (spawn_viewer_file_uploads, with its progress toasts) and
// `curl -T` posting the same file to the same upload route, so the server,
// the disk and the file are common and only the client differs. Prints each
// round and the best of each. Run it in the loopback-only test environment:
//   viewer_upload_bench <MiB> <folder on the disk to measure> [rounds]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "client/viewer_uploads.hpp"
#include "files/file_share_host.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vh;

constexpr const char* kPin = "2468";
using Host = bench::FileShareHost;


// Seconds for the viewer's upload thread to send the file, and its toasts.
std::pair<double, size_t> viewer_upload(const Host& host, const fs::path& file) {
    auto shared = client::make_viewer_shared().shared;
    shared->host_http_endpoint.set(file_share::ResolvedEndpoint{
        file_share::HttpEndpoint{"127.0.0.1", host.port, false}, kPin});
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
    size_t toasts = 0;
    std::string last;
    client::UploadObserver observer{[&](const std::string& t) {
                                        std::lock_guard lock(mutex);
                                        ++toasts;
                                        last = t;
                                    },
                                    [&] {
                                        std::lock_guard lock(mutex);
                                        done = true;
                                        done_cv.notify_all();
                                    }};
    const auto start = Clock::now();
    client::spawn_viewer_file_uploads(shared, {file}, observer);
    std::unique_lock lock(mutex);
    done_cv.wait(lock, [&] { return done; });
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!last.starts_with("Đã gửi xong: ")) {
        std::fprintf(stderr, "viewer upload failed: %s\n", last.c_str());
        std::exit(1);
    }
    return {seconds, toasts};
}

// Seconds for curl to post the file to the same route.
double curl_upload(const Host& host, const fs::path& file) {
    const std::string url = "http://127.0.0.1:" + std::to_string(host.port) +
                            "/api/files/upload?name=curl.bin&pin=" + kPin;
    std::vector<std::string> args = {"curl", "-s", "-f", "-o",   "/dev/null",
                                     "-T",   file, "-X", "POST", url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "curl could not be started\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed (status %d)\n", status);
        std::exit(1);
    }
    return seconds;
}

void empty_folder(const fs::path& dir) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) fs::remove(e.path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <MiB> <folder> [rounds]\n", argv[0]);
        return 2;
    }
    const uint64_t mib = std::strtoull(argv[1], nullptr, 10);
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    const fs::path work = fs::path(argv[2]) / ("vh-viewer-upload-" + std::to_string(::getpid()));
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
    Host host(work / "host", kPin);
    const fs::path received = host.state->files->shared_dir;
    double best_viewer = 1e9, best_curl = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto [viewer_s, toasts] = viewer_upload(host, source);
        empty_folder(received);
        const double curl_s = curl_upload(host, source);
        empty_folder(received);
        std::printf("round %d: viewer %7.1f MiB/s (%zu toasts), curl %7.1f MiB/s\n", r + 1,
                    double(mib) / viewer_s, toasts, double(mib) / curl_s);
        best_viewer = std::min(best_viewer, viewer_s);
        best_curl = std::min(best_curl, curl_s);
    }
    std::printf("best of %d, %llu MiB: viewer %.1f MiB/s, curl %.1f MiB/s (viewer/curl %.2f)\n",
                rounds, static_cast<unsigned long long>(mib), double(mib) / best_viewer,
                double(mib) / best_curl, best_curl / best_viewer);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return 0;
}
