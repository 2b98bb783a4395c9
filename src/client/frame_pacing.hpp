#pragma once
// The hand-off of decoded pictures from the decode thread to the window
// thread: at most three pictures wait, the window takes either the newest
// (lowest latency) or the oldest (one per refresh, smooth), and pixel buffers
// go round through a small pool so that steady decoding allocates nothing.
//
// No lock of its own: the owner (ViewerShared) keeps it behind one mutex, and
// every member runs with that mutex held.

#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

namespace vh::client {

struct Nv12Pixels {
    std::vector<uint8_t> data;  // `height` luma rows of `width` bytes, then chroma rows
    uint32_t visible_width = 0;
    uint32_t visible_height = 0;
    // The decode thread sharpened the luma plane (on a software OpenGL).
    bool luma_sharpened = false;
};

struct BgraPixels {
    std::vector<uint8_t> data;  // width x height x 4, rows without gaps
};

struct DecodedFrame {
    std::variant<Nv12Pixels, BgraPixels> pixels;
    uint32_t width = 0;         // NV12: decoded width, the stride of both planes
    uint32_t height = 0;        // NV12: decoded luma rows
    uint64_t timestamp_us = 0;  // the host's frame time, for latency figures
};

struct PacingPop {
    std::optional<DecodedFrame> frame;
    uint64_t remaining = 0;
};

class FramePacingQueue {
  public:
    static constexpr size_t kMaxQueued = 3;
    static constexpr size_t kMaxPooled = 4;
    static constexpr size_t kMaxPooledCapacity = 32u << 20;

    void push_frame(DecodedFrame frame);
    PacingPop pop_next_for_present(bool smooth);
    void recycle_frame(DecodedFrame frame);

    // The last pooled buffer (emptied), or a new one; at least `capacity` bytes reserved.
    std::vector<uint8_t> take_buffer(size_t capacity);
    // The last pooled buffer, or a new one, holding exactly `size` bytes: what a
    // pooled buffer held stays in them (only bytes beyond its old size are
    // zeroed), for a decoder that writes every byte. A picture of the same size
    // as the last one then costs no pass over its buffer before it is written.
    std::vector<uint8_t> take_sized_buffer(size_t size);
    void recycle_buffer(std::vector<uint8_t> buffer);

    size_t queued() const { return frames_.size(); }
    size_t pooled() const { return pool_.size(); }
    uint64_t dropped() const { return dropped_; }
    void set_dropped_for_test(uint64_t value) { dropped_ = value; }

  private:
    void drop_oldest();

    std::deque<DecodedFrame> frames_;
    std::vector<std::vector<uint8_t>> pool_;
    uint64_t dropped_ = 0;
};

}  // namespace vh::client
