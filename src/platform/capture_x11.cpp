#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
// Xlib defines Status as a macro, which would hide vh::Status below.
#undef Status

#include "platform/capture_x11.hpp"

#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/capture_x11_image.hpp"
#include "platform/x11_connection.hpp"

namespace vh::platform {

CaptureFaultInjection& capture_fault_injection() {
    static CaptureFaultInjection faults;
    return faults;
}

namespace {

constexpr auto kLayoutCheckEvery = std::chrono::milliseconds(250);
// Damaged rows closer than this are read in one request: a round trip costs more
// than copying a few dozen rows.
constexpr uint32_t kRowMergeGap = 32;
constexpr size_t kMaxRowReads = 8;
// Every this many damage-driven frames the whole picture is read anyway, so a server
// that under-reports damage leaves a wrong part on screen for seconds, not for ever.
constexpr uint32_t kWholeReadEvery = 300;

bool rect_size_ok(const X11Rect& r) {
    return r.width >= 1 && r.height >= 1 && r.width <= kMaxCaptureDimension &&
           r.height <= kMaxCaptureDimension;
}

bool rect_inside(const X11Rect& r, uint32_t root_width, uint32_t root_height) {
    return r.x >= 0 && r.y >= 0 && static_cast<uint64_t>(r.x) + r.width <= root_width &&
           static_cast<uint64_t>(r.y) + r.height <= root_height;
}

}  // namespace

struct ShmDuplication {
    explicit ShmDuplication(X11Connection c) : connection(std::move(c)) {}

    X11Connection connection;
    std::string monitor_name;
    X11Rect fallback;
    bool using_fallback = false;  // the screen had no monitor when this was built
    Atom monitor_atom = None;
    X11Rect rect;
    bool covers_root = false;
    int damage_event_base = 0;
    int randr_event_base = 0;

    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    bool attached = false;
    Damage damage = 0;
    XserverRegion monitor_region = 0;
    XserverRegion scratch_region = 0;

    bool pending_full = true;  // a fresh duplication hands out the current picture
    std::chrono::steady_clock::time_point next_layout_check{};
    bool damaged = false;
    bool lost = false;
    // The rows the last damage touched, monitor-relative; the rest of the segment
    // still holds the previous picture, which was taken in whole or in parts since.
    std::vector<RowSpan> damaged_rows;
    uint32_t partial_reads = 0;

    Display* display() const { return connection.display(); }
    Window root() const { return connection.root(); }

    // What `build` makes: the server objects and the geometry they were made for.
    struct Parts {
        bool using_fallback = false;
        Atom monitor_atom = None;
        X11Rect rect;
        bool covers_root = false;
        XShmSegmentInfo shm{};
        XImage* image = nullptr;
        bool attached = false;
        Damage damage = 0;
        XserverRegion monitor_region = 0;
        XserverRegion scratch_region = 0;
    };
    // Moves the built parts out, leaving nothing for `release_objects` to free.
    Parts take_parts() {
        Parts p{using_fallback, monitor_atom, rect,   covers_root,    shm,
                image,          attached,     damage, monitor_region, scratch_region};
        shm = XShmSegmentInfo{};
        image = nullptr;
        attached = false;
        damage = 0;
        monitor_region = scratch_region = 0;
        return p;
    }
    void put_parts(const Parts& p) {
        using_fallback = p.using_fallback;
        monitor_atom = p.monitor_atom;
        rect = p.rect;
        covers_root = p.covers_root;
        shm = p.shm;
        image = p.image;
        attached = p.attached;
        damage = p.damage;
        monitor_region = p.monitor_region;
        scratch_region = p.scratch_region;
    }

    void release_objects() {
        Display* d = display();
        if (!connection.lost()) {
            X11ErrorTrap trap(connection);
            if (damage) XDamageDestroy(d, damage);
            if (monitor_region) XFixesDestroyRegion(d, monitor_region);
            if (scratch_region) XFixesDestroyRegion(d, scratch_region);
            if (attached) XShmDetach(d, &shm);
            trap.sync_and_check();
        }
        damage = 0;
        monitor_region = scratch_region = 0;
        attached = false;
        if (image) {
            image->data = nullptr;  // the segment is not Xlib's to free
            XDestroyImage(image);
            image = nullptr;
        }
        if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
        shm = XShmSegmentInfo{};
    }

