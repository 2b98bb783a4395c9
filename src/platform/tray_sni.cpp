#include "platform/tray_sni.hpp"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vh::platform {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr uint64_t kRegisterTimeoutUs = 5'000'000;

std::string errno_text(int negative_errno) {
    return std::strerror(-negative_errno);
}

// sd-bus calls these from C: an exception must end in a D-Bus error reply,
// never unwind through the library.
template <class F>
int guarded(sd_bus_error* error, F&& body) {
    try {
        return body();
    } catch (const std::exception& e) {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, e.what());
    } catch (...) {
        return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "unknown failure");
    }
}

}  // namespace

struct StatusNotifierTrayState {
    TrayItemSetup setup;
    sd_bus* bus = nullptr;
    sd_bus_slot* item_slot = nullptr;
    sd_bus_slot* menu_slot = nullptr;
    sd_bus_slot* watcher_slot = nullptr;
    std::string service_name;
    uint32_t revision = 1;
    std::vector<TrayMenuEntry> served;  // the rows of `revision`
    bool quit = false;
    bool removed = false;

    ~StatusNotifierTrayState() {
        sd_bus_slot_unref(watcher_slot);
        sd_bus_slot_unref(menu_slot);
        sd_bus_slot_unref(item_slot);
        if (bus != nullptr) sd_bus_flush_close_unref(bus);
    }

    // The current rows; a change since the last served layout starts a new
    // revision. True when it changed.
    bool refresh_rows() {
        std::vector<TrayMenuEntry> rows = setup.menu ? setup.menu() : std::vector<TrayMenuEntry>{};
        if (rows == served) return false;
        served = std::move(rows);
        ++revision;
        return true;
    }

    void announce_layout() {
        if (!removed)
            (void)sd_bus_emit_signal(bus, kMenuPath, kMenuInterface, "LayoutUpdated", "ui", revision,
                                     int32_t{0});
    }

    const TrayMenuEntry* row(int32_t id) const {
        for (const auto& r : served)
            if (r.id == id) return &r;
        return nullptr;
    }

    int register_with_watcher(sd_bus_error* error) {
        return sd_bus_call_method(bus, kWatcherName, kWatcherPath, kWatcherName,
                                  "RegisterStatusNotifierItem", error, nullptr, "s",
                                  service_name.c_str());
    }
};

namespace {

StatusNotifierTrayState& state_of(void* userdata) {
    return *static_cast<StatusNotifierTrayState*>(userdata);
}

// ---- org.kde.StatusNotifierItem ----

int get_string(sd_bus_message* reply, const std::string& value) {
    return sd_bus_message_append_basic(reply, 's', value.c_str());
}

int item_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        const auto& s = state_of(userdata);
        const std::string_view name = property;
        if (name == "Category") return get_string(reply, "ApplicationStatus");
        if (name == "Id") return get_string(reply, s.setup.id);
        if (name == "Title") return get_string(reply, s.setup.title);
        if (name == "Status") return get_string(reply, "Active");
        if (name == "IconName") return get_string(reply, s.setup.icon_name);
        if (name == "OverlayIconName" || name == "AttentionIconName" ||
            name == "AttentionMovieName" || name == "IconThemePath")
            return get_string(reply, "");
        if (name == "WindowId") return sd_bus_message_append(reply, "i", int32_t{0});
        if (name == "ItemIsMenu") return sd_bus_message_append(reply, "b", 0);
        if (name == "Menu") return sd_bus_message_append(reply, "o", kMenuPath);
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, property);
    });
}

int append_pixmaps(sd_bus_message* m, const std::vector<TrayPixmap>* pixmaps) {
    int r = sd_bus_message_open_container(m, 'a', "(iiay)");
    if (pixmaps != nullptr) {
        for (const auto& p : *pixmaps) {
            if (r < 0) return r;
            r = sd_bus_message_open_container(m, 'r', "iiay");
            if (r >= 0) r = sd_bus_message_append(m, "ii", p.width, p.height);
            if (r >= 0) r = sd_bus_message_append_array(m, 'y', p.argb.data(), p.argb.size());
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int pixmap_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                    void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        const bool ours = std::string_view(property) == "IconPixmap";
        return append_pixmaps(reply, ours ? &state_of(userdata).setup.icon : nullptr);
    });
}

