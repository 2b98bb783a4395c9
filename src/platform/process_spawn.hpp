#pragma once
// Starting an outside program from an argument vector (never a shell line):
// one whose error output we read and that we end and reap, or one left to run
// on its own.

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// A move-only owner of one file descriptor.
class OwnedFd {
  public:
    OwnedFd() = default;
    explicit OwnedFd(int fd) : fd_(fd) {}
    OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
    OwnedFd& operator=(OwnedFd&& other) noexcept;
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    ~OwnedFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

  private:
    int fd_ = -1;
};

// What one read from a pipe gave.
struct PipeRead {
    enum class Kind { data, end, error } kind;
    std::size_t bytes = 0;
};

// Reads at most `capacity` bytes; retries interrupted reads.
PipeRead read_pipe(const OwnedFd& fd, char* buffer, std::size_t capacity);

// A started child. Destroying it without `kill_and_reap` kills and reaps it
// too, so no child outlives its owner as a zombie or an orphan.
class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { kill_and_reap(); }

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0; }

    // The read end of the child's error output; the caller takes it once.
    OwnedFd take_stderr() { return std::move(stderr_); }

    // SIGKILL to the child and to every process it started, then wait for the
    // child without a time limit. Errors ignored.
    void kill_and_reap();

    // True when the child has ended; it is then reaped and no longer running.
    bool reap_if_exited();

  private:
    friend Result<ChildProcess> spawn_with_stderr_pipe(const std::string&,
                                                       const std::vector<std::string>&);
    pid_t pid_ = -1;
    OwnedFd stderr_;
};

// Starts `program` with `args` (not including argv[0], which is the program
// path): standard input inherited, standard output to /dev/null, standard
// error into a pipe. The child gets no other descriptor of ours and default
// signal dispositions. The failure text is the system's error text.
Result<ChildProcess> spawn_with_stderr_pipe(const std::string& program,
                                            const std::vector<std::string>& args);

// Starts `program` with `args` (argv[0] is the program path) to run on its
// own: standard input, output and error, the working folder and the
// environment are ours; no other descriptor of ours reaches it; signal
// dispositions are the defaults. It is never waited for: a detached thread
// reaps it when it ends. The failure text is the system's error text
// ("No such file or directory" for a missing program).
Status spawn_detached(const std::string& program, const std::vector<std::string>& args);

}  // namespace vh::platform
