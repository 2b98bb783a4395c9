#pragma once
// The local user's file-open dialog for picking files to offer or send.

#include <filesystem>
#include <string_view>
#include <vector>

namespace vh::file_share {

// Runs `zenity --file-selection --multiple` with the given title and returns
// the chosen paths in the dialog's order; empty when zenity is not installed,
// there is no display to show it on, the user cancels or the dialog fails,
// and at once, without a second dialog, while another call's dialog is open.
// Blocks until the dialog closes: callers run it on the blocking pool or a
// thread of their own.
std::vector<std::filesystem::path> pick_local_files_with_zenity(std::string_view title);

}  // namespace vh::file_share
