#include "media/codec_nv12_bands.hpp"

#include <emmintrin.h>

#include <algorithm>

#include "util/thread.hpp"

namespace vh::codec {

Nv12BandWorkers::Nv12BandWorkers(unsigned helpers) : helpers_asked_(helpers) {
    threads_.reserve(helpers);
    for (unsigned i = 0; i < helpers; ++i) {
        const unsigned participant = i + 1;
        auto made = try_spawn_named_thread("vellharbor-nv12-band",
                                           [this, participant] { helper_loop(participant); });
        if (!made) break;
        threads_.push_back(std::move(*made));
    }
}

Nv12BandWorkers::~Nv12BandWorkers() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void Nv12BandWorkers::take_chunks(unsigned participant) {
    for (;;) {
        const size_t first = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (first >= items_) return;
        fn_(context_, first, std::min(first + chunk_, items_), participant);
    }
}

void Nv12BandWorkers::helper_loop(unsigned participant) {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            seen = generation_;
            // A helper that wakes after the run closed has nothing left to do and
            // must not touch the run's values, which the caller may already reuse.
            if (!open_) continue;
            active_.fetch_add(1, std::memory_order_relaxed);
        }
        take_chunks(participant);
        active_.fetch_sub(1, std::memory_order_release);
    }
}

void Nv12BandWorkers::run(size_t items, size_t chunk, ChunkFn fn, void* context) {
    if (threads_.empty() || items <= chunk) {
        if (items > 0) fn(context, 0, items, 0);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        items_ = items;
        chunk_ = chunk;
        fn_ = fn;
        context_ = context;
        next_.store(0, std::memory_order_relaxed);
        open_ = true;
        ++generation_;
    }
    wake_.notify_all();
    take_chunks(0);
    {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    // Every chunk is taken; the helpers still in the run are finishing their last one,
    // which takes microseconds, so spinning beats a sleep and its wake-up.
    for (unsigned spins = 0; active_.load(std::memory_order_acquire) != 0; ++spins) {
        if (spins < 4096)
            _mm_pause();
        else
            std::this_thread::yield();
    }
}

unsigned nv12_helper_threads(unsigned cores) {
    // A third of the machine, at most five: the work is the same however it is
    // shared, and past about six threads a conversion gains nothing more from memory.
    // Below four cores a helper would only take turns with the caller.
    return cores < 4 ? 0 : std::min(cores / 3, 5u);
}

}  // namespace vh::codec
