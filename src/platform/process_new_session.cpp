#include "platform/process_new_session.hpp"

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
[[noreturn]] void exec_in_new_session(const char* program, char* const* argv) {
    if (::setsid() < 0) ::_exit(127);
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

}  // namespace

Status spawn_in_new_session(const std::filesystem::path& program, const std::vector<std::string>& args) {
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
    if (child == 0) exec_in_new_session(program_text.c_str(), argv.data());
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return fail("fork failed");
    return {};
}

}  // namespace vh::platform
