#pragma once
// What the tray tests stand in for, since no machine here has a desktop with
// a tray: a private session bus (support/private_bus.hpp), a StatusNotifierWatcher of our own on it
// that records who registers, and the calls a tray host makes on an item (read its menu, click a
// row, activate it). The tests reach past the platform layer on purpose.

#include <systemd/sd-bus.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/private_bus.hpp"

namespace vh::testing {

class TestWatcher {
  public:
    explicit TestWatcher(const std::string& address);
    ~TestWatcher();
    bool owns_name() const { return owns_name_; }
    // The service names registered so far, in order.
    std::vector<std::string> registered() const;

  private:
    static int on_register(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int on_property(sd_bus*, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error*);

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    bool owns_name_ = false;
    mutable std::mutex mutex_;
    std::vector<std::string> registered_;
    std::atomic<bool> stop_{false};
    std::thread loop_;
};

struct MenuRow {
    int32_t id = 0;
    std::map<std::string, std::string> props;  // values as text: true/false, numbers
};

// The calls a tray host makes on an item.
class TrayHostCalls {
  public:
    explicit TrayHostCalls(const std::string& address) : bus_(open_bus(address)) {}
    ~TrayHostCalls() { sd_bus_flush_close_unref(bus_); }

    bool name_has_owner(const std::string& name);
    std::optional<std::string> string_property(const std::string& service, const char* path,
                                               const char* interface, const char* property);
    // The ToolTip's title.
    std::optional<std::string> tooltip_title(const std::string& service);
    // The menu's rows under the root, or none when the call fails.
    std::optional<std::vector<MenuRow>> menu(const std::string& service);
    bool click(const std::string& service, int32_t id);
    bool activate(const std::string& service);

  private:
    sd_bus* bus_;
};

}  // namespace vh::testing
