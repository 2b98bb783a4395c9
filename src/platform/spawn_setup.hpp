#pragma once
// What both ways of starting a program share: posix_spawn's file actions and
// attributes owned for one spawn, the signal state a child starts with, and
// the spawn itself with argv[0] the program path.

#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace vh::platform {

struct FileActions {
    posix_spawn_file_actions_t actions;
    bool ready = false;
    FileActions() { ready = posix_spawn_file_actions_init(&actions) == 0; }
    ~FileActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t attr;
    bool ready = false;
    SpawnAttributes() { ready = posix_spawnattr_init(&attr) == 0; }
    ~SpawnAttributes() {
        if (ready) posix_spawnattr_destroy(&attr);
    }
};

// The program must not inherit our ignored SIGPIPE or a blocked mask.
void set_default_signals(SpawnAttributes& attributes);

// glibc's posix_spawn reports a failed exec (a missing or non-executable file)
// as its own result, which this returns (0 on success).
int spawn_program(pid_t& pid, const std::string& program, const std::vector<std::string>& args,
                  FileActions& actions, SpawnAttributes& attributes);

}  // namespace vh::platform
