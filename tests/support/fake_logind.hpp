#pragma once
// A logind of the test's own on a private bus: it owns org.freedesktop.login1,
// answers Manager.Inhibit as logind does (with the write end of a pipe that
// holds the inhibitor while the caller keeps it open), and records every call,
// so a test sees an inhibitor taken and, once the caller closed its end,
// released.

#include <systemd/sd-bus.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vh::testing {

struct InhibitCall {
    std::string what, who, why, mode;
};

class FakeLogind {
  public:
    explicit FakeLogind(const std::string& bus_address);
    ~FakeLogind();
    FakeLogind(const FakeLogind&) = delete;
    FakeLogind& operator=(const FakeLogind&) = delete;

    bool owns_name() const { return owns_name_; }
    std::vector<InhibitCall> calls() const;
    // Inhibitors handed out and not yet released by their holder. The bus
    // daemon's copy of a descriptor it passed on lives until just after the
    // delivery, so a release right after a take may show a moment late.
    std::size_t held() const;

  private:
    static int on_inhibit(sd_bus_message* m, void* userdata, sd_bus_error* error);

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    bool owns_name_ = false;
    mutable std::mutex mutex_;
    std::vector<InhibitCall> calls_;
    std::vector<int> read_ends_;  // one per inhibitor, ours to close
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

}  // namespace vh::testing