    // Builds the segment, damage object and regions for the monitor's current place.
    Status build() {
        Display* d = display();
        const X11Screen screen = query_x11_screen(connection);
        X11Rect wanted;
        bool found = false;
        for (const auto& m : screen.monitors) {
            if (m.name == monitor_name) {
                wanted = m.rect;
                found = true;
                break;
            }
        }
        using_fallback = !found;
        if (!found) {
            if (!screen.monitors.empty()) return fail("Monitor " + monitor_name + " not found");
            wanted = fallback;
            if (wanted.x < 0 || wanted.y < 0) return fail("Display outside the screen");
            wanted.width = std::min<uint32_t>(
                wanted.width, screen.root_width - std::min<uint32_t>(wanted.x, screen.root_width));
            wanted.height = std::min<uint32_t>(
                wanted.height,
                screen.root_height - std::min<uint32_t>(wanted.y, screen.root_height));
        }
        if (!rect_size_ok(wanted)) return fail("Invalid display dimensions");
        if (!rect_inside(wanted, screen.root_width, screen.root_height)) {
            return fail("Display outside the screen");
        }
        rect = wanted;
        monitor_atom = XInternAtom(d, monitor_name.c_str(), True);
        covers_root = rect.x == 0 && rect.y == 0 && rect.width == screen.root_width &&
                      rect.height == screen.root_height;

        X11ErrorTrap trap(connection);
        const int number = DefaultScreen(d);
        image = XShmCreateImage(d, DefaultVisual(d, number), DefaultDepth(d, number), ZPixmap,
                                nullptr, &shm, rect.width, rect.height);
        if (!is_bgrx_image(image)) return fail("Unsupported X visual for capture");
        const size_t bytes = static_cast<size_t>(image->bytes_per_line) * image->height;
        shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (shm.shmid < 0) return fail("shmget failed");
        shm.shmaddr = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        if (shm.shmaddr == reinterpret_cast<char*>(-1)) {
            shmctl(shm.shmid, IPC_RMID, nullptr);
            shm.shmaddr = nullptr;
            return fail("shmat failed");
        }
        image->data = shm.shmaddr;
        shm.readOnly = False;
        attached = XShmAttach(d, &shm) != 0;
        const int attach_error = trap.sync_and_check();
        // Marked for removal now: it lives until both sides detach, and cannot leak
        // past the process even if we never get to clean up.
        shmctl(shm.shmid, IPC_RMID, nullptr);
        if (!attached || attach_error != 0) return fail("XShmAttach failed");

        damage = XDamageCreate(d, root(), XDamageReportNonEmpty);
        XRectangle area{static_cast<short>(rect.x), static_cast<short>(rect.y),
                        static_cast<unsigned short>(rect.width),
                        static_cast<unsigned short>(rect.height)};
        monitor_region = XFixesCreateRegion(d, &area, 1);
        scratch_region = XFixesCreateRegion(d, nullptr, 0);
        // Screen size and output changes arrive as events and end this duplication.
        // Monitor changes send no event at all; `layout_changed` polls for those.
        XRRSelectInput(d, root(),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask | RRResourceChangeNotifyMask);
        if (trap.sync_and_check() != 0) return fail("XDamageCreate failed");
        pending_full = true;
        damaged = false;
        lost = false;
        return ok();
    }

    void drain_events() {
        Display* d = display();
        while (!connection.lost() && XPending(d) > 0) {
            XEvent event;
            XNextEvent(d, &event);
            if (event.type == damage_event_base + XDamageNotify) {
                damaged = true;
            } else if (event.type == randr_event_base + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&event);
                lost = true;
            } else if (event.type == randr_event_base + RRNotify) {
                lost = true;
            }
        }
        if (connection.lost()) lost = true;
    }

    // True when the monitor moved, changed size or went away. X servers announce no
    // monitor changes, so this asks, one round trip at most every quarter second.
    bool layout_changed() {
        next_layout_check = std::chrono::steady_clock::now() + kLayoutCheckEvery;
        Display* d = display();
        int count = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(d, root(), True, &count);
        if (!monitors) return !using_fallback;
        bool found = false, same = false;
        for (int i = 0; i < count && !found; ++i) {
            if (monitors[i].name != monitor_atom) continue;
            found = true;
            same = monitors[i].x == rect.x && monitors[i].y == rect.y &&
                   monitors[i].width == static_cast<int>(rect.width) &&
                   monitors[i].height == static_cast<int>(rect.height);
        }
        XRRFreeMonitors(monitors);
        if (using_fallback) return count > 0;
        return !found || !same;
    }

    // Takes the accumulated damage; true when any of it touches the monitor.
    bool take_damage() {
        Display* d = display();
        damaged = false;
        XDamageSubtract(d, damage, None, scratch_region);
        if (!covers_root) XFixesIntersectRegion(d, scratch_region, scratch_region, monitor_region);
        int count = 0;
        XRectangle bounds{};
        XRectangle* rects = XFixesFetchRegionAndBounds(d, scratch_region, &count, &bounds);
        std::vector<std::pair<int64_t, int64_t>> rows;
        for (int i = 0; rects && i < count; ++i)
            rows.emplace_back(int64_t{rects[i].y} - rect.y, int64_t{rects[i].height});
        if (rects) XFree(rects);
        damaged_rows = damaged_row_spans(rows, rect.height, kRowMergeGap, kMaxRowReads);
        return count > 0;
    }

    // Reads the whole monitor, or only `rows` of it into their place in the segment.
    bool read(std::span<const RowSpan> rows) {
        Display* d = display();
        if (rows.empty()) return XShmGetImage(d, root(), image, rect.x, rect.y, AllPlanes);
        for (const RowSpan& span : rows) {
            XImage part = *image;
            part.height = static_cast<int>(span.count);
            part.data = image->data + static_cast<size_t>(span.first) * image->bytes_per_line;
            if (!XShmGetImage(d, root(), &part, rect.x, rect.y + static_cast<int>(span.first),
                              AllPlanes)) {
                return false;
            }
        }
        return true;
    }

