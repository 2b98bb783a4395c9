#pragma once
// The command line: how flags and their values are found, and which role a
// command line asks for.
//
// Arguments are compared as bytes, whole and case-sensitively; only the link
// prefix ignores ASCII case. Every element is examined, the program path
// (element 0) included, and an argument that is not valid UTF-8 is simply a
// byte string that matches no flag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh::app {

using ArgList = std::vector<std::string>;

inline constexpr uint16_t kViewerDefaultUdpPort = 9792;

// The element right after the first element equal to `flag`, verbatim (it
// may be empty or another flag); none when `flag` occurs only as the last
// element or not at all. Later occurrences are never looked at.
std::optional<std::string> flag_value(const ArgList& args, std::string_view flag);

// True when some element equals `flag`.
bool has_flag(const ArgList& args, std::string_view flag);

// The running process's own arguments, read afresh from /proc/self/cmdline
// (empty when it cannot be read).
ArgList process_arguments();

// True when the running process was started with "--no-ui", so that a
// relaunch after an update keeps the control center without its interface.
bool has_no_ui_flag();

// A decimal port with an optional leading '+', 0 to 65535; anything else
// (empty, a lone sign, '-', spaces, other characters, too large) is none, and
// the caller takes its default.
std::optional<uint16_t> parse_port(const std::optional<std::string>& value);

// True when the first 13 bytes are "vellharbor://" in any ASCII case.
bool is_link_argument(std::string_view arg);

enum class FullscreenChoice { unspecified, fullscreen, windowed };

// The "fullscreen=" piece of a link's query: "1" or "true" (any ASCII case)
// chooses full screen, "0" or "false" a window; other values are skipped and
// the next piece looked at. Only the part between the first '?' and the '#'
// after it counts.
FullscreenChoice link_fullscreen_choice(std::string_view link);

// What the native viewer is started with.
struct ViewerLaunch {
    std::string target;
    uint16_t udp_port = kViewerDefaultUdpPort;
    std::string pin;
    bool fullscreen = false;
    bool operator==(const ViewerLaunch&) const = default;
};

enum class Role { help, uninstall, selftest, bench, link_viewer, connect_viewer, server_modes };

struct RoleChoice {
    Role role = Role::server_modes;
    ViewerLaunch viewer;  // for the two viewer roles
    bool operator==(const RoleChoice&) const = default;
};

// The first matching rule decides: help, uninstall, self-test, benchmark, a
// vellharbor:// link (port 9792, empty PIN, full screen unless the link says
// 0/false), --connect with a following element, else the server modes.
RoleChoice choose_role(const ArgList& args);

}  // namespace vh::app
