#pragma once
// A viewer's network thread without a window, on loopback stand-ins.

#include <memory>
#include <thread>

#include "client/net_thread.hpp"
#include "client/ws_transport.hpp"
#include "media/codec_jpeg.hpp"
#include "media/codec_test_pictures.hpp"
#include "protocol/video_frame.hpp"

namespace vh::testing {

inline client::TransportDeps loopback_deps() {
    client::TransportDeps deps = client::default_transport_deps();
    deps.local_addresses = [] { return host::LocalIpv4Lists{{"192.0.2.10"}, {}}; };
    deps.stun_servers = [] { return std::vector<HostPort>{}; };
    return deps;
}

// Runs `body(ctx)` on a thread of its own with a fresh shared state; the
// destructor sets stop and joins.
class RunningViewer {
  public:
    template <class Body>
    RunningViewer(client::TransportDeps deps, Body body) {
        auto [shared, channels] = client::make_viewer_shared();
        shared_ = shared;
        client::TransportContext ctx{shared,
                                     nullptr,
                                     std::make_unique<client::AudioPlayback>(),
                                     std::make_shared<std::atomic<bool>>(false),
                                     std::move(channels),
                                     std::move(deps)};
        thread_ =
            std::thread([ctx = std::move(ctx), body = std::move(body), done = finished_]() mutable {
                body(ctx);
                done->store(true);
            });
    }
    ~RunningViewer() { stop(); }

    client::ViewerShared& shared() { return *shared_; }
    const std::shared_ptr<client::ViewerShared>& shared_ptr() { return shared_; }
    void stop() {
        if (!thread_.joinable()) return;
        shared_->stop = true;
        thread_.join();
    }
    // True once the body returned by itself.
    bool finished() const { return finished_->load(); }

  private:
    std::shared_ptr<client::ViewerShared> shared_;
    std::shared_ptr<std::atomic<bool>> finished_ = std::make_shared<std::atomic<bool>>(false);
    std::thread thread_;
};

inline protocol::EncodedVideoFrame jpeg_video_frame(uint32_t frame_id, uint64_t timestamp_us,
                                                    uint32_t w = 64, uint32_t h = 48) {
    auto encoder = codec::TurboJpegEncoder::configured(w, h, false, 8000);
    const auto px = codec::testing::moving_pattern(w, h, frame_id);
    auto out = encoder.encode_bgra(px, w, h);
    protocol::EncodedVideoFrame f;
    if (out) f.data = std::move(out->data);
    f.width = uint16_t(w);
    f.height = uint16_t(h);
    f.frame_id = frame_id;
    f.timestamp_us = timestamp_us;
    f.is_keyframe = true;
    f.codec = protocol::kCodecJpeg;
    return f;
}

}  // namespace vh::testing
