#include "app_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace vh::testing {

std::filesystem::path app_executable() {
    return VH_APP_EXECUTABLE;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (overrides.count(name) == 0) out.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

namespace {

void drain(int fd, std::mutex& mutex, std::string& into) {
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard lock(mutex);
        into.append(buffer, std::size_t(n));
    }
    ::close(fd);
}

}  // namespace

AppChild::AppChild(std::vector<std::string> argv, std::vector<std::string> env) {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    // Its own process group, so that a stray browser stand-in or a signal
    // meant for it never reaches the test runner.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return;
    }
    pid_ = pid;
    out_reader_ = std::thread([this, fd = out_pipe[0]] { drain(fd, mutex_, out_); });
    err_reader_ = std::thread([this, fd = err_pipe[0]] { drain(fd, mutex_, err_); });
}

AppChild::~AppChild() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

std::string AppChild::out() const {
    std::lock_guard lock(mutex_);
    return out_;
}

std::string AppChild::err() const {
    std::lock_guard lock(mutex_);
    return err_;
}

bool AppChild::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        status_ = status;
        return false;
    }
    return true;
}

bool AppChild::wait_for_output(const std::string& text, std::chrono::milliseconds limit) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (out().find(text) != std::string::npos) return true;
        if (!running()) return out().find(text) != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

void AppChild::send(int signal) {
    if (pid_ > 0 && !status_) ::kill(pid_, signal);
}

ChildEnd AppChild::wait(std::chrono::milliseconds limit) {
    ChildEnd end;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (running() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (running()) {
        end.timed_out = true;
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        status_ = status;
    }
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
    if (status_) {
        if (WIFEXITED(*status_)) end.exit_code = WEXITSTATUS(*status_);
        if (WIFSIGNALED(*status_)) end.signal = WTERMSIG(*status_);
    }
    end.out = out();
    end.err = err();
    return end;
}

ChildEnd run_app(const std::vector<std::string>& args, const std::vector<std::string>& env,
                 std::chrono::milliseconds limit) {
    std::vector<std::string> argv{app_executable().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    AppChild child(std::move(argv), env);
    return child.wait(limit);
}

}  // namespace vh::testing
