#pragma once
// Running an outside program to completion and keeping what it prints on
// standard output (a file dialog's chosen paths, say). Argument vector only,
// never a shell line.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

struct ProgramOutput {
    // The exit status, or nothing when a signal ended the program.
    std::optional<int> exit_code;
    // Standard output, cut at the caller's limit (the rest is read and dropped,
    // so the program never blocks on a full pipe).
    std::string stdout_text;
};

// Starts `program` (a path) with `args`, standard input and error on
// /dev/null, no descriptor of ours but its standard output pipe, default
// signal dispositions; waits until it ends and reaps it. Blocks the caller for
// as long as the program runs. Failure text: the system's error text when it
// could not be started.
Result<ProgramOutput> run_program_capturing_stdout(const std::filesystem::path& program,
                                                   const std::vector<std::string>& args,
                                                   std::size_t max_output_bytes);

// The first absolute PATH entry holding an executable file `name`. Relative
// and empty entries are skipped: they would search the current folder.
std::optional<std::filesystem::path> find_program_on_path(std::string_view name);

}  // namespace vh::platform
