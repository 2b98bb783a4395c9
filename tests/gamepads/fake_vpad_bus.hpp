/*
 * Replaces the system's pad bus so that a test can watch a pool and feed it rumble. FakeBus
 * creates pads that share one FakeBusLog with it, and that log's mutex guards both the records and
 * the pads' own rumble queues and cancel flags. One condition variable serves all pads:
 * game_rumbles and cancel_rumble_wait signal it, and wait_rumble sleeps on it.
 */
#pragma once
// A virtual-pad bus in memory: it logs what the pool does to its pads and lets
// a test play a game's rumble requests into them.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/vpad_uinput.hpp"

namespace vh::virtual_pads::testing {

struct FakeBusLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;  // "plug x360 #1", "ready #1", "report #1", "unplug #1"
    std::vector<std::vector<uint8_t>> reports;
    std::vector<bool> force_feedback;
    // An empty text means success. A text stays in force until the test clears it, and the failing
    // call is still logged.
    std::string fail_plug, fail_ready, fail_report;  // error texts to return
    uint32_t next_serial = 1;
    // Lets a test hold back until a listener has entered wait_rumble.
    int listeners_waiting = 0;
    int cancels = 0;

    // Empties events only; the other records and the counters stay. It locks the mutex itself, so
    // the caller must not hold it.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
};

class FakePad final : public platform::VirtualPad {
  public:
    FakePad(std::shared_ptr<FakeBusLog> log, uint32_t serial)
        : log_(std::move(log)), serial_(serial) {}
    uint32_t serial() const override { return serial_; }
    Status wait_ready() override {
        std::lock_guard lock(log_->mutex);
        log_->events.push_back("ready #" + std::to_string(serial_));
        if (!log_->fail_ready.empty()) return fail(log_->fail_ready);
        return ok();
    }
    Status send_report(std::span<const uint8_t> report) override {
        std::lock_guard lock(log_->mutex);
        log_->events.push_back("report #" + std::to_string(serial_));
        log_->reports.emplace_back(report.begin(), report.end());
        if (!log_->fail_report.empty()) return fail(log_->fail_report);
        return ok();
    }
    void unplug() override {
        std::lock_guard lock(log_->mutex);
        log_->events.push_back("unplug #" + std::to_string(serial_));
    }
    // The predicate is tested before sleeping, so a rumble queued earlier returns at once.
    // cancelled_ is never reset and is checked before the queue, so a cancel wins over queued
    // rumbles and ends later waits too.
    platform::RumbleWait wait_rumble(platform::VirtualPadRumble& out,
                                     std::chrono::milliseconds timeout) override {
        std::unique_lock lock(log_->mutex);
        ++log_->listeners_waiting;
        log_->changed.notify_all();
        const bool woke =
            log_->changed.wait_for(lock, timeout, [&] { return cancelled_ || !rumble_.empty(); });
        --log_->listeners_waiting;
        if (cancelled_) return platform::RumbleWait::cancelled;
        if (!woke) return platform::RumbleWait::timeout;
        out = rumble_.front();
        rumble_.pop_front();
        return platform::RumbleWait::rumble;
    }
    void cancel_rumble_wait() override {
        std::lock_guard lock(log_->mutex);
        cancelled_ = true;
        ++log_->cancels;
        // With notify_one the signal could reach another pad's listener, which would go back to
        // sleep and leave this one waiting.
        log_->changed.notify_all();
    }
    // What a game does: set the motors.
    void game_rumbles(uint8_t large, uint8_t small) {
        std::lock_guard lock(log_->mutex);
        rumble_.push_back({large, small});
        log_->changed.notify_all();
    }

  private:
    std::shared_ptr<FakeBusLog> log_;
    uint32_t serial_;
    bool cancelled_ = false;
    std::deque<platform::VirtualPadRumble> rumble_;
};

class FakeBus final : public platform::VirtualPadBus {
  public:
    explicit FakeBus(std::shared_ptr<FakeBusLog> log) : log_(std::move(log)) {}
    Result<std::shared_ptr<platform::VirtualPad>> plug(platform::VirtualPadType type, uint16_t vid,
                                                       uint16_t pid, bool force_feedback) override {
        std::lock_guard lock(log_->mutex);
        // The serial is used up even when the plug fails: after one failure the first pad is #2.
        const uint32_t serial = log_->next_serial++;
        char ids[16];
        std::snprintf(ids, sizeof ids, "%04x:%04x", vid, pid);
        // Vid 0x12, pid 0xab and serial 1 give "plug x360 0012:00ab #1".
        log_->events.push_back(std::string("plug ") +
                               (type == platform::VirtualPadType::xbox360 ? "x360 " : "ds4 ") +
                               ids + " #" + std::to_string(serial));
        log_->force_feedback.push_back(force_feedback);
        if (!log_->fail_plug.empty()) return fail(log_->fail_plug);
        auto pad = std::make_shared<FakePad>(log_, serial);
        pads.push_back(pad);
        return std::shared_ptr<platform::VirtualPad>(pad);
    }
    // The concrete type lets a test call game_rumbles, and the pointer keeps a pad alive after the
    // pool lets go of it.
    std::vector<std::shared_ptr<FakePad>> pads;

  private:
    std::shared_ptr<FakeBusLog> log_;
};

}  // namespace vh::virtual_pads::testing
