#pragma once
// Mirroring a live settings change into the stored hosting configuration, so
// the status page shows what the stream now runs with. Shared by the
// live_config route and the viewer session's "live_config" message.

#include "host/host_engine.hpp"
#include "protocol/live_config.hpp"

namespace vh::web_server {

// The web bitrate control's range, and the frame-rate range.
inline constexpr uint32_t kLiveBitrateMinKbps = 2000;
inline constexpr uint32_t kLiveBitrateMaxKbps = 100000;
inline constexpr uint32_t kLiveFpsMin = 15;
inline constexpr uint32_t kLiveFpsMax = 144;

// Each present field into `config`: bitrate and frame rate clamped to their
// ranges, codec 1 turns H.264 on and any other codec off, jpeg_444 and
// display_id as given (display_id unchecked). target_emulation and
// request_keyframe change nothing stored.
void apply_live_update(host::HostConfig& config, const protocol::LiveConfigUpdate& update);

// apply_live_update under the engine's configuration lock. Only the stored
// configuration changes: the update itself goes to the video thread
// unclamped, through HostEngine::apply_live_config.
void sync_host_config_from_live_update(host::HostEngine& engine,
                                       const protocol::LiveConfigUpdate& update);

}  // namespace vh::web_server
