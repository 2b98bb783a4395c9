#include "client/hotkey_guide.hpp"

#include "platform/message_box_sdl.hpp"
#include "util/thread.hpp"

namespace vh::client {
namespace {

constexpr std::string_view kLines[] = {
    "Phím tắt điều khiển nhanh VellHarbor Native Client v2.3.0:",
    "",
    "• Ctrl+Alt+Shift+N : Mở Menu nhanh Dorvex (Chế độ, Tay cầm, Gửi File, Đổi Màn hình, Nhập "
    "vai)",
    "• Ctrl+Shift+I (hoặc Ctrl+Alt+Shift+K) : Bật/tắt Chế độ Nhập vai (Immersive — gửi Win & "
    "Alt+Tab sang Host)",
    "• Ctrl+Alt+Z : Nhả chuột/phím khẩn cấp về máy khách (Dorvex Panic Detach)",
    "• Ctrl+Alt+Shift+1..4 : Đổi nhanh Màn hình Host (0 ms không rớt mạng)",
    "• Ctrl+Alt+Shift+U (hoặc KÉO THẢ file vào cửa sổ) : Gửi file trực tiếp sang máy chủ",
    "• F11 / Ctrl+Alt+Shift+F : Toàn màn hình không viền (Borderless)",
    "• Ctrl+Alt+Shift+G : Đổi tay cầm ảo Xbox 360 (XInput) <-> PS4 DualShock 4",
    "• Ctrl+Alt+Shift+D : Nhả / rút tay cầm ảo khỏi Host (bấm nút bất kỳ để nhận lại)",
    "• Select+Start+L1+R1 (giữ 0.35s trên tay cầm) : Bật / tắt HUD thông số (rung xác nhận)",
    "• Ctrl+Alt+Shift+M (hoặc L) : Khóa chuột FPS 1:1 (Raw Input WM_INPUT)",
    "• Ctrl+Alt+Shift+O : Đổi chế độ trỏ chuột (Auto / Ẩn / Hiện — chống trỏ đôi)",
    "• Ctrl+Alt+Shift+P : Bật / tắt giả lập Bàn phím+Chuột -> Tay cầm",
    "• Ctrl+Alt+Shift+S (hoặc C) : Đổi độ nét CAS thủ công (0% -> 20% -> 45% -> 75%)",
    "• Ctrl+Alt+Shift+V : Bật/tắt Smooth VSync (mặc định BẬT mượt FC27 <-> VRR)",
    "• Ctrl+Alt+Shift+Up/Down : Tăng / giảm Bitrate ±5 Mbps (0 ms)",
    "• Ctrl+Alt+Shift+I : Ẩn / hiện thông số trên thanh tiêu đề",
    "• Ctrl+Alt+Shift+A : Tắt / bật âm thanh",
    "• Alt+F4 : Đóng cửa sổ VellHarbor (Ctrl+Alt+Shift+F4 gửi Alt+F4 sang máy chủ)",
    "• Ctrl+Alt+Shift+H : Mở bảng hướng dẫn này",
};

}  // namespace

std::string hotkey_guide_text() {
    std::string text;
    for (size_t i = 0; i < std::size(kLines); ++i) {
        if (i > 0) text += '\n';
        text += kLines[i];
    }
    return text;
}

void spawn_hotkey_cheatsheet_popup() {
    auto started = try_spawn_named_thread(std::string(kHotkeyGuideThreadName), [] {
        platform::show_information_box(std::string(kHotkeyGuideCaption), hotkey_guide_text());
    });
    if (started) started->detach();
}

}  // namespace vh::client
