#pragma once
// Reading what tests/updater/relaunch_recorder.cpp wrote when it was started.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vh::test {

// The recorder program built beside the tests.
inline std::filesystem::path relaunch_recorder_program() {
    return VH_RELAUNCH_RECORDER;
}

struct RelaunchRecord {
    long long started_unix_ms = 0;
    std::string working_dir;
    long session = 0;
    long pid = 0;
    std::string extra_fds;  // descriptors above 2, space-separated
    std::vector<std::string> argv;
};

inline long long unix_ms_now() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Waits for the record (a detached start has no handle to wait on); nothing
// when it has not appeared within `patience`.
inline std::optional<RelaunchRecord> wait_for_relaunch_record(
    const std::filesystem::path& file, std::chrono::seconds patience = std::chrono::seconds(30)) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (!std::filesystem::exists(file)) {
        if (std::chrono::steady_clock::now() > give_up) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(file);
    RelaunchRecord r;
    std::string line;
    std::getline(in, line);
    r.started_unix_ms = std::stoll(line);
    std::getline(in, r.working_dir);
    std::getline(in, line);
    std::istringstream(line) >> r.session >> r.pid;
    std::getline(in, line);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    r.extra_fds = line;
    while (std::getline(in, line)) r.argv.push_back(line);
    return r;
}

}  // namespace vh::test
