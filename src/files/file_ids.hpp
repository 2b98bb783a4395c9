#pragma once
// Stable ids of offered files: the same name (shared folder) or path (staged
// file) always gives the same id, so a peer's download link survives a new
// listing and a restart of the program.

#include <string>
#include <string_view>

namespace vh::file_share {

// prefix + "_" + the first 8 bytes of SHA-256(prefix ":" text) in lower-case
// hex. Prefixes in use: "box" with a shared-folder file's name, "stg" with a
// staged file's full path.
std::string stable_file_id(std::string_view prefix, std::string_view text);

}  // namespace vh::file_share
