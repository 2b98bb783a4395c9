#pragma once
// The viewer roles (--connect and vellharbor:// links): the native viewer on
// the calling thread until its window closes.

#include <memory>

#include "app/main_command_line.hpp"
#include "util/result.hpp"

namespace vh::gamepads {
class UniversalGamepadPoller;
}

namespace vh::app {

Status run_native_viewer(const ViewerLaunch& launch,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> poller);

}  // namespace vh::app
