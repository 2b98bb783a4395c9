#pragma once
// The updater's one user preference: whether the background auto-updater may
// check for and install updates on its own. Read anew by every reader (the
// status route, each update check, each auto-update cycle), so a change takes
// effect at the next read; there is no cache and no lock.

#include <filesystem>
#include <string_view>

namespace vh::updater {

struct UpdaterPrefs {
    bool auto_update_on_startup = true;
};

// <APPDATA>/VellHarbor/updater_prefs.json; "vellharbor_updater_prefs.json"
// in the current folder when the application-data folder is unknown.
std::filesystem::path updater_prefs_path();

// auto_update_on_startup from that file; true when the file, its JSON or the
// key is missing or invalid (a half-written file reads as invalid).
bool load_updater_prefs();

// The same rules on a given text, for the readers of other sources.
bool updater_prefs_from_text(std::string_view text);

}  // namespace vh::updater
