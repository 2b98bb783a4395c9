#pragma once
// Reading small files (settings, profiles, sysfs attributes) whole, bounded,
// through a close-on-exec descriptor: libstdc++'s ifstream does not open that way.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vh {

// None when the file cannot be opened or read, or is longer than `limit` bytes.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path, size_t limit);

}  // namespace vh