int tooltip_property(sd_bus*, const char*, const char*, const char*, sd_bus_message* reply,
                     void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        const auto& s = state_of(userdata);
        int r = sd_bus_message_open_container(reply, 'r', "sa(iiay)ss");
        if (r >= 0) r = get_string(reply, s.setup.icon_name);
        if (r >= 0) r = append_pixmaps(reply, &s.setup.icon);
        if (r >= 0) r = sd_bus_message_append(reply, "ss", s.setup.tooltip.c_str(), "");
        if (r >= 0) r = sd_bus_message_close_container(reply);
        return r;
    });
}

int item_activate(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        const int r = sd_bus_reply_method_return(m, "");
        if (s.setup.on_activate) s.setup.on_activate();
        return r;
    });
}

int item_ignored(sd_bus_message* m, void*, sd_bus_error*) {
    return sd_bus_reply_method_return(m, "");
}

const sd_bus_vtable kItemVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("WindowId", "i", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", pixmap_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("OverlayIconPixmap", "a(iiay)", pixmap_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionIconPixmap", "a(iiay)", pixmap_property, 0,
                    SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("AttentionMovieName", "s", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ToolTip", "(sa(iiay)ss)", tooltip_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("ItemIsMenu", "b", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Menu", "o", item_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("Activate", "ii", "", item_activate, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SecondaryActivate", "ii", "", item_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ContextMenu", "ii", "", item_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Scroll", "is", "", item_ignored, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("NewTitle", "", 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_SIGNAL("NewAttentionIcon", "", 0),
    SD_BUS_SIGNAL("NewOverlayIcon", "", 0),
    SD_BUS_SIGNAL("NewToolTip", "", 0),
    SD_BUS_SIGNAL("NewStatus", "s", 0),
    SD_BUS_VTABLE_END,
};

// ---- com.canonical.dbusmenu ----

// One property of a menu row, as the menu protocol names it.
struct RowProperty {
    const char* key;
    char type;  // 's', 'b' or 'i'
    std::string text;
    int32_t number = 0;
};

// The properties of one row (nullptr: the menu itself).
std::vector<RowProperty> row_properties(const TrayMenuEntry* row) {
    if (row == nullptr) return {{"children-display", 's', "submenu"}};
    if (row->separator) return {{"type", 's', "separator"}, {"visible", 'b', {}, 1}};
    std::vector<RowProperty> props = {
        {"label", 's', row->label}, {"enabled", 'b', {}, 1}, {"visible", 'b', {}, 1}};
    if (row->checkable) {
        props.push_back({"toggle-type", 's', "checkmark"});
        props.push_back({"toggle-state", 'i', {}, row->checked ? 1 : 0});
    }
    return props;
}

int append_variant(sd_bus_message* m, const RowProperty& p) {
    const char signature[2] = {p.type, '\0'};
    int r = sd_bus_message_open_container(m, 'v', signature);
    if (r < 0) return r;
    if (p.type == 's') {
        r = sd_bus_message_append_basic(m, 's', p.text.c_str());
    } else {
        const int32_t value = p.number;  // 'b' and 'i' are both 32 bits on the wire
        r = sd_bus_message_append_basic(m, p.type, &value);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// The a{sv} of one row; an empty `wanted` means every property.
int append_properties(sd_bus_message* m, const TrayMenuEntry* row,
                      const std::vector<std::string>& wanted) {
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const auto& p : row_properties(row)) {
        if (r < 0) break;
        bool asked = wanted.empty();
        for (const auto& w : wanted) asked = asked || w == p.key;
        if (!asked) continue;
        r = sd_bus_message_open_container(m, 'e', "sv");
        if (r >= 0) r = sd_bus_message_append_basic(m, 's', p.key);
        if (r >= 0) r = append_variant(m, p);
        if (r >= 0) r = sd_bus_message_close_container(m);
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

// One (ia{sv}av) node; the menu's children are the rows, which have none.
int append_node(sd_bus_message* m, const StatusNotifierTrayState& s, const TrayMenuEntry* row,
                int32_t depth, const std::vector<std::string>& wanted) {
    int r = sd_bus_message_open_container(m, 'r', "ia{sv}av");
    const int32_t id = row == nullptr ? 0 : row->id;
    if (r >= 0) r = sd_bus_message_append_basic(m, 'i', &id);
    if (r >= 0) r = append_properties(m, row, wanted);
    if (r >= 0) r = sd_bus_message_open_container(m, 'a', "v");
    if (row == nullptr && depth != 0) {
        for (const auto& child : s.served) {
            if (r < 0) break;
            r = sd_bus_message_open_container(m, 'v', "(ia{sv}av)");
            if (r >= 0) r = append_node(m, s, &child, depth - 1, wanted);
            if (r >= 0) r = sd_bus_message_close_container(m);
        }
    }
    if (r >= 0) r = sd_bus_message_close_container(m);
    if (r >= 0) r = sd_bus_message_close_container(m);
    return r;
}

int read_names(sd_bus_message* m, std::vector<std::string>& out) {
    char** names = nullptr;
    const int r = sd_bus_message_read_strv(m, &names);
    if (r < 0) return r;
    for (char** n = names; n != nullptr && *n != nullptr; ++n) {
        out.emplace_back(*n);
        std::free(*n);
    }
    std::free(names);
    return r;
}

int unknown_id(sd_bus_error* error, int32_t id) {
    return sd_bus_error_setf(error, "com.canonical.dbusmenu.Error.UnknownId", "no menu item %d",
                             int(id));
}

int menu_get_layout(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        int32_t parent = 0;
        int32_t depth = -1;
        int r = sd_bus_message_read(m, "ii", &parent, &depth);
        std::vector<std::string> wanted;
        if (r >= 0) r = read_names(m, wanted);
        if (r < 0) return r;
        s.refresh_rows();
        const TrayMenuEntry* row = nullptr;
        if (parent != 0 && (row = s.row(parent)) == nullptr) return unknown_id(error, parent);
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_append(reply, "u", s.revision);
        if (r >= 0) r = append_node(reply, s, row, depth, wanted);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    });
}

int menu_get_group_properties(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        const int32_t* ids = nullptr;
        size_t bytes = 0;
        int r = sd_bus_message_read_array(m, 'i', reinterpret_cast<const void**>(&ids), &bytes);
        std::vector<std::string> wanted;
        if (r >= 0) r = read_names(m, wanted);
        if (r < 0) return r;
        s.refresh_rows();
        std::vector<int32_t> asked(ids, ids + bytes / sizeof(int32_t));
        if (asked.empty()) {
            asked.push_back(0);
            for (const auto& row : s.served) asked.push_back(row.id);
        }
        sd_bus_message* reply = nullptr;
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0) r = sd_bus_message_open_container(reply, 'a', "(ia{sv})");
        for (const int32_t id : asked) {
            if (r < 0) break;
            const TrayMenuEntry* row = s.row(id);
            if (id != 0 && row == nullptr) continue;
            r = sd_bus_message_open_container(reply, 'r', "ia{sv}");
            if (r >= 0) r = sd_bus_message_append_basic(reply, 'i', &id);
            if (r >= 0) r = append_properties(reply, row, wanted);
            if (r >= 0) r = sd_bus_message_close_container(reply);
        }
        if (r >= 0) r = sd_bus_message_close_container(reply);
        if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    });
}

