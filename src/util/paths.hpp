#pragma once
// The program's per-user folders and the computer's name on Linux.
//
// Each folder follows one chain of environment variables, so tests isolate a
// run by setting the first one (APPDATA, LOCALAPPDATA, USERPROFILE,
// XDG_DOWNLOAD_DIR). A variable counts only when it is set and not empty;
// the first one that counts decides, and when its value is not valid UTF-8
// the folder is unknown (the chain does not go on to the next variable).
// The home folder is $HOME, else the account's entry in the user database,
// under the same rule.
// An empty path means the folder is unknown; callers decide what to do.
// Nothing is created on disk here.

#include <filesystem>
#include <optional>
#include <string>

namespace vh::paths {

// $APPDATA, else $XDG_CONFIG_HOME, else ~/.config
std::filesystem::path appdata_dir();

// $LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share
std::filesystem::path localappdata_dir();

// $USERPROFILE, else the home folder
std::filesystem::path userprofile_dir();

// $XDG_DOWNLOAD_DIR, else userprofile_dir()/Downloads (that is ~/Downloads
// unless USERPROFILE redirects it)
std::filesystem::path downloads_dir();

// $COMPUTERNAME when set, not empty and valid UTF-8, else the host name from
// gethostname() under the same conditions, else nothing (callers keep their
// own fallback text).
std::optional<std::string> computer_name();

}  // namespace vh::paths
