/*
 * Runs a program to its end while collecting its standard output through a pipe, and looks program
 * names up in PATH. A run sets up the pipe and the child's descriptors, spawns, drains the pipe
 * until it ends, and only then waits for the exit status; waiting first could deadlock once the
 * pipe filled up.
 */
#include "platform/process_output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process_spawn.hpp"
#include "platform/spawn_setup.hpp"

namespace vh::platform {

Result<ProgramOutput> run_program_capturing_stdout(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   std::size_t max_output_bytes) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    OwnedFd read_end(fds[0]);
    OwnedFd write_end(fds[1]);

    FileActions actions;
    SpawnAttributes attributes;
    if (!actions.ready || !attributes.ready) return fail(std::strerror(ENOMEM));
    // The child carries these actions out in the order added, so the pipe must be copied to
    // standard output before the last action closes its original descriptor.
    int rc =
        posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&actions.actions, write_end.get(), STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null",
                                              O_WRONLY, 0);
    // Everything above the standard descriptors stays ours, even one that a
    // library opened without close-on-exec.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    if (rc != 0) return fail(std::strerror(rc));

    set_default_signals(attributes);

    pid_t pid = -1;
    rc = spawn_program(pid, program.string(), args, actions, attributes);
    if (rc != 0) return fail(std::strerror(rc));
    // While we held a write end ourselves, the read loop would never see the end of the pipe.
    write_end.reset();

    ProgramOutput out;
    char buffer[16384];
    while (true) {
        const PipeRead got = read_pipe(read_end, buffer, sizeof buffer);
        if (got.kind != PipeRead::Kind::data) break;
        // The inner min keeps the unsigned subtraction from wrapping. With a limit of 20000 and
        // two full reads, 16384 bytes are kept, then 3616, then none.
        const std::size_t room =
            max_output_bytes - std::min(max_output_bytes, out.stdout_text.size());
        out.stdout_text.append(buffer, std::min(room, got.bytes));
    }
    // After a read error the program may still be writing; with no reader left it cannot block on
    // a full pipe and stall the wait below.
    read_end.reset();

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
    return out;
}

std::optional<std::filesystem::path> find_program_on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            const std::filesystem::path candidate = std::filesystem::path(entry) / name;
            struct stat st {};
            // Directories can pass the X_OK check too, hence the test for a regular file.
            if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

}  // namespace vh::platform
