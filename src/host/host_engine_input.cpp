// A viewer's mouse and keyboard events: the rights check, the rule that local
// input wins while the host's own user is active, the held-input bookkeeping
// and the injection itself.

#include <cmath>

#include "host/host_engine.hpp"
#include "host/input_host.hpp"

namespace vh::host {
namespace {

using platform::MouseInput;
namespace mf = platform::mouse_flags;

// Local input this recent keeps guests' presses and moves out.
constexpr uint32_t kLocalInputHoldMs = 1500;
// Input within this distance of our own last injection is our own.
constexpr uint32_t kSyntheticWindowMs = 33;

bool is_press_or_move(const protocol::MouseKbEvent& event) {
    if (const auto* b = std::get_if<protocol::MouseButton>(&event)) return b->down;
    if (const auto* k = std::get_if<protocol::Key>(&event)) return k->down;
    return true;  // moves and wheel steps
}

// True when the host's own user touched mouse or keyboard in the last 1.5 s.
bool local_user_is_active(platform::InputInjector* injector) {
    if (injector == nullptr) return false;
    const auto last_input = injector->last_input_tick_ms();
    if (!last_input) return false;
    const uint32_t now = platform::tick_count_ms();
    if (now - *last_input >= kLocalInputHoldMs) return false;
    const uint32_t synthetic = input_host::last_synthetic_tick();
    const bool ours = (*last_input - synthetic) < kSyntheticWindowMs ||
                      (synthetic - *last_input) < kSyntheticWindowMs;
    return !ours;
}

int32_t to_absolute_axis(float pixel, float origin, int32_t extent) {
    const float span = static_cast<float>(std::max(extent, 3) - 1);
    const float scaled = std::round((pixel - origin) * 65535.0f / span);
    return static_cast<int32_t>(std::clamp(scaled, 0.0f, 65535.0f));
}

struct ButtonFlags {
    uint32_t down, up;
    int32_t data;
};
constexpr ButtonFlags kButtonFlags[] = {{mf::kLeftDown, mf::kLeftUp, 0},
                                        {mf::kRightDown, mf::kRightUp, 0},
                                        {mf::kMiddleDown, mf::kMiddleUp, 0},
                                        {mf::kXDown, mf::kXUp, 1},
                                        {mf::kXDown, mf::kXUp, 2}};

void send_one(const MouseInput& record) {
    const platform::InputRecord batch[] = {record};
    input_host::send_input_resilient(batch);
}

}  // namespace

void HostEngine::apply_mouse_kb_for_peer(uint64_t peer_id, const protocol::MouseKbEvent& event) {
    if (!hosting->load()) return;
    const PeerPermissions rights = permissions_for_peer(peer_id);
    const bool is_key = std::holds_alternative<protocol::Key>(event);
    if (is_key ? !rights.keyboard : !rights.mouse) return;

    const bool exclusive = config->with([](const HostConfig& c) { return c.exclusive_host_input; });
    if (exclusive && is_press_or_move(event) &&
        local_user_is_active(input_host::current_injector().get()))
        return;

    if (const auto* k = std::get_if<protocol::Key>(&event)) {
        input_host::record_key(peer_id, k->vk, k->scan, k->extended, k->down);
    } else if (const auto* b = std::get_if<protocol::MouseButton>(&event)) {
        input_host::record_button(peer_id, b->button, b->down);
    }

    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, protocol::MouseMoveAbs>) {
                if (!std::isfinite(e.x_norm) || !std::isfinite(e.y_norm)) return;
                const capture::DisplayInfo display = active_display->copy();
                const auto injector = input_host::current_injector();
                const platform::VirtualDesktop desk =
                    injector ? injector->virtual_desktop()
                             : platform::VirtualDesktop{0, 0, int32_t(display.width),
                                                        int32_t(display.height)};
                const float xn = std::clamp(e.x_norm, 0.0f, 1.0f);
                const float yn = std::clamp(e.y_norm, 0.0f, 1.0f);
                const float px =
                    float(display.left) + float(std::max<uint32_t>(display.width, 1) - 1) * xn;
                const float py =
                    float(display.top) + float(std::max<uint32_t>(display.height, 1) - 1) * yn;
                MouseInput m;
                m.dx = to_absolute_axis(px, float(desk.x), desk.width);
                m.dy = to_absolute_axis(py, float(desk.y), desk.height);
                m.flags = mf::kMove | mf::kVirtualDesk | mf::kAbsolute;
                send_one(m);
            } else if constexpr (std::is_same_v<T, protocol::MouseMoveRel>) {
                if (e.dx == 0 && e.dy == 0) return;
                send_one(MouseInput{e.dx, e.dy, 0, mf::kMove | mf::kMoveNoCoalesce});
            } else if constexpr (std::is_same_v<T, protocol::MouseButton>) {
                if (e.button > 4) return;
                const ButtonFlags& f = kButtonFlags[e.button];
                send_one(MouseInput{0, 0, f.data, e.down ? f.down : f.up});
            } else if constexpr (std::is_same_v<T, protocol::MouseWheel>) {
                if (e.delta_y != 0) send_one(MouseInput{0, 0, e.delta_y, mf::kWheel});
                if (e.delta_x != 0) send_one(MouseInput{0, 0, e.delta_x, mf::kHWheel});
            } else {
                input_host::inject_key(e.vk, e.scan, e.extended, e.down);
            }
        },
        event);
}

}  // namespace vh::host
