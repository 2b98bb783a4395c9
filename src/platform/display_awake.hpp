#pragma once
// Keeps the display from blanking while a hosting session streams it: the X
// screen saver (and with it DPMS power-down) is suspended for as long as the
// value lives. A host that is watched remotely sees no local input, so without
// this the screen saver would start in the middle of a session and the viewer
// would get its picture instead of the desktop.
//
// The suspension belongs to the value's own X connection: the server ends it
// when the connection closes, so a crashed host never leaves the display
// unable to sleep. Best effort: without a display or the MIT-SCREEN-SAVER
// extension (1.1 or later) nothing happens.

#include <memory>

namespace vh::platform {

class ScreenSaverSuspension {
  public:
    // Suspends on the display named by $DISPLAY.
    ScreenSaverSuspension();
    ~ScreenSaverSuspension();
    ScreenSaverSuspension(ScreenSaverSuspension&&) noexcept;
    ScreenSaverSuspension& operator=(ScreenSaverSuspension&&) noexcept;

    // True while the server holds the suspension.
    bool active() const;

    struct State;

  private:
    std::unique_ptr<State> s_;
};

}  // namespace vh::platform
