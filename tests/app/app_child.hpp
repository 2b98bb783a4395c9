#pragma once
// The built executable as a child process: its own environment, its standard
// output and error read into memory while it runs, signals, and a wait with
// a safety limit (a hung child fails the test instead of hanging it).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vh::testing {

// The vellharbor executable of this build.
std::filesystem::path app_executable();

// This process's environment with `overrides` applied; a value of nullopt
// removes the variable.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& overrides);

// A child's output split at newlines, without them.
std::vector<std::string> lines_of(const std::string& text);

struct ChildEnd {
    std::optional<int> exit_code;  // none when a signal ended it
    int signal = 0;
    bool timed_out = false;  // killed by the safety limit
    std::string out;
    std::string err;
};

class AppChild {
  public:
    // argv[0] is the program path.
    AppChild(std::vector<std::string> argv, std::vector<std::string> env);
    ~AppChild();
    AppChild(const AppChild&) = delete;
    AppChild& operator=(const AppChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // True once standard output holds `text` (false if the child ends first
    // or the limit passes).
    bool wait_for_output(const std::string& text,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));
    // True while the child has not ended.
    bool running();
    void send(int signal);
    ChildEnd wait(std::chrono::milliseconds limit = std::chrono::seconds(60));

  private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string out_;
    std::string err_;
    std::thread out_reader_;
    std::thread err_reader_;
};

// Runs the executable with `args` (after its path) to its end.
ChildEnd run_app(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

}  // namespace vh::testing
