#pragma once
// One scenario of the two-machine benchmark, built and torn down inside the
// process: a loopback host engine with its own web server, the impairment
// proxy in front of the host's UDP port, player B who joins over the
// WebSocket viewer session and upgrades its media and pad to direct UDP
// through the proxy, and in co-op player C who stays on WebSocket. It
// measures delivery (the UDP receiver), checks that the upgrade left no
// second virtual pad, checks that rumble aimed at C reaches only C, and times
// how fast the host unplugs the pads when the players leave.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "diag/bench_report.hpp"
#include "gamepads/gamepad_state.hpp"
#include "gamepads/pad_poller.hpp"
#include "host/host_records.hpp"
#include "platform/udp_socket.hpp"
#include "util/result.hpp"

namespace vh::bench_sim {

using BlockingPool = boost::asio::thread_pool::executor_type;

inline constexpr std::chrono::milliseconds kServerSettle{250};
inline constexpr std::chrono::seconds kAnswerWait{2};
inline constexpr std::chrono::milliseconds kAnswerPoll{200};
inline constexpr std::chrono::milliseconds kCoopSettle{80};
inline constexpr std::chrono::milliseconds kDrainQuiet{30};
inline constexpr std::chrono::milliseconds kRumbleWait{400};
inline constexpr std::chrono::milliseconds kRumblePoll{120};
// After the window, before the players leave: the proxy's longest hold plus this.
inline constexpr std::chrono::milliseconds kLinkDrainMargin{20};
inline constexpr std::chrono::seconds kUnplugWait{2};
inline constexpr std::chrono::milliseconds kUnplugPoll{10};

// The rumble a game in virtual slot 1 (player C's pad) is made to send.
inline constexpr uint8_t kCoopRumbleSlot = 1;
inline constexpr uint8_t kCoopRumbleLarge = 185;
inline constexpr uint8_t kCoopRumbleSmall = 120;

// Six decimal digits from the cryptographically seeded generator.
std::string draw_session_pin();

// Player B's first pad (over WebSocket) and player C's pad.
gamepads::UniversalGamepadState player_b_first_pad();
gamepads::UniversalGamepadState player_c_pad();
// The WebSocket pad message: the byte 4 and the 18-byte record.
std::vector<uint8_t> ws_pad_message(const gamepads::UniversalGamepadState& state);
// {"candidates":["<address>"],"type":"p2p_offer"}
std::string p2p_offer_text(const platform::UdpAddress& candidate);
inline constexpr std::string_view kPauseWsVideo = R"({"type":"ws_video_mode","enabled":false})";
// The peer id of a p2p_answer text: its "peer_id" when the text is a JSON
// object of "type" "p2p_answer" and the id a non-negative integer; else none.
std::optional<uint64_t> p2p_answer_peer_id(std::string_view text);

// Runs one scenario on the caller's runtime; blocking steps (the engine's
// start and stop, the UDP receiver's window, the server's end) run on `pool`.
// A failure is the scenario's message.
boost::asio::awaitable<Result<ScenarioResult>> run_one_scenario(
    BenchScenario scenario, std::shared_ptr<gamepads::UniversalGamepadPoller> poller,
    uint16_t host_udp_port, BlockingPool pool);

}  // namespace vh::bench_sim
