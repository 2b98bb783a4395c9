#pragma once
// --uninstall: removes the per-user installation that the installer made and
// the updater keeps: running copies, the desktop and menu entries (the menu
// entry also carries the vellharbor:// handler and the uninstall record) and
// the install folder. The user's settings, codes, profiles and received files
// stay. Silent, whatever it finds.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>

namespace vh::app {

// Between ending the running copies and removing their folder, so that the
// system has let go of the files of the processes just killed.
inline constexpr std::chrono::milliseconds kUninstallSettleTime{600};

inline constexpr std::string_view kMimeSchemeKey = "x-scheme-handler/vellharbor";

// Where the installation lives; an empty path is a step to skip.
struct InstallLayout {
    std::filesystem::path desktop_entry;  // <Desktop>/vellharbor.desktop
    std::filesystem::path menu_entry;     // <local data>/applications/vellharbor.desktop
    std::filesystem::path mimeapps;       // <config>/mimeapps.list
    std::filesystem::path install_dir;    // <local data>/Programs/VellHarbor
};

// From the environment; a folder that is unknown, or only relative, gives an
// empty path.
InstallLayout install_layout();

// SIGKILL to each process of user `uid` whose executable's file name is
// `exe_name` (a " (deleted)" mark dropped), together with every process it
// started; `self` is never signalled, even when it is one of those.
void kill_user_processes_named(std::string_view exe_name, uid_t uid, pid_t self);

// mimeapps.list text without the lines that give a handler for
// x-scheme-handler/vellharbor, in any section.
std::string without_scheme_handler(std::string_view mimeapps_text);

// The steps in order: this user's vellharbor processes and then cloudflared
// ones, the desktop entry, the menu entry and its line in mimeapps.list, a
// pause of 600 ms, the install folder. Never follows a link: a link in place
// of an entry or folder is removed itself, never what it points to.
void run_uninstall();
void run_uninstall(const InstallLayout& layout);

}  // namespace vh::app
