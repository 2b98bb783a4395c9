#pragma once
// The temporary files that uploads are received into, ".vh_recv_{ns}.part" in
// the shared folder, and the removal of those left behind when a process died
// in the middle of a transfer. A file being written is locked (flock) for as
// long as its writer keeps it open, so a second instance starting meanwhile
// leaves it alone; the lock goes with the process, however it ends.

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "files/safe_files.hpp"
#include "util/result.hpp"

namespace vh::file_share {

inline constexpr std::string_view kReceiveTempPrefix = ".vh_recv_";
inline constexpr std::string_view kReceiveTempSuffix = ".part";

// True for a name this program gives its receive files: the prefix, one or
// more decimal digits, the suffix.
bool is_receive_temp_name(std::string_view name);

// A new receive file in `dir` (as create_new_file), locked while its
// descriptor stays open.
Result<NewFile> create_receive_temp_file(const std::filesystem::path& dir);

// Deletes every regular file of `dir` (not entered further, links not
// followed) whose name is a receive-file name and which no one holds locked.
// Anything else is left as it is; failures are passed over. How many went.
std::size_t remove_stale_receive_temp_files(const std::filesystem::path& dir);

}  // namespace vh::file_share
