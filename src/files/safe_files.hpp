#pragma once
// Creating and finishing received files so that nothing that is already on
// disk is ever written through or replaced: temporary files are created new
// (a name that is taken, by a planted link too, is passed over for the next
// one), private folders are made by this process itself, and a finished file
// is moved to a free name that the move itself checks, so two transfers that
// finish together never land on one name.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/process_spawn.hpp"
#include "util/result.hpp"

namespace vh::file_share {

// Names that are taken are passed over this many times before giving up.
inline constexpr int kMaxNameTries = 64;

// Gives the name to try; `attempt` counts from 0.
using NameSource = std::function<std::string(int attempt)>;

// "{prefix}{ns}{suffix}" with the current Unix time in nanoseconds (0 before
// 1970); a later attempt never repeats an earlier value of this process.
NameSource unix_nanos_names(std::string prefix, std::string suffix);

// The current Unix time in nanoseconds, 0 before 1970.
uint64_t unix_nanos_now();

struct NewFile {
    platform::OwnedFd fd;  // open for writing, close-on-exec
    std::filesystem::path path;
};

// A file created new in `dir` (O_CREAT | O_EXCL | O_NOFOLLOW): never an
// existing file, never through a link. A taken name moves on to the next;
// any other failure is the system's error text.
Result<NewFile> create_new_file(const std::filesystem::path& dir, const NameSource& names);

// A folder made new in `parent` with mode 0700, so that nobody else can put
// anything into it; a taken name moves on to the next. The system's error
// text on any other failure.
Result<std::filesystem::path> create_private_dir(const std::filesystem::path& parent,
                                                 const NameSource& names);

// Moves `from` into `dir` under `first` when nothing is there, else under the
// next free name of unique_dest_path(dir, name); the move itself refuses a
// taken name (renameat2 RENAME_NOREPLACE, or a hard link where the file
// system lacks it), so a name taken meanwhile is passed over, never replaced.
// The final path, or the system's error text.
Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& from,
                                                const std::filesystem::path& dir,
                                                std::string_view name,
                                                const std::filesystem::path& first);

// Writes all of `size` bytes; the system's error text on failure.
Status write_all(int fd, const void* data, std::size_t size);

}  // namespace vh::file_share