int menu_get_property(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        int32_t id = 0;
        const char* name = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &name);
        if (r < 0) return r;
        s.refresh_rows();
        const TrayMenuEntry* row = s.row(id);
        if (id != 0 && row == nullptr) return unknown_id(error, id);
        for (const auto& p : row_properties(row)) {
            if (std::string_view(p.key) != name) continue;
            sd_bus_message* reply = nullptr;
            r = sd_bus_message_new_method_return(m, &reply);
            if (r >= 0) r = append_variant(reply, p);
            if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
            sd_bus_message_unref(reply);
            return r;
        }
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "no property %s", name);
    });
}

void clicked(StatusNotifierTrayState& s, int32_t id, std::string_view event) {
    if (event == "clicked" && id > 0 && s.row(id) != nullptr && s.setup.on_menu_item)
        s.setup.on_menu_item(id);
}

int menu_event(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        int32_t id = 0;
        const char* event = nullptr;
        int r = sd_bus_message_read(m, "is", &id, &event);
        if (r < 0) return r;
        const std::string event_id = event;
        // Answered before acting: Exit ends the process soon after.
        r = sd_bus_reply_method_return(m, "");
        clicked(s, id, event_id);
        return r;
    });
}

int menu_event_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        std::vector<std::pair<int32_t, std::string>> events;
        int r = sd_bus_message_enter_container(m, 'a', "(isvu)");
        while (r > 0) {
            r = sd_bus_message_enter_container(m, 'r', "isvu");
            if (r <= 0) break;
            int32_t id = 0;
            const char* event = nullptr;
            r = sd_bus_message_read(m, "is", &id, &event);
            if (r >= 0) events.emplace_back(id, event);
            if (r >= 0) r = sd_bus_message_skip(m, "vu");
            if (r >= 0) r = sd_bus_message_exit_container(m);
        }
        if (r < 0) return r;
        r = sd_bus_reply_method_return(m, "ai", 0);
        for (const auto& [id, event] : events) clicked(s, id, event);
        return r;
    });
}

