#pragma once
// The server modes: the control center (the default; "--no-ui" keeps it
// without tray and window), the headless host ("--host", hosting at once) and
// the relay ("--relay"). Each serves the whole web server until the server
// fails, the tray's Exit is chosen, or SIGINT/SIGTERM arrives.

#include <cstdint>

#include "app/main_command_line.hpp"
#include "app/main_runtime.hpp"

namespace vh::app {

inline constexpr uint16_t kControlCenterPort = 9790;
inline constexpr uint16_t kRelayPort = 9795;
// The UDP port a host started from the command line hosts on.
inline constexpr uint16_t kHostUdpPort = 9792;

// Returns the exit code: 0 after the tray's Exit, a stop signal or a second
// control center's hand-off; 1 when "--host" cannot start hosting or the web
// server cannot bind or fails. The caller ends the process with it at once,
// without joining what these modes started.
int run_server_modes(const ArgList& args, AppRuntime& runtime);

}  // namespace vh::app
