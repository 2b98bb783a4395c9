#pragma once
// The version the desktop's list of installed programs shows: the
// X-VellHarbor-DisplayName ("VellHarbor v{version}") and
// X-VellHarbor-DisplayVersion keys of the program's desktop entry,
// applications/vellharbor.desktop under the local data folder. The installer
// creates the entry and --uninstall removes it; an update only rewrites the
// two keys, and only when the entry exists.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vh::updater {

// <local data folder>/applications/vellharbor.desktop; empty when that folder
// is unknown.
std::filesystem::path desktop_entry_path();

// The version as it may appear in a key's value: single quotes, line breaks and
// every other control character removed (a remote manifest's version text
// would otherwise add lines such as "Exec=..." to the entry).
std::string desktop_entry_version_text(std::string_view version);

// The entry's text with both keys of its [Desktop Entry] group set for
// `version` (missing keys are added at the group's end); nothing when the text
// has no such group.
std::optional<std::string> with_display_version(std::string_view entry_text,
                                                std::string_view version);

// Rewrites the entry at `entry` (temporary file and rename) when it exists;
// every failure is ignored.
void update_desktop_entry_version(const std::filesystem::path& entry, std::string_view version);

// update_desktop_entry_version() on this user's entry.
void update_uninstall_registry_version(std::string_view version);

}  // namespace vh::updater
