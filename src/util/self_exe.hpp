#pragma once
// The path of the running executable, read once.
//
// /proc/self/exe follows the file, not the name: once an update has renamed
// the running copy to its backup name, the link names the backup. The first
// call (main makes it before anything else) therefore fixes the path for the
// whole process.

#include <filesystem>

namespace vh {

// Empty when the system does not tell.
const std::filesystem::path& executable_path();

}  // namespace vh
