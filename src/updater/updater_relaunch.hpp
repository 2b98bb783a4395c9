#pragma once
// Starting the new executable after an update, once the current process has
// gone: a detached process (outside our session and process group, with none
// of our descriptors beyond standard input, output and error) waits 1600 ms,
// changes to the executable's folder and executes it. Only "--no-ui" is
// carried over, so the new process starts in the default server mode. No
// shell is involved: the path is one element of an argument vector.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::updater {

inline constexpr std::chrono::milliseconds kRelaunchDelay{1600};

struct RelaunchCommand {
    std::string program;            // the executable's path
    std::vector<std::string> argv;  // argv[0] is the path; then "--no-ui" when asked
    std::string working_dir;        // the executable's folder; "." when it has none

    bool operator==(const RelaunchCommand&) const = default;
};

RelaunchCommand build_detached_relaunch_command(const std::filesystem::path& exe, bool no_ui);

// Starts the command as above after `delay`, and returns once the detached
// process exists (it is not waited for). The failure text is the system's.
Status start_detached_relaunch(const RelaunchCommand& command,
                               std::chrono::milliseconds delay = kRelaunchDelay);

// True when the running process was started with an argument "--no-ui".
bool process_has_no_ui_flag();

}  // namespace vh::updater
