#include "client/frame_pacing.hpp"

#include <limits>

namespace vh::client {
namespace {

std::vector<uint8_t>& buffer_of(DecodedFrame& frame) {
    return std::visit([](auto& p) -> std::vector<uint8_t>& { return p.data; }, frame.pixels);
}

}  // namespace

void FramePacingQueue::recycle_buffer(std::vector<uint8_t> buffer) {
    // One oversized picture (a stream switched very large and back) must not
    // pin its memory in the pool.
    if (pool_.size() < kMaxPooled && buffer.capacity() <= kMaxPooledCapacity)
        pool_.push_back(std::move(buffer));
}

void FramePacingQueue::recycle_frame(DecodedFrame frame) {
    recycle_buffer(std::move(buffer_of(frame)));
}

void FramePacingQueue::drop_oldest() {
    recycle_frame(std::move(frames_.front()));
    frames_.pop_front();
    if (dropped_ != std::numeric_limits<uint64_t>::max()) ++dropped_;
}

void FramePacingQueue::push_frame(DecodedFrame frame) {
    while (frames_.size() >= kMaxQueued) drop_oldest();
    frames_.push_back(std::move(frame));
}

PacingPop FramePacingQueue::pop_next_for_present(bool smooth) {
    // Smooth: a backlog of two or more is cut back to one, then the oldest goes.
    // Newest: everything but the latest picture is dropped.
    const size_t keep_at_most = smooth ? 2 : 1;
    while (frames_.size() > keep_at_most) drop_oldest();
    PacingPop out;
    if (frames_.empty()) return out;
    out.frame = std::move(frames_.front());
    frames_.pop_front();
    out.remaining = frames_.size();
    return out;
}

std::vector<uint8_t> FramePacingQueue::take_sized_buffer(size_t size) {
    std::vector<uint8_t> buffer;
    if (!pool_.empty()) {
        buffer = std::move(pool_.back());
        pool_.pop_back();
    }
    buffer.resize(size);
    return buffer;
}

std::vector<uint8_t> FramePacingQueue::take_buffer(size_t capacity) {
    std::vector<uint8_t> buffer;
    if (!pool_.empty()) {
        buffer = std::move(pool_.back());
        pool_.pop_back();
        buffer.clear();
    }
    if (buffer.capacity() < capacity) buffer.reserve(capacity);
    return buffer;
}

}  // namespace vh::client
