#pragma once
// Waiting for something another thread or process does: polls `condition`
// every few milliseconds until it holds or `limit` has passed.

#include <chrono>
#include <thread>

namespace vh::testing {

template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

}  // namespace vh::testing
