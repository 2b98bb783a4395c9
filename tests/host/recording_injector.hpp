#pragma once
// An input layer that records each batch instead of injecting it, for tests
// that check which records the engine emits.

#include <mutex>
#include <optional>
#include <vector>

#include "platform/input_xtest.hpp"

namespace vh::testing {

class RecordingInjector final : public platform::InputInjector {
  public:
    uint32_t send(std::span<const platform::InputRecord> records) override {
        std::lock_guard lock(mutex_);
        batches_.emplace_back(records.begin(), records.end());
        return static_cast<uint32_t>(records.size());
    }
    platform::VirtualDesktop virtual_desktop() override { return desktop; }
    std::optional<uint32_t> last_input_tick_ms() override {
        std::lock_guard lock(mutex_);
        return last_input_;
    }

    void set_last_input(std::optional<uint32_t> tick) {
        std::lock_guard lock(mutex_);
        last_input_ = tick;
    }
    std::vector<std::vector<platform::InputRecord>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(batches_, {});
    }

    platform::VirtualDesktop desktop{0, 0, 1920, 1080};

  private:
    std::mutex mutex_;
    std::vector<std::vector<platform::InputRecord>> batches_;
    std::optional<uint32_t> last_input_;
};

}  // namespace vh::testing
