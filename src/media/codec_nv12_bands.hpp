#pragma once
// A few helper threads that convert bands of rows of one picture beside the thread
// that asked for the conversion. A 1080p conversion is bound by memory more than by
// arithmetic, and one core leaves most of the machine's bandwidth unused while the
// whole frame waits for it.
//
// The picture is cut into chunks of rows that the caller and the helpers take in
// turn from one counter, so a helper that wakes late only takes fewer chunks: the
// caller never waits for a helper that has not started, only for the chunks that
// are already being worked on. Which thread converts a chunk changes nothing in the
// output.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vh::codec {

struct Nv12BandWorkers {
    // One call converts chunk [first, end) of the items; `participant` is 0 for the
    // caller and 1..helpers for the helper threads, so each can keep its own scratch.
    using ChunkFn = void (*)(void* context, size_t first, size_t end, unsigned participant);

    // Starts up to `helpers` threads; fewer when the system refuses one (the caller
    // then converts more of each picture itself).
    explicit Nv12BandWorkers(unsigned helpers);
    ~Nv12BandWorkers();
    Nv12BandWorkers(const Nv12BandWorkers&) = delete;
    Nv12BandWorkers& operator=(const Nv12BandWorkers&) = delete;

    // Threads that may call the chunk function at once, the caller included.
    unsigned participants() const { return unsigned(threads_.size()) + 1; }
    // The helpers asked for at construction (participants() - 1 may be fewer).
    unsigned helpers_asked() const { return helpers_asked_; }

    // Calls fn for consecutive chunks of `chunk` items covering [0, items) and
    // returns when every chunk is done. One run at a time: the conversion that owns
    // this value is used by one thread.
    void run(size_t items, size_t chunk, ChunkFn fn, void* context);

  private:
    void helper_loop(unsigned participant);
    // Takes chunks of the open run until none is left.
    void take_chunks(unsigned participant);

    std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t generation_ = 0;  // bumped for each run, under mutex_
    bool open_ = false;        // helpers may still join the current run
    bool stop_ = false;
    std::atomic<unsigned> active_{0};  // helpers that joined the current run and are in it
    std::atomic<size_t> next_{0};      // first item of the next chunk to be taken
    size_t items_ = 0;
    size_t chunk_ = 1;
    ChunkFn fn_ = nullptr;
    void* context_ = nullptr;
    unsigned helpers_asked_ = 0;
    std::vector<std::thread> threads_;
};

// Helper threads a conversion uses on a machine with `cores` logical processors.
unsigned nv12_helper_threads(unsigned cores);

}  // namespace vh::codec
