#pragma once
// A HID device that plays back scripted reads and records what is written to it.

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hid_hidapi.hpp"

namespace vh::gamepads::testing {

struct FakeHidScript {
    std::mutex mutex;
    // Each read takes the front item: bytes, or an empty vector for a failed read.
    std::deque<std::vector<uint8_t>> reads;
    // Past the script: fail (unplugged) or time out. Tests flip it while a reader runs.
    std::atomic<bool> fail_when_empty{true};
    std::vector<std::vector<uint8_t>> writes;
    std::vector<std::vector<uint8_t>> features;
    bool writes_fail = false;
    int opens = 0;
    int closes = 0;
};

class FakeHidDevice final : public platform::HidDevice {
  public:
    explicit FakeHidDevice(std::shared_ptr<FakeHidScript> s) : s_(std::move(s)) {}
    ~FakeHidDevice() override {
        std::lock_guard lock(s_->mutex);
        ++s_->closes;
    }
    int read(std::span<uint8_t> buffer, int) override {
        std::unique_lock lock(s_->mutex);
        if (s_->reads.empty()) {
            if (s_->fail_when_empty) return -1;
            // A quiet pad: the read times out.
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return 0;
        }
        auto r = std::move(s_->reads.front());
        s_->reads.pop_front();
        if (r.empty()) return -1;
        const size_t n = std::min(r.size(), buffer.size());
        std::copy_n(r.begin(), n, buffer.begin());
        return static_cast<int>(n);
    }
    bool write(std::span<const uint8_t> report) override {
        std::lock_guard lock(s_->mutex);
        s_->writes.emplace_back(report.begin(), report.end());
        return !s_->writes_fail;
    }
    bool get_feature_report(std::span<uint8_t> buffer) override {
        std::lock_guard lock(s_->mutex);
        s_->features.emplace_back(buffer.begin(), buffer.end());
        return true;
    }

  private:
    std::shared_ptr<FakeHidScript> s_;
};

}  // namespace vh::gamepads::testing