int menu_about_to_show(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        const bool changed = s.refresh_rows();
        const int r = sd_bus_reply_method_return(m, "b", changed ? 1 : 0);
        if (changed) s.announce_layout();
        return r;
    });
}

int menu_about_to_show_group(sd_bus_message* m, void* userdata, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        auto& s = state_of(userdata);
        const bool changed = s.refresh_rows();
        const int r = changed ? sd_bus_reply_method_return(m, "aiai", 1, int32_t{0}, 0)
                              : sd_bus_reply_method_return(m, "aiai", 0, 0);
        if (changed) s.announce_layout();
        return r;
    });
}

int menu_property(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply,
                  void*, sd_bus_error* error) {
    return guarded(error, [&]() -> int {
        const std::string_view name = property;
        if (name == "Version") return sd_bus_message_append(reply, "u", uint32_t{3});
        if (name == "TextDirection") return get_string(reply, "ltr");
        if (name == "Status") return get_string(reply, "normal");
        if (name == "IconThemePath") return sd_bus_message_append(reply, "as", 0);
        return sd_bus_error_set(error, SD_BUS_ERROR_UNKNOWN_PROPERTY, property);
    });
}

const sd_bus_vtable kMenuVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Version", "u", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("TextDirection", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconThemePath", "as", menu_property, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_METHOD("GetLayout", "iias", "u(ia{sv}av)", menu_get_layout, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetGroupProperties", "aias", "a(ia{sv})", menu_get_group_properties,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetProperty", "is", "v", menu_get_property, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Event", "isvu", "", menu_event, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("EventGroup", "a(isvu)", "ai", menu_event_group, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShow", "i", "b", menu_about_to_show, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("AboutToShowGroup", "ai", "aiai", menu_about_to_show_group,
                  SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("ItemsPropertiesUpdated", "a(ia{sv})a(ias)", 0),
    SD_BUS_SIGNAL("LayoutUpdated", "ui", 0),
    SD_BUS_SIGNAL("ItemActivationRequested", "iu", 0),
    SD_BUS_VTABLE_END,
};

// A watcher that appears again is a restarted tray host: it has forgotten us.
int watcher_owner_changed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto& s = state_of(userdata);
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0) return 0;
    if (s.removed || new_owner == nullptr || *new_owner == '\0') return 0;
    (void)sd_bus_call_method_async(s.bus, nullptr, kWatcherName, kWatcherPath, kWatcherName,
                                   "RegisterStatusNotifierItem", nullptr, nullptr, "s",
                                   s.service_name.c_str());
    return 0;
}

}  // namespace

