#pragma once
// Starting an outside program that lives on its own, such as the control
// center's browser window: it runs in a session of its own (setsid), so a
// signal to our process group or the end of our terminal never reaches it;
// it is never waited for and is not our child, so it is never left a zombie
// and goes on after we end.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// Starts `program` (a path) with `args` (not including argv[0], which is the
// program path) through a double fork: the intermediate child calls setsid,
// starts the program and ends at once, and is reaped here. The program gets
// our standard streams, no other descriptor of ours, an empty signal mask and
// default signal dispositions. Success means the intermediate child ran; a
// program that then fails to start is not reported (the failure text is the
// system's error text for a failed fork).
Status spawn_in_new_session(const std::filesystem::path& program,
                            const std::vector<std::string>& args);

// The same, with the program's standard output and error appended to the
// file `output` (created 0600; started afresh once it has grown past
// kSessionOutputLimit) rather than our own streams; to /dev/null when that
// file cannot be opened.
inline constexpr std::uintmax_t kSessionOutputLimit = 1024 * 1024;
Status spawn_in_new_session(const std::filesystem::path& program,
                            const std::vector<std::string>& args,
                            const std::filesystem::path& output);

}  // namespace vh::platform
