#pragma once
// The web server's shared state: what every handler works on. One per server,
// shared by reference count, never replaced; each field is fixed at creation
// or a cell with its own lock or atomic.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "files/share_hub.hpp"
#include "gamepads/pad_poller.hpp"
#include "host/host_engine.hpp"
#include "media/capture_displays.hpp"
#include "util/channel_broadcast.hpp"
#include "util/locked.hpp"
#include "web/lan_hosts.hpp"
#include "web/update_services.hpp"

namespace vh::web_server {

// One message of a relay room: the sending member's index and the payload.
struct RelayMessage {
    std::size_t peer_index = 0;
    std::shared_ptr<const std::vector<uint8_t>> payload;
};
inline constexpr std::size_t kRelayRoomCapacity = 128;

// One relay room: its channel, and the bytes of the messages its members are
// still receiving (they count against the room's budget before they are whole).
struct RelayRoom {
    BroadcastSender<RelayMessage> messages{kRelayRoomCapacity};
    std::shared_ptr<std::atomic<std::size_t>> arriving =
        std::make_shared<std::atomic<std::size_t>>(0);
};
using RelayRooms = std::shared_ptr<Locked<std::unordered_map<std::string, RelayRoom>>>;

// What relay members may hold and how long they may stay silent. A member's
// message in progress counts against all three budgets as it arrives; a
// member that would pass one is cut with a close frame.
struct RelayLimits {
    std::size_t member_bytes = std::size_t{64} << 20;  // one message in progress
    std::size_t room_bytes = std::size_t{256} << 20;   // held and arriving, per room
    std::size_t process_bytes = std::size_t{1} << 30;  // every room of the process
    // A member that sends nothing (not even the answer to the server's ping)
    // for this long is closed; the server's idle limit for HTTP connections.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(30);
    // The opening handshake, and the closing one of a member that is cut.
    std::chrono::steady_clock::duration handshake_timeout = std::chrono::seconds(30);
};

// What a server of this process is for: the relay role serves the relay
// rooms and no viewer session (there is no session to join).
enum class ServerRole { full, relay };

// The display list is enumerated at most once per this age.
inline constexpr std::chrono::seconds kDisplayCacheAge{5};

struct CachedDisplays {
    std::chrono::steady_clock::time_point filled_at;
    std::vector<capture::DisplayInfo> displays;
};

// The local user's file dialog: the picked paths, empty when cancelled.
using FilePicker = std::function<std::vector<std::filesystem::path>(std::string_view title)>;

// What the state asks of the machine; tests replace the enumeration, the
// clock, the file dialog and the updater.
struct AppStateSetup {
    std::function<std::vector<capture::DisplayInfo>()> enumerate_displays;
    std::function<std::chrono::steady_clock::time_point()> clock;
    FilePicker pick_files;
    std::optional<UpdateServices> updates;
    RelayLimits relay;
    ServerRole role = ServerRole::full;
};

struct AppState {
    std::shared_ptr<host::HostEngine> engine;
    std::shared_ptr<gamepads::UniversalGamepadPoller> poller;
    LanHostList lan_hosts;
    std::shared_ptr<file_share::FileShareHub> files;
    RelayRooms relay_rooms;
    std::shared_ptr<std::atomic<std::size_t>> relay_peer_counter;
    Locked<std::optional<CachedDisplays>> display_cache;

    // Seams fixed at creation.
    std::function<std::vector<capture::DisplayInfo>()> enumerate_displays;
    std::function<std::chrono::steady_clock::time_point()> clock;
    FilePicker pick_files;
    UpdateServices updates;
    RelayLimits relay_limits;
    ServerRole role = ServerRole::full;

    // The shared folder is created (a failure is ignored) and the hub built
    // for it; relay rooms empty, relay peer counter 1, display cache empty.
    // Never fails.
    static std::shared_ptr<AppState> create(
        std::shared_ptr<host::HostEngine> engine,
        std::shared_ptr<gamepads::UniversalGamepadPoller> poller, LanHostList lan_hosts,
        AppStateSetup setup = {});

    // The display list, enumerated again only when the cached one is 5 s old
    // or more (a fill time in the future counts as age 0). The enumeration
    // runs without the lock; two callers that find the cache stale both
    // enumerate, and the later store wins. Blocking: it may talk to the X server.
    std::vector<capture::DisplayInfo> get_displays_cached();
};

}  // namespace vh::web_server
