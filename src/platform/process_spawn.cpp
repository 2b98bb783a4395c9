#include "platform/process_spawn.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/spawn_setup.hpp"
#include "util/thread.hpp"

extern char** environ;

namespace vh::platform {

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int OwnedFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void OwnedFd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

PipeRead read_pipe(const OwnedFd& fd, char* buffer, std::size_t capacity) {
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, capacity);
        if (n > 0) return {PipeRead::Kind::data, std::size_t(n)};
        if (n == 0) return {PipeRead::Kind::end, 0};
        if (errno == EINTR) continue;
        return {PipeRead::Kind::error, 0};
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(other.pid_), stderr_(std::move(other.stderr_)) {
    other.pid_ = -1;
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        kill_and_reap();
        pid_ = other.pid_;
        other.pid_ = -1;
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

namespace {

// The parent of every process the system lists now, from /proc/<pid>/stat.
std::multimap<pid_t, pid_t> children_by_parent() {
    std::multimap<pid_t, pid_t> out;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return out;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0') continue;
        std::ifstream in(std::string("/proc/") + entry->d_name + "/stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid ...": the name may hold anything, ")" too.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (rest >> state >> ppid && ppid > 0) out.emplace(pid_t(ppid), pid_t(pid));
    }
    ::closedir(dir);
    return out;
}

// Everything `root` started, directly or through its children.
std::vector<pid_t> descendants_of(pid_t root) {
    const auto children = children_by_parent();
    std::vector<pid_t> out;
    std::vector<pid_t> todo{root};
    while (!todo.empty() && out.size() < 4096) {
        const pid_t parent = todo.back();
        todo.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it) {
            out.push_back(it->second);
            todo.push_back(it->second);
        }
    }
    return out;
}

}  // namespace

void ChildProcess::kill_and_reap() {
    if (pid_ <= 0) return;
    // A launcher (a package manager's shim, a wrapper script) runs the real
    // program as its own child, which would live on after the launcher. The
    // list is taken before anything is killed, while every member is still
    // linked to its parent.
    const std::vector<pid_t> family = descendants_of(pid_);
    ::kill(pid_, SIGKILL);
    for (const pid_t member : family) ::kill(member, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    stderr_.reset();
}

bool ChildProcess::reap_if_exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (done == 0) return false;
    // Reaped now (or by someone else, ECHILD): the id may be reused, so it
    // must never be signalled again.
    pid_ = -1;
    stderr_.reset();
    return true;
}

void set_default_signals(SpawnAttributes& attributes) {
    sigset_t defaults;
    sigset_t empty;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes.attr, &empty);
    posix_spawnattr_setsigdefault(&attributes.attr, &defaults);
    posix_spawnattr_setflags(&attributes.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

int spawn_program(pid_t& pid, const std::string& program, const std::vector<std::string>& args,
                  FileActions& actions, SpawnAttributes& attributes) {
    std::vector<std::string> argv_text;
    argv_text.push_back(program);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    return posix_spawn(&pid, program.c_str(), &actions.actions, &attributes.attr, argv.data(),
                       environ);
}

Result<ChildProcess> spawn_with_stderr_pipe(const std::string& program,
                                            const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    OwnedFd read_end(fds[0]);
    OwnedFd write_end(fds[1]);

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ready || !attributes.ready) return fail(std::strerror(ENOMEM));
    int rc =
        posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), STDERR_FILENO);
    // Everything above the three standard descriptors stays ours, even a
    // descriptor some library opened without close-on-exec.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    if (rc != 0) return fail(std::strerror(rc));

    set_default_signals(attributes);

    pid_t pid = -1;
    rc = spawn_program(pid, program, args, actions, attributes);
    if (rc != 0) return fail(std::strerror(rc));

    ChildProcess child;
    child.pid_ = pid;
    child.stderr_ = std::move(read_end);
    return child;
}

Status spawn_detached(const std::string& program, const std::vector<std::string>& args) {
    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ready || !attributes.ready) return fail(std::strerror(ENOMEM));
    // Sockets and files of ours stay ours, also those opened without
    // close-on-exec (Asio opens its sockets so): a listener the child held
    // would keep our port taken after we end.
    int rc = posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    if (rc != 0) return fail(std::strerror(rc));
    set_default_signals(attributes);

    pid_t pid = -1;
    rc = spawn_program(pid, program, args, actions, attributes);
    if (rc != 0) return fail(std::strerror(rc));

    // Nobody waits for the child; this thread collects its exit status so it
    // never lingers as a zombie. Without a thread it is collected by nobody
    // until we end, which costs one process-table entry and nothing else.
    auto reaper = try_spawn_named_thread("vellharbor-reaper", [pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    if (reaper) reaper->detach();
    return {};
}

}  // namespace vh::platform
