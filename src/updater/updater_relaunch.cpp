#include "updater/updater_relaunch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "util/file_read.hpp"

namespace vh::updater {
namespace {

constexpr const char* kNoUiFlag = "--no-ui";
constexpr std::size_t kCmdlineLimit = 1024 * 1024;

// Runs in the detached grandchild of a possibly multi-threaded process: only
// async-signal-safe calls from here on.
[[noreturn]] void become_relaunched_program(const char* program, char* const* argv, const char* dir,
                                            timespec delay) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Ignored signals stay ignored across exec (we ignore SIGPIPE); the new
    // program starts with the defaults like any other.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

    if (::close_range(3, ~0U, 0) != 0) {
        rlimit lim{};
        const int top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                            ? static_cast<int>(lim.rlim_cur)
                            : 4096;
        for (int fd = 3; fd < top; ++fd) ::close(fd);
    }
    while (nanosleep(&delay, &delay) != 0 && errno == EINTR) {
    }
    (void)chdir(dir);  // started all the same: a program in another folder beats none
    execv(program, argv);
    _exit(127);
}

}  // namespace

RelaunchCommand build_detached_relaunch_command(const std::filesystem::path& exe, bool no_ui) {
    RelaunchCommand command;
    command.program = exe.string();
    command.argv.push_back(command.program);
    if (no_ui) command.argv.emplace_back(kNoUiFlag);
    const std::filesystem::path dir = exe.parent_path();
    command.working_dir = dir.empty() ? "." : dir.string();
    return command;
}

Status start_detached_relaunch(const RelaunchCommand& command, std::chrono::milliseconds delay) {
    // Everything the children need is built before fork.
    std::vector<char*> argv;
    argv.reserve(command.argv.size() + 1);
    for (const std::string& arg : command.argv) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(delay);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((delay - seconds).count() * 1'000'000)};

    const pid_t first = ::fork();
    if (first < 0) return fail(std::error_code(errno, std::system_category()).message());
    if (first == 0) {
        // A new session leaves our terminal and process group; the second
        // fork makes the program a non-leader, so it never gains a terminal,
        // and hands it to init to reap.
        ::setsid();
        const pid_t second = ::fork();
        if (second < 0) _exit(1);
        if (second > 0) _exit(0);
        become_relaunched_program(command.program.c_str(), argv.data(), command.working_dir.c_str(),
                                  wait);
    }
    int status = 0;
    while (::waitpid(first, &status, 0) < 0) {
        if (errno != EINTR) return fail(std::error_code(errno, std::system_category()).message());
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return fail(std::error_code(EAGAIN, std::system_category()).message());
    }
    return ok();
}

bool process_has_no_ui_flag() {
    const auto cmdline = read_file_bounded("/proc/self/cmdline", kCmdlineLimit);
    if (!cmdline) return false;
    std::string_view rest = *cmdline;
    while (!rest.empty()) {
        const auto end = rest.find('\0');
        if (rest.substr(0, end) == kNoUiFlag) return true;
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace vh::updater
