/*
 * Unpacks the launch record into the native client's arguments, hands over the poller and returns
 * the client's status unchanged.
 */
#include "app/main_native_viewer.hpp"

#include "client/native_client.hpp"

namespace vh::app {

Status run_native_viewer(const ViewerLaunch& launch,
                         std::shared_ptr<gamepads::UniversalGamepadPoller> poller) {
    return client::run_native_client(launch.target, launch.udp_port, launch.pin,
                                     launch.fullscreen, std::move(poller));
}

}  // namespace vh::app
