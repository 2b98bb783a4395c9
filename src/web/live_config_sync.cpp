#include "web/live_config_sync.hpp"

#include <algorithm>

namespace vh::web_server {

void apply_live_update(host::HostConfig& config, const protocol::LiveConfigUpdate& update) {
    if (update.bitrate_kbps)
        config.bitrate_kbps =
            std::clamp(*update.bitrate_kbps, kLiveBitrateMinKbps, kLiveBitrateMaxKbps);
    if (update.target_fps)
        config.target_fps = std::clamp(*update.target_fps, kLiveFpsMin, kLiveFpsMax);
    if (update.codec) config.prefer_h264 = *update.codec == 1;
    if (update.jpeg_444) config.jpeg_444 = *update.jpeg_444;
    if (update.display_id) config.display_id = *update.display_id;
}

void sync_host_config_from_live_update(host::HostEngine& engine,
                                       const protocol::LiveConfigUpdate& update) {
    engine.config->with([&](host::HostConfig& c) { apply_live_update(c, update); });
}

}  // namespace vh::web_server
