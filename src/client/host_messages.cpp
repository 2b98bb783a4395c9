#include "client/host_messages.hpp"

#include "gamepads/pad_poller.hpp"
#include "protocol/rumble_message.hpp"

namespace vh::client {

std::string permissions_toast_text(bool gamepad, bool keyboard, bool mouse) {
    if (gamepad && keyboard && mouse) return "Chủ máy mở khóa Toàn quyền (Tay cầm + Chuột + Phím)";
    if (!gamepad && !keyboard && !mouse) return "Chủ máy tạm khóa điều khiển (Chỉ xem)";
    if (gamepad && !keyboard && !mouse)
        return "Chủ máy bật Co-Op: Chỉ dùng Tay cầm (Khóa Chuột & Phím)";
    std::string granted;
    const auto add = [&](bool on, const char* name) {
        if (!on) return;
        if (!granted.empty()) granted += " + ";
        granted += name;
    };
    add(gamepad, "Tay cầm");
    add(keyboard, "Bàn phím");
    add(mouse, "Chuột");
    return "Chủ máy cập nhật quyền: Chỉ " + granted;
}

void apply_incoming_permissions(ViewerShared& shared, bool gamepad, bool keyboard, bool mouse,
                                bool show_toast) {
    const bool old_gamepad = shared.allow_gamepad.exchange(gamepad);
    const bool old_keyboard = shared.allow_keyboard.exchange(keyboard);
    const bool old_mouse = shared.allow_mouse.exchange(mouse);
    if (!show_toast) return;
    if (old_gamepad == gamepad && old_keyboard == keyboard && old_mouse == mouse) return;
    set_toast(shared, permissions_toast_text(gamepad, keyboard, mouse));
}

bool apply_rumble_payload(gamepads::UniversalGamepadPoller* poller,
                          std::span<const uint8_t> payload) {
    auto message = protocol::parse_rumble_message(payload);
    if (!message) return false;
    if (poller)
        poller->send_rumble_local(message->slot, message->large_motor, message->small_motor);
    return true;
}

}  // namespace vh::client