    ~ShmDuplication() { release_objects(); }
};

void ShmDuplicationDeleter::operator()(ShmDuplication* duplication) const {
    delete duplication;
}

Result<ShmDuplicationPtr> open_shm_duplication(const std::string& monitor_name, X11Rect fallback) {
    if (capture_fault_injection().fail_shm_open) return fail("Shared-memory capture unavailable");
    auto connection = X11Connection::open();
    if (!connection) return std::move(connection).take_error();
    Display* d = connection->display();
    int error_base = 0, major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) return fail("MIT-SHM not available");
    ShmDuplicationPtr duplication(new ShmDuplication(std::move(*connection)));
    if (!XDamageQueryExtension(d, &duplication->damage_event_base, &error_base)) {
        return fail("DAMAGE not available");
    }
    int fixes_event = 0;
    if (!XFixesQueryExtension(d, &fixes_event, &error_base)) return fail("XFIXES not available");
    XFixesQueryVersion(d, &major, &minor);
    if (!XRRQueryExtension(d, &duplication->randr_event_base, &error_base)) {
        return fail("RANDR not available");
    }
    duplication->monitor_name = monitor_name;
    duplication->fallback = fallback;
    if (Status built = duplication->build(); !built) return std::move(built).take_error();
    return duplication;
}

Status reopen_shm_duplication(ShmDuplication& duplication) {
    if (capture_fault_injection().fail_shm_reopen) return fail("DuplicateOutput failed");
    if (duplication.connection.lost()) return fail("X connection lost");
    duplication.drain_events();  // configuration changes already seen are handled by the rebuild
    // The new objects are built beside the old ones and replace them only once they
    // work: a failed rebuild leaves the old duplication in place (its lost flag, when
    // set, still ends it on the next acquire).
    const ShmDuplication::Parts old = duplication.take_parts();
    if (Status built = duplication.build(); !built) {
        duplication.release_objects();
        duplication.put_parts(old);
        return built;
    }
    const ShmDuplication::Parts fresh = duplication.take_parts();
    duplication.put_parts(old);
    duplication.release_objects();
    duplication.put_parts(fresh);
    return ok();
}

X11Rect shm_duplication_rect(const ShmDuplication& duplication) {
    return duplication.rect;
}

AcquireOutcome acquire_next_frame(ShmDuplication& dup, uint32_t timeout_ms) {
    AcquireOutcome outcome;
    auto lost = [&](std::string text) {
        outcome.status = AcquireStatus::access_lost;
        outcome.error = std::move(text);
        return outcome;
    };
    auto& faults = capture_fault_injection();
    if (faults.fail_shm_acquire) return lost("Duplication lost");
    if (!dup.image || !dup.attached) return lost("Duplication not built");
    Display* d = dup.display();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool fresh = false;
    bool whole = false;
    for (;;) {
        dup.drain_events();
        if (dup.lost) return lost("Display configuration changed");
        if (std::chrono::steady_clock::now() >= dup.next_layout_check && dup.layout_changed()) {
            return lost("Monitor layout changed");
        }
        if (faults.stall_shm) {
            std::this_thread::sleep_until(deadline);
            outcome.status = AcquireStatus::timeout;
            return outcome;
        }
        if (dup.pending_full) {
            dup.next_layout_check = std::chrono::steady_clock::now() + kLayoutCheckEvery;
            // Whatever was damaged before now is in the picture about to be read.
            XDamageSubtract(d, dup.damage, None, None);
            dup.pending_full = false;
            dup.damaged = false;
            fresh = true;
            whole = true;
            break;
        }
        if (dup.damaged && dup.take_damage()) {
            fresh = true;
            whole = dup.damaged_rows.empty() || ++dup.partial_reads >= kWholeReadEvery;
            break;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        XFlush(d);
        pollfd pfd{ConnectionNumber(d), POLLIN, 0};
        // A time-out beyond INT_MAX ms would turn negative, which poll takes as forever.
        poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    }
    if (!fresh) {
        outcome.status = AcquireStatus::timeout;
        return outcome;
    }

    if (whole) dup.partial_reads = 0;
    const std::span<const RowSpan> rows =
        whole ? std::span<const RowSpan>() : std::span<const RowSpan>(dup.damaged_rows);
    X11ErrorTrap trap(dup.connection);
    if (!dup.read(rows) || trap.error_code() != 0) {
        dup.lost = true;
        return lost("XShmGetImage failed");
    }
    outcome.status = AcquireStatus::frame;
    outcome.read_rows = rows;
    outcome.pixels =
        CapturedPixels{reinterpret_cast<const uint8_t*>(dup.image->data), dup.rect.width,
                       dup.rect.height, static_cast<uint32_t>(dup.image->bytes_per_line)};
    return outcome;
}

}  // namespace vh::platform
