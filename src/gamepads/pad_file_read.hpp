#pragma once
// Reading the pad subsystem's small files (profile, mapping database) whole,
// bounded, through a close-on-exec descriptor.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vh::gamepads {

// None when the file cannot be opened or read, or is longer than `limit` bytes.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path, size_t limit);

}  // namespace vh::gamepads
