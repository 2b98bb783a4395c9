#pragma once
// What every role starts with: the process's scheduling settings and the
// removal of the copies an earlier update left beside the executable.

#include <filesystem>
#include <string_view>

namespace vh::app {

// The nice value of the whole process, standing in for the high priority
// class. It stays above the media threads' own boost (-10), so they still
// rank above the rest of the program.
inline constexpr int kProcessNice = -5;

// Best effort: lowers the nice value where the user may (CAP_SYS_NICE or an
// RLIMIT_NICE allowance); a refusal is ignored. Called before any thread
// starts, so every thread inherits it. Timer resolution, DPI awareness and
// power throttling have no Linux counterpart to set.
void apply_process_settings();

// True for "{exe_name}.old.{one or more ASCII digits}", the name an update
// gives the copy it replaced.
bool is_old_copy_name(std::string_view name, std::string_view exe_name);

// Deletes the regular files in `folder` whose names are old copies of
// `exe_name`; links, folders and every other name stay. Silent.
void remove_old_copies(const std::filesystem::path& folder, std::string_view exe_name);

// The same beside the running executable; nothing when its path is unknown.
void remove_old_copies_of_running_executable();

}  // namespace vh::app
