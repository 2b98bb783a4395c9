#include "client/input_coalesce.hpp"

#include <algorithm>
#include <limits>

namespace vh::client {
namespace {

int32_t saturating_add(int32_t a, int32_t b) {
    const int64_t sum = int64_t(a) + int64_t(b);
    return int32_t(std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(),
                                       std::numeric_limits<int32_t>::max()));
}

int16_t saturating_add(int16_t a, int16_t b) {
    return int16_t(std::clamp<int32_t>(int32_t(a) + int32_t(b), -32768, 32767));
}

}  // namespace

std::vector<protocol::MouseKbEvent> coalesce_mouse_kb_events(
    const std::vector<protocol::MouseKbEvent>& events) {
    using namespace protocol;
    std::vector<MouseKbEvent> out;
    out.reserve(events.size());
    for (const MouseKbEvent& e : events) {
        if (!out.empty()) {
            MouseKbEvent& last = out.back();
            if (auto* abs = std::get_if<MouseMoveAbs>(&e)) {
                if (auto* prev = std::get_if<MouseMoveAbs>(&last)) {
                    *prev = *abs;
                    continue;
                }
            } else if (auto* rel = std::get_if<MouseMoveRel>(&e)) {
                if (auto* prev = std::get_if<MouseMoveRel>(&last)) {
                    prev->dx = saturating_add(prev->dx, rel->dx);
                    prev->dy = saturating_add(prev->dy, rel->dy);
                    continue;
                }
            } else if (auto* wheel = std::get_if<MouseWheel>(&e)) {
                if (auto* prev = std::get_if<MouseWheel>(&last)) {
                    prev->delta_y = saturating_add(prev->delta_y, wheel->delta_y);
                    prev->delta_x = saturating_add(prev->delta_x, wheel->delta_x);
                    continue;
                }
            }
        }
        out.push_back(e);
    }
    return out;
}

}  // namespace vh::client