StatusNotifierTray::StatusNotifierTray(std::unique_ptr<StatusNotifierTrayState> state)
    : state_(std::move(state)) {}

StatusNotifierTray::~StatusNotifierTray() = default;

Result<std::unique_ptr<StatusNotifierTray>> StatusNotifierTray::connect(TrayItemSetup setup) {
    auto state = std::make_unique<StatusNotifierTrayState>();
    state->setup = std::move(setup);
    int r = sd_bus_open_user(&state->bus);
    if (r < 0) {
        state->bus = nullptr;
        return fail("no session bus: " + errno_text(r));
    }

    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    r = sd_bus_call_method(state->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s",
                           kWatcherName);
    int has_owner = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "b", &has_owner);
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    if (r < 0) return fail("no session bus: " + errno_text(r));
    if (!has_owner) return fail("no StatusNotifierWatcher on the session bus");

    const auto failed = [&](int code) {
        return fail("StatusNotifierItem registration failed: " + errno_text(code));
    };
    state->service_name = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
    void* userdata = state.get();
    r = sd_bus_add_object_vtable(state->bus, &state->item_slot, kItemPath, kItemInterface,
                                 kItemVtable, userdata);
    if (r < 0) return failed(r);
    r = sd_bus_add_object_vtable(state->bus, &state->menu_slot, kMenuPath, kMenuInterface,
                                 kMenuVtable, userdata);
    if (r < 0) return failed(r);
    r = sd_bus_add_match(state->bus, &state->watcher_slot,
                         "type='signal',sender='org.freedesktop.DBus',"
                         "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                         "member='NameOwnerChanged',arg0='org.kde.StatusNotifierWatcher'",
                         watcher_owner_changed, userdata);
    if (r < 0) return failed(r);
    r = sd_bus_request_name(state->bus, state->service_name.c_str(), 0);
    if (r < 0) return failed(r);
    state->refresh_rows();

    (void)sd_bus_set_method_call_timeout(state->bus, kRegisterTimeoutUs);
    r = state->register_with_watcher(&error);
    if (r < 0) {
        std::string text = error.message != nullptr ? error.message : errno_text(r);
        sd_bus_error_free(&error);
        return fail("StatusNotifierItem registration failed: " + text);
    }
    sd_bus_error_free(&error);
    return std::unique_ptr<StatusNotifierTray>(new StatusNotifierTray(std::move(state)));
}

Status StatusNotifierTray::run() {
    auto& s = *state_;
    auto next_refresh =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kTrayMenuRefreshMs);
    while (!s.quit) {
        const int r = sd_bus_process(s.bus, nullptr);
        if (r < 0) return fail("tray bus connection failed: " + errno_text(r));
        if (s.quit) break;
        if (r > 0) continue;
        const auto now = std::chrono::steady_clock::now();
        if (now >= next_refresh) {
            if (s.refresh_rows()) s.announce_layout();
            next_refresh = now + std::chrono::milliseconds(kTrayMenuRefreshMs);
            continue;
        }
        const auto wait_us =
            std::chrono::duration_cast<std::chrono::microseconds>(next_refresh - now).count();
        const int w = sd_bus_wait(s.bus, static_cast<uint64_t>(wait_us));
        if (w < 0 && w != -EINTR) return fail("tray bus connection failed: " + errno_text(w));
    }
    (void)sd_bus_flush(s.bus);
    return {};
}

void StatusNotifierTray::quit() {
    state_->quit = true;
}

void StatusNotifierTray::remove() {
    auto& s = *state_;
    if (s.removed) return;
    s.removed = true;
    (void)sd_bus_release_name(s.bus, s.service_name.c_str());
    (void)sd_bus_flush(s.bus);
}

}  // namespace vh::platform
