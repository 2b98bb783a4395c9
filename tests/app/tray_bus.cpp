#include "tray_bus.hpp"

#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vh::testing {
namespace {

constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

}  // namespace

int TestWatcher::on_register(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TestWatcher*>(userdata);
    const char* service = nullptr;
    const int r = sd_bus_message_read(m, "s", &service);
    if (r < 0) return r;
    {
        std::lock_guard lock(self->mutex_);
        self->registered_.emplace_back(service);
    }
    return sd_bus_reply_method_return(m, "");
}

int TestWatcher::on_property(sd_bus*, const char*, const char*, const char* property,
                             sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<TestWatcher*>(userdata);
    const std::string_view name = property;
    if (name == "IsStatusNotifierHostRegistered") return sd_bus_message_append(reply, "b", 1);
    if (name == "ProtocolVersion") return sd_bus_message_append(reply, "i", 0);
    std::lock_guard lock(self->mutex_);
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const auto& s : self->registered_)
        if (r >= 0) r = sd_bus_message_append_basic(reply, 's', s.c_str());
    if (r >= 0) r = sd_bus_message_close_container(reply);
    return r;
}

TestWatcher::TestWatcher(const std::string& address) {
    bus_ = open_bus(address);
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", TestWatcher::on_register,
                      SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_PROPERTY("RegisteredStatusNotifierItems", "as", TestWatcher::on_property, 0, 0),
        SD_BUS_PROPERTY("IsStatusNotifierHostRegistered", "b", TestWatcher::on_property, 0, 0),
        SD_BUS_PROPERTY("ProtocolVersion", "i", TestWatcher::on_property, 0, 0),
        SD_BUS_VTABLE_END,
    };
    sd_bus_add_object_vtable(bus_, &slot_, "/StatusNotifierWatcher", kWatcher, vtable, this);
    owns_name_ = sd_bus_request_name(bus_, kWatcher, 0) >= 0;
    loop_ = std::thread([this] {
        while (!stop_) {
            const int r = sd_bus_process(bus_, nullptr);
            if (r < 0) break;
            if (r == 0) sd_bus_wait(bus_, 20'000);
        }
    });
}

TestWatcher::~TestWatcher() {
    stop_ = true;
    loop_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

std::vector<std::string> TestWatcher::registered() const {
    std::lock_guard lock(mutex_);
    return registered_;
}

bool TrayHostCalls::name_has_owner(const std::string& name) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int owned = 0;
    int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                               name.c_str());
    if (r >= 0) r = sd_bus_message_read(reply, "b", &owned);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return r >= 0 && owned;
}

std::optional<std::string> TrayHostCalls::string_property(const std::string& service,
                                                          const char* path, const char* interface,
                                                          const char* property) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* value = nullptr;
    const int r = sd_bus_get_property_string(bus_, service.c_str(), path, interface, property,
                                             &error, &value);
    sd_bus_error_free(&error);
    if (r < 0) return std::nullopt;
    std::string out = value;
    std::free(value);
    return out;
}

std::optional<std::string> TrayHostCalls::tooltip_title(const std::string& service) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_get_property(bus_, service.c_str(), "/StatusNotifierItem",
                                "org.kde.StatusNotifierItem", "ToolTip", &error, &reply,
                                "(sa(iiay)ss)");
    const char* icon = nullptr;
    const char* title = nullptr;
    const char* text = nullptr;
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "sa(iiay)ss");
    if (r >= 0) r = sd_bus_message_read(reply, "s", &icon);
    if (r >= 0) r = sd_bus_message_skip(reply, "a(iiay)");
    if (r >= 0) r = sd_bus_message_read(reply, "ss", &title, &text);
    std::optional<std::string> out;
    if (r >= 0) out = title;
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return out;
}

namespace {

int read_props(sd_bus_message* m, std::map<std::string, std::string>& props) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    while (r > 0) {
        r = sd_bus_message_enter_container(m, 'e', "sv");
        if (r <= 0) break;
        const char* key = nullptr;
        r = sd_bus_message_read(m, "s", &key);
        char type = 0;
        const char* contents = nullptr;
        if (r >= 0) r = sd_bus_message_peek_type(m, &type, &contents);
        if (r >= 0) r = sd_bus_message_enter_container(m, 'v', contents);
        if (r >= 0) {
            if (std::string_view(contents) == "s") {
                const char* s = nullptr;
                r = sd_bus_message_read(m, "s", &s);
                if (r >= 0) props[key] = s;
            } else if (std::string_view(contents) == "b") {
                int b = 0;
                r = sd_bus_message_read(m, "b", &b);
                if (r >= 0) props[key] = b ? "true" : "false";
            } else if (std::string_view(contents) == "i") {
                int32_t i = 0;
                r = sd_bus_message_read(m, "i", &i);
                if (r >= 0) props[key] = std::to_string(i);
            } else {
                r = sd_bus_message_skip(m, contents);
                if (r >= 0) props.insert_or_assign(key, std::string("(") + contents + ")");
            }
        }
        if (r >= 0) r = sd_bus_message_exit_container(m);  // v
        if (r >= 0) r = sd_bus_message_exit_container(m);  // e
    }
    if (r >= 0) r = sd_bus_message_exit_container(m);
    return r;
}

}  // namespace

std::optional<std::vector<MenuRow>> TrayHostCalls::menu(const std::string& service) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu",
                               "GetLayout", &error, &reply, "iias", 0, -1, 0);
    uint32_t revision = 0;
    int32_t root = -1;
    std::map<std::string, std::string> root_props;
    std::vector<MenuRow> rows;
    if (r >= 0) r = sd_bus_message_read(reply, "u", &revision);
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    if (r >= 0) r = sd_bus_message_read(reply, "i", &root);
    if (r >= 0) r = read_props(reply, root_props);
    if (r >= 0) r = sd_bus_message_enter_container(reply, 'a', "v");
    while (r > 0) {
        r = sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)");
        if (r <= 0) break;
        MenuRow row;
        r = sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
        if (r >= 0) r = sd_bus_message_read(reply, "i", &row.id);
        if (r >= 0) r = read_props(reply, row.props);
        if (r >= 0) r = sd_bus_message_skip(reply, "av");
        if (r >= 0) r = sd_bus_message_exit_container(reply);
        if (r >= 0) r = sd_bus_message_exit_container(reply);
        if (r >= 0) rows.push_back(std::move(row));
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0 || root != 0 || root_props["children-display"] != "submenu") return std::nullopt;
    return rows;
}

bool TrayHostCalls::click(const std::string& service, int32_t id) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus_, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                           &error, nullptr, "isvu", id, "clicked", "i", 0, uint32_t{0});
    sd_bus_error_free(&error);
    return r >= 0;
}

bool TrayHostCalls::activate(const std::string& service) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus_, service.c_str(), "/StatusNotifierItem",
                           "org.kde.StatusNotifierItem", "Activate", &error, nullptr, "ii", 0, 0);
    sd_bus_error_free(&error);
    return r >= 0;
}

}  // namespace vh::testing
