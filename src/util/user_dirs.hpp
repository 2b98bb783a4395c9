#pragma once
// The desktop's own folders (Desktop, Downloads, ...) as the XDG user-dirs
// convention names them. USERPROFILE stands in for the home folder, as
// everywhere in the program, so tests isolate a run by setting it.

#include <filesystem>
#include <string_view>

namespace vh::paths {

// For `key` "DESKTOP": $XDG_DESKTOP_DIR when set and not empty, else the
// XDG_DESKTOP_DIR="..." line of user-dirs.dirs ($XDG_CONFIG_HOME, else
// ~/.config; "$HOME/..." or an absolute path, with \" and \\ escapes; a
// localised desktop names its folders there), else home / `fallback_name`.
// A value that is not valid UTF-8 makes the folder unknown. Empty when the
// folder is unknown.
std::filesystem::path xdg_user_dir(std::string_view key, std::string_view fallback_name);

}  // namespace vh::paths
