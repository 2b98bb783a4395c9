#include "platform/process_new_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace vh::platform {
namespace {

// Runs in the forked children of a multi-threaded process: only
// async-signal-safe calls from here on (no allocation, no locks).
[[noreturn]] void exec_in_new_session(const char* program, char* const* argv, int output_fd) {
    if (::setsid() < 0) ::_exit(127);
    // dup2 leaves the copies without close-on-exec; the original is closed below.
    if (output_fd >= 0 && (::dup2(output_fd, 1) < 0 || ::dup2(output_fd, 2) < 0)) ::_exit(127);
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);

    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) (void)::sigaction(sig, &defaults, nullptr);
    sigset_t empty;
    sigemptyset(&empty);
    (void)::sigprocmask(SIG_SETMASK, &empty, nullptr);
    // Everything above the standard streams is ours, even a descriptor some
    // library opened without close-on-exec.
    ::closefrom(3);
    ::execve(program, argv, environ);
    ::_exit(127);
}

Status spawn_with_output_fd(const std::filesystem::path& program,
                            const std::vector<std::string>& args, int output_fd) {
    // Built before the fork: the children may not allocate.
    std::string program_text = program.native();
    std::vector<std::string> argv_text;
    argv_text.reserve(args.size() + 1);
    argv_text.push_back(program_text);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) return fail(std::strerror(errno));
    if (child == 0) exec_in_new_session(program_text.c_str(), argv.data(), output_fd);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return fail("fork failed");
    return {};
}

// The log opened for appending, started afresh when it has grown too long;
// /dev/null when it cannot be opened.
int open_output(const std::filesystem::path& output) {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(output, ec);
    const int trunc = !ec && size > kSessionOutputLimit ? O_TRUNC : 0;
    int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | trunc, 0600);
    if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // With a standard stream of ours closed the file could land on 1 or 2,
    // where the child's dup2 would keep close-on-exec: move it above them.
    if (fd >= 0 && fd < 3) {
        const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        fd = high;
    }
    return fd;
}

}  // namespace

Status spawn_in_new_session(const std::filesystem::path& program,
                            const std::vector<std::string>& args) {
    return spawn_with_output_fd(program, args, -1);
}

Status spawn_in_new_session(const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& output) {
    const int fd = open_output(output);
    Status started = spawn_with_output_fd(program, args, fd);
    if (fd >= 0) ::close(fd);
    return started;
}

}  // namespace vh::platform
