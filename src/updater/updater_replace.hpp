#pragma once
// Putting new bytes in place of an executable, the running one included,
// without ever leaving its path without a working program: the new file is
// written and synced under a temporary name in the same folder, the old one
// gets a second name "{name}.old.{unix ms}" (a hard link, or a rename where
// the file system refuses links), and one rename puts the new file in place.
// A failure at any step removes the temporary file and, if the old file had
// been moved aside, moves it back. The next start deletes ".old" files in the
// program's folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>

#include "util/result.hpp"

namespace vh::updater {

// The steps, in order; a test may fail any of them to see the path kept.
enum class ReplaceStep { write_temp, keep_backup, swap_in };

struct ReplaceHooks {
    // Called before each step; a failure is taken as that step's own failure.
    std::function<Status(ReplaceStep)> before_step;
    // Behave as on a file system without hard links (the old file is moved
    // aside, and moved back on a later failure).
    bool links_refused = false;
};

// Writes `bytes` to `path` as above. The folder is created when missing. The
// new file gets the old file's permission bits, or 0755 for a new file.
// Errors: "Không thể tạm đổi tên {path} -> {backup}: {error}" when the old file
// cannot be kept under its backup name, "Không thể ghi bản mới vào {path}:
// {error}" when the new file cannot be written or moved in; the old file is
// then still (or again) at `path`.
Status atomic_replace_running_exe(const std::filesystem::path& path,
                                  std::span<const std::uint8_t> bytes,
                                  const ReplaceHooks& hooks = {});

}  // namespace vh::updater
