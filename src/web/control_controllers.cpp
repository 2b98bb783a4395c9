#include "web/control_controllers.hpp"

#include <algorithm>
#include <system_error>
#include <thread>

#include "gamepads/virtual_pad_pool.hpp"
#include "web/control_replies.hpp"
#include "web/controller_json.hpp"

namespace vh::web_server {

Result<EmuReq> read_emu_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct EmuReq", {"slot", "emulation"});
    if (!f) return std::move(f).take_error();
    auto slot = f->required("slot", json::read_integer<uint8_t>);
    if (!slot) return std::move(slot).take_error();
    auto emulation = f->required("emulation", json::read_integer<uint8_t>);
    if (!emulation) return std::move(emulation).take_error();
    return EmuReq{*slot, *emulation};
}

Result<RumbleReq> read_rumble_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct RumbleReq",
                                {"slot", "large_motor", "small_motor", "duration_ms"});
    if (!f) return std::move(f).take_error();
    RumbleReq req;
    auto slot = f->required("slot", json::read_integer<uint8_t>);
    if (!slot) return std::move(slot).take_error();
    req.slot = *slot;
    auto large = f->optional("large_motor", json::read_integer<uint8_t>);
    if (!large) return std::move(large).take_error();
    req.large_motor = *large;
    auto small = f->optional("small_motor", json::read_integer<uint8_t>);
    if (!small) return std::move(small).take_error();
    req.small_motor = *small;
    auto duration = f->optional("duration_ms", json::read_integer<uint64_t>);
    if (!duration) return std::move(duration).take_error();
    req.duration_ms = *duration;
    return req;
}

std::chrono::milliseconds rumble_pulse_length(uint64_t duration_ms) {
    return std::chrono::milliseconds(std::clamp(duration_ms, kRumblePulseMinMs, kRumblePulseMaxMs));
}

void spawn_rumble_pulse(std::shared_ptr<gamepads::UniversalGamepadPoller> poller, uint8_t slot,
                        uint8_t large, uint8_t small, uint64_t duration_ms) {
    if (!poller) return;
    const std::chrono::milliseconds length = rumble_pulse_length(duration_ms);
    // A thread of its own, so the sleep holds no server worker; the poller
    // call never waits for the device.
    try {
        std::thread([poller = std::move(poller), slot, large, small, length] {
            poller->send_rumble_local(slot, large, small);
            std::this_thread::sleep_for(length);
            poller->send_rumble_local(slot, 0, 0);
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no pulse: the caller has nothing to report it to.
    }
}

asio::awaitable<Reply> api_controllers(std::shared_ptr<AppState> state, Request&) {
    co_return Reply::generic_json(
        controller_panel_status(*state, virtual_pads::VirtualPadPool::hidhide_available()));
}

asio::awaitable<Reply> api_controller_emulation(std::shared_ptr<AppState> state, Request& request,
                                                EmuReq req) {
    // The poller writes its profile file.
    auto work = [poller = state->poller, req] {
        if (poller) poller->set_slot_emulation(req.slot, req.emulation);
        return true;
    };
    co_await on_blocking_pool(request, std::move(work));
    co_return ok_reply();
}

asio::awaitable<Reply> api_controller_profile(std::shared_ptr<AppState> state, Request& request,
                                              gamepads::ControllerRemapProfile profile) {
    auto work = [poller = state->poller, profile = std::move(profile)]() mutable -> Status {
        if (!poller) return {};
        return poller->save_profile(std::move(profile));
    };
    const Status saved = co_await on_blocking_pool(request, std::move(work));
    if (!saved) co_return error_reply(saved.error());
    co_return ok_reply();
}

asio::awaitable<Reply> api_controller_rumble_test(std::shared_ptr<AppState> state, Request&,
                                                  RumbleReq req) {
    spawn_rumble_pulse(state->poller, req.slot, req.large_motor.value_or(kTestRumbleLarge),
                       req.small_motor.value_or(kTestRumbleSmall),
                       req.duration_ms.value_or(kTestRumbleMs));
    co_return ok_reply();
}

asio::awaitable<Reply> api_controller_reset_claims(std::shared_ptr<AppState> state, Request&) {
    if (state->poller) state->poller->reset_slot_claims();
    co_return ok_reply();
}

}  // namespace vh::web_server
