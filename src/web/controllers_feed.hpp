#pragma once
// The controller feed on /ws/controllers: the controller panel's status about
// 60 times a second, and the panel's commands as messages.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "gamepads/pad_profile.hpp"
#include "web/app_state.hpp"
#include "web/http_types.hpp"
#include "web/route_table.hpp"

namespace vh::web_server {

inline constexpr std::chrono::milliseconds kFeedTickPeriod{16};
// A tick taken later than this after it fell due counts as missed.
inline constexpr std::chrono::milliseconds kFeedTickLateness{5};
// The WebSocket layer's default message limit.
inline constexpr std::size_t kFeedMessageLimit = 64 * 1024 * 1024;

// The feed's tick timer on the caller's clock: first tick due at once, then
// every 16 ms. A tick taken more than 5 ms late puts the next one on the
// 16 ms grid after the present moment instead of 16 ms after the missed one,
// so a stalled feed sends one tick at once and then resumes on the grid,
// never a burst of stale ones.
struct TickGrid {
    using Clock = std::chrono::steady_clock;
    Clock::time_point due;

    explicit TickGrid(Clock::time_point first_due) : due(first_due) {}
    bool is_due(Clock::time_point now) const { return now >= due; }
    // The due tick is taken at `now`; sets the next due time.
    void take(Clock::time_point now);
};

// The panel's commands, with their values clamped as the feed takes them.
struct FeedRumble {
    uint8_t slot = 0;  // at most 3
    uint8_t large = 190;
    uint8_t small = 150;
    uint64_t duration_ms = 320;  // the pulse clamps it to 50..1500
    bool operator==(const FeedRumble&) const = default;
};
struct FeedProfile {
    gamepads::ControllerRemapProfile profile;
    bool operator==(const FeedProfile&) const = default;
};
struct FeedEmulation {
    uint8_t slot = 0;  // at most 3
    uint8_t emulation = 0;
    bool operator==(const FeedEmulation&) const = default;
};
struct FeedResetClaims {
    bool operator==(const FeedResetClaims&) const = default;
};
struct FeedUnplugHostPads {
    bool operator==(const FeedUnplugHostPads&) const = default;
};
using FeedCommand =
    std::variant<FeedRumble, FeedProfile, FeedEmulation, FeedResetClaims, FeedUnplugHostPads>;

// One text message as a command; nothing for what is not JSON, not an object,
// has no string "type", names no command (exact case) or is a "profile"
// without a readable profile. A number counts only when written as a plain
// non-negative integer (no sign, fraction or exponent); anything else takes
// the default. Of "large"/"large_motor", "small"/"small_motor" and
// "ms"/"duration_ms" the short key wins whenever it is present.
std::optional<FeedCommand> read_feed_command(std::string_view text);

// Carries the command out; blocking (the profile file, the virtual pads).
void run_feed_command(AppState& state, const FeedCommand& command);

// Unix milliseconds (whole seconds times 1000 plus whole milliseconds); 0
// before 1970.
uint64_t unix_millis(std::chrono::system_clock::time_point at);

// One tick: the controller panel's status with "ts_ms" and "type":
// "controllers_tick", keys in byte order at every depth.
nlohmann::json controllers_tick(AppState& state, bool hidhide_available, uint64_t ts_ms);

// The session on an upgraded connection, until the page closes it, the
// connection fails or a tick cannot be sent.
asio::awaitable<void> handle_ws_controllers(WebSocket& ws, std::shared_ptr<AppState> state,
                                            Request& request);

// GET /ws/controllers: administrator only, tested once at the handshake
// (Origin included: WebSockets have no cross-origin rule of their own).
Route ws_controllers_route(std::shared_ptr<AppState> state);

}  // namespace vh::web_server
