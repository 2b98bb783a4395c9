#pragma once
// Where received files go, and how a received file finds a free name there.

#include <filesystem>
#include <string_view>

namespace vh::file_share {

// The user's Downloads folder: $XDG_DOWNLOAD_DIR, else the XDG_DOWNLOAD_DIR
// line of user-dirs.dirs ($XDG_CONFIG_HOME, else ~/.config; a localised
// desktop names it "Tải xuống" there), else ~/Downloads, where USERPROFILE
// stands in for the home folder as everywhere in the program. Empty when no
// home folder is known.
std::filesystem::path downloads_folder();

// The folder this host shares and receives into: Downloads/VellHarbor_Files,
// else LOCALAPPDATA/VellHarbor/SharedFiles, else "VellHarbor_Files" in the
// current folder. Created with its parents; a failure is ignored (writers
// fail later with their own message).
std::filesystem::path shared_files_dir();

// `dir / name` when nothing is there, else the first free "stem (n).ext" or
// "stem (n)" for n = 1..9999, else "stem_{unix ms}.bin" untested. An entry
// counts as taken when its own metadata can be read, so a dangling link is
// never written through. Reserves nothing.
std::filesystem::path unique_dest_path(const std::filesystem::path& dir, std::string_view name);

}  // namespace vh::file_share
