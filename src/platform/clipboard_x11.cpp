#include "platform/clipboard_x11.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/x11_connection.hpp"
#include "util/thread.hpp"

namespace vh::platform {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// An owner that does not answer within this time counts as a busy clipboard.
constexpr milliseconds kAnswerWait{250};
// A whole read, INCR chunks included, ends after this time.
constexpr milliseconds kReadLimit{1500};
// The caller gives up waiting for the selection thread after this time.
constexpr milliseconds kCallerWait{3000};
// An outgoing INCR transfer whose requestor stops asking is dropped.
constexpr milliseconds kIncrIdleLimit{5000};
constexpr size_t kMaxOutgoingTransfers = 32;

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p) XFree(p);
    }
};

std::string latin1_to_utf8(const std::string& latin1) {
    std::string out;
    out.reserve(latin1.size());
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

struct Command {
    std::function<void()> run;
    std::function<void()> abandon;  // completes the caller's wait when the thread ends first
};

struct OutgoingIncr {
    Window requestor = None;
    Atom property = None;
    Atom type = None;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    bool finished = false;  // the closing zero-length chunk is written
    Clock::time_point deadline;
};

}  // namespace

struct ClipboardX11State {
    X11Connection x;
    Window window = None;
    int xfixes_event_base = 0;
    Atom clipboard = None, targets = None, utf8 = None, text = None, text_plain_utf8 = None,
         timestamp = None, incr = None, stamp = None;
    std::array<Atom, 4> read_properties{};
    unsigned next_read_property = 0;

    std::atomic<uint32_t> sequence{0};
    std::atomic<bool> running{true};
    std::atomic<bool> thread_done{false};
    int wake_fd = -1;
    std::thread thread;

    std::mutex commands_mutex;
    std::deque<Command> commands;

    // Selection thread only.
    bool owning = false;
    std::shared_ptr<const std::string> owned_text;
    Time owned_since = CurrentTime;
    std::vector<OutgoingIncr> outgoing;

    explicit ClipboardX11State(X11Connection connection) : x(std::move(connection)) {}

    Display* dpy() const { return x.display(); }

    void post(Command command) {
        {
            std::lock_guard lock(commands_mutex);
            if (thread_done.load()) {
                command.abandon();
                return;
            }
            commands.push_back(std::move(command));
        }
        const uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake_fd, &one, sizeof one);
    }

    // ---- the selection thread ----

    void run() {
        try {
            while (running.load() && !x.lost()) {
                run_commands();
                handle_queued_events();
                expire_transfers();
                pollfd fds[2] = {{ConnectionNumber(dpy()), POLLIN, 0}, {wake_fd, POLLIN, 0}};
                if (XPending(dpy()) > 0) continue;
                poll(fds, 2, 100);
                if (fds[1].revents & POLLIN) {
                    uint64_t count = 0;
                    [[maybe_unused]] auto n = read(wake_fd, &count, sizeof count);
                }
            }
        } catch (...) {
            // A failure here must not take the process down; the clipboard
            // simply stops working and every call answers "nothing".
        }
        std::deque<Command> left;
        {
            std::lock_guard lock(commands_mutex);
            thread_done.store(true);
            left.swap(commands);
        }
        for (Command& c : left) c.abandon();
    }

    void run_commands() {
        for (;;) {
            Command command;
            {
                std::lock_guard lock(commands_mutex);
                if (commands.empty()) return;
                command = std::move(commands.front());
                commands.pop_front();
            }
            command.run();
        }
    }

    void handle_queued_events() {
        while (!x.lost() && XPending(dpy()) > 0) {
            XEvent event;
            XNextEvent(dpy(), &event);
            handle_event(event);
        }
    }

    // Waits for an event that `wanted` accepts, serving everything else as
    // usual meanwhile. False at the deadline or when the display is gone.
    bool wait_for(XEvent& out, Clock::time_point deadline,
                  const std::function<bool(const XEvent&)>& wanted) {
        for (;;) {
            while (!x.lost() && XPending(dpy()) > 0) {
                XNextEvent(dpy(), &out);
                if (wanted(out)) return true;
                handle_event(out);
            }
            if (x.lost() || !running.load()) return false;
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            pollfd fd{ConnectionNumber(dpy()), POLLIN, 0};
            poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 100)));
        }
    }

    void handle_event(const XEvent& event) {
        if (event.type == xfixes_event_base + XFixesSelectionNotify) {
            const auto& e = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
            // Our own take-overs were counted when we wrote.
            if (e.selection == clipboard && e.owner != window) sequence.fetch_add(1);
            return;
        }
        switch (event.type) {
            case SelectionRequest:
                serve(event.xselectionrequest);
                break;
            case SelectionClear:
                if (event.xselectionclear.selection == clipboard) {
                    owning = false;
                    owned_text.reset();
                }
                break;
            case PropertyNotify:
                if (event.xproperty.state == PropertyDelete) continue_transfer(event.xproperty);
                break;
            default:
                break;
        }
    }

    // A server timestamp for taking the selection: ICCCM asks owners not to use
    // CurrentTime. A zero-length append makes the server tell us its time.
    Time server_time() {
        XChangeProperty(dpy(), window, stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XFlush(dpy());
        XEvent event;
        const bool got = wait_for(event, Clock::now() + kAnswerWait, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window &&
                   e.xproperty.atom == stamp;
        });
        return got ? event.xproperty.time : CurrentTime;
    }

    bool do_write(std::string text) {
        if (x.lost()) return false;
        const Time now = server_time();
        owned_text = std::make_shared<const std::string>(std::move(text));
        owned_since = now;
        XSetSelectionOwner(dpy(), clipboard, window, now);
        owning = XGetSelectionOwner(dpy(), clipboard) == window;
        if (!owning) {
            owned_text.reset();
            return false;
        }
        sequence.fetch_add(1);
        return true;
    }

    std::optional<std::string> do_read(size_t max_bytes) {
        if (x.lost()) return std::nullopt;
        const Window owner = XGetSelectionOwner(dpy(), clipboard);
        if (owner == None) return std::nullopt;
        if (owner == window && owning && owned_text) {
            if (owned_text->size() > max_bytes) return std::nullopt;
            return *owned_text;
        }
        const auto limit = Clock::now() + kReadLimit;
        for (const Atom target : {utf8, Atom(XA_STRING)}) {
            // A fresh property name per request keeps late chunks of an
            // abandoned transfer out of this one.
            const Atom property = read_properties[next_read_property++ % read_properties.size()];
            XDeleteProperty(dpy(), window, property);
            XConvertSelection(dpy(), clipboard, target, property, window, CurrentTime);
            XFlush(dpy());
            XEvent event;
            const bool answered =
                wait_for(event, std::min(limit, Clock::now() + kAnswerWait), [&](const XEvent& e) {
                    return e.type == SelectionNotify && e.xselection.requestor == window &&
                           e.xselection.selection == clipboard && e.xselection.target == target &&
                           (e.xselection.property == property || e.xselection.property == None);
                });
            if (!answered) return std::nullopt;
            if (event.xselection.property == None) continue;  // not offered in this form
            auto bytes = fetch_property(property, max_bytes, limit);
            if (!bytes) return std::nullopt;
            return target == utf8 ? std::move(bytes) : latin1_to_utf8(*bytes);
        }
        return std::nullopt;
    }

    struct PropertyInfo {
        Atom type = None;
        int format = 0;
        unsigned long size = 0;
    };

    PropertyInfo describe(Atom property) {
        PropertyInfo info;
        unsigned long items = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy(), window, property, 0, 0, False, AnyPropertyType, &info.type,
                               &info.format, &items, &info.size, &data) != Success) {
            info.type = None;
        }
        if (data) XFree(data);
        return info;
    }

    // Reads and deletes the property; only 8-bit data counts as text.
    std::optional<std::string> take(Atom property, unsigned long size) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        const long units = static_cast<long>((size + 3) / 4);
        if (XGetWindowProperty(dpy(), window, property, 0, units, True, AnyPropertyType, &type,
                               &format, &items, &after, &raw) != Success) {
            return std::nullopt;
        }
        std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
        if (format != 8 || !data) return items == 0 ? std::optional<std::string>("") : std::nullopt;
        return std::string(reinterpret_cast<const char*>(data.get()), items);
    }

    std::optional<std::string> fetch_property(Atom property, size_t max_bytes,
                                              Clock::time_point limit) {
        const PropertyInfo info = describe(property);
        if (info.type == None) return std::nullopt;
        if (info.type != incr) {
            if (info.size > max_bytes) {
                XDeleteProperty(dpy(), window, property);
                return std::nullopt;
            }
            return take(property, info.size);
        }
        // INCR: each deletion asks the owner for the next chunk; a zero-length
        // chunk ends the transfer. Past the size limit the chunks are still
        // taken (so the owner finishes cleanly) but no longer kept.
        XDeleteProperty(dpy(), window, property);
        XFlush(dpy());
        std::string text;
        bool too_large = false;
        for (;;) {
            XEvent event;
            const bool more =
                wait_for(event, std::min(limit, Clock::now() + kAnswerWait), [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window &&
                           e.xproperty.atom == property && e.xproperty.state == PropertyNewValue;
                });
            if (!more) return std::nullopt;
            const PropertyInfo chunk = describe(property);
            if (chunk.size == 0) {
                XDeleteProperty(dpy(), window, property);
                XFlush(dpy());
                if (too_large) return std::nullopt;
                return text;
            }
            if (too_large || text.size() + chunk.size > max_bytes) {
                too_large = true;
                XDeleteProperty(dpy(), window, property);
            } else {
                auto part = take(property, chunk.size);
                if (!part) return std::nullopt;
                text += *part;
            }
            XFlush(dpy());
        }
    }

    void serve(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = request.display;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = None;
        // Obsolete clients leave the property out; the target then names it.
        const Atom property = request.property != None ? request.property : request.target;
        // A requestor that asks again into the same property has given up on
        // any chunked transfer still running there; its next deletion must
        // not be answered with the rest of the old text.
        for (;;) {
            auto stale = std::find_if(outgoing.begin(), outgoing.end(), [&](const OutgoingIncr& t) {
                return t.requestor == request.requestor && t.property == property;
            });
            if (stale == outgoing.end()) break;
            drop_transfer(stale);
        }
        if (request.selection == clipboard && owning && owned_text) {
            if (request.target == targets) {
                const Atom offered[] = {targets, timestamp, utf8, text_plain_utf8, text};
                XChangeProperty(dpy(), request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered),
                                static_cast<int>(std::size(offered)));
                reply.xselection.property = property;
            } else if (request.target == timestamp) {
                const long stamp_value = static_cast<long>(owned_since);
                XChangeProperty(dpy(), request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&stamp_value), 1);
                reply.xselection.property = property;
            } else if (request.target == utf8 || request.target == text_plain_utf8 ||
                       request.target == text) {
                const Atom type = request.target == text_plain_utf8 ? text_plain_utf8 : utf8;
                if (send_text(request.requestor, property, type)) {
                    reply.xselection.property = property;
                }
            }
        }
        XSendEvent(dpy(), request.requestor, False, NoEventMask, &reply);
        XFlush(dpy());
    }

    bool send_text(Window requestor, Atom property, Atom type) {
        const std::string& data = *owned_text;
        if (data.size() <= ClipboardX11::kIncrChunkBytes) {
            XChangeProperty(dpy(), requestor, property, type, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
            return true;
        }
        if (outgoing.size() >= kMaxOutgoingTransfers) return false;
        XSelectInput(dpy(), requestor, PropertyChangeMask);
        const long size = static_cast<long>(data.size());
        XChangeProperty(dpy(), requestor, property, incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        outgoing.push_back(
            {requestor, property, type, owned_text, 0, false, Clock::now() + kIncrIdleLimit});
        return true;
    }

    void continue_transfer(const XPropertyEvent& event) {
        auto it = std::find_if(outgoing.begin(), outgoing.end(), [&](const OutgoingIncr& t) {
            return t.requestor == event.window && t.property == event.atom;
        });
        if (it == outgoing.end()) return;
        if (it->finished) {
            drop_transfer(it);
            return;
        }
        const size_t chunk = std::min(ClipboardX11::kIncrChunkBytes, it->data->size() - it->offset);
        XChangeProperty(dpy(), it->requestor, it->property, it->type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(it->data->data() + it->offset),
                        static_cast<int>(chunk));
        it->offset += chunk;
        it->finished = chunk == 0;
        it->deadline = Clock::now() + kIncrIdleLimit;
        XFlush(dpy());
    }

    void drop_transfer(std::vector<OutgoingIncr>::iterator it) {
        const Window requestor = it->requestor;
        outgoing.erase(it);
        const bool still_used =
            std::any_of(outgoing.begin(), outgoing.end(),
                        [&](const OutgoingIncr& t) { return t.requestor == requestor; });
        if (!still_used) XSelectInput(dpy(), requestor, NoEventMask);
    }

    void expire_transfers() {
        const auto now = Clock::now();
        for (auto it = outgoing.begin(); it != outgoing.end();) {
            if (it->deadline <= now) {
                drop_transfer(it);
                it = outgoing.begin();
            } else {
                ++it;
            }
        }
    }
};

ClipboardX11::ClipboardX11(std::unique_ptr<ClipboardX11State> state) : state_(std::move(state)) {}

Result<std::shared_ptr<ClipboardX11>> ClipboardX11::open(const std::string& display_name) {
    auto connection = X11Connection::open(display_name);
    if (!connection) return std::move(connection).take_error();
    auto state = std::make_unique<ClipboardX11State>(std::move(connection).value());
    Display* d = state->dpy();
    int error_base = 0;
    if (!XFixesQueryExtension(d, &state->xfixes_event_base, &error_base)) {
        return fail("The X server offers no XFixes extension");
    }
    int major = 4, minor = 0;
    XFixesQueryVersion(d, &major, &minor);
    if (major < 1) return fail("The X server's XFixes extension is too old for selection events");

    state->clipboard = XInternAtom(d, "CLIPBOARD", False);
    state->targets = XInternAtom(d, "TARGETS", False);
    state->utf8 = XInternAtom(d, "UTF8_STRING", False);
    state->text = XInternAtom(d, "TEXT", False);
    state->text_plain_utf8 = XInternAtom(d, "text/plain;charset=utf-8", False);
    state->timestamp = XInternAtom(d, "TIMESTAMP", False);
    state->incr = XInternAtom(d, "INCR", False);
    state->stamp = XInternAtom(d, "VELLHARBOR_TIME", False);
    for (size_t i = 0; i < state->read_properties.size(); ++i) {
        const std::string name = "VELLHARBOR_SELECTION_" + std::to_string(i);
        state->read_properties[i] = XInternAtom(d, name.c_str(), False);
    }
    state->window = XCreateSimpleWindow(d, state->x.root(), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(d, state->window, PropertyChangeMask);
    XFixesSelectSelectionInput(d, state->window, state->clipboard,
                               XFixesSetSelectionOwnerNotifyMask |
                                   XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XSync(d, False);
    if (state->x.take_last_error() != 0 || state->x.lost()) {
        return fail("Cannot create the clipboard window");
    }

    state->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) return fail("eventfd failed");
    ClipboardX11State* raw = state.get();
    auto thread = try_spawn_named_thread("vellharbor-clipboard", [raw] { raw->run(); });
    if (!thread) {
        close(state->wake_fd);
        return fail("Cannot start the clipboard thread: " + thread.error());
    }
    state->thread = std::move(thread).value();
    return std::shared_ptr<ClipboardX11>(new ClipboardX11(std::move(state)));
}

ClipboardX11::~ClipboardX11() {
    state_->running.store(false);
    const uint64_t one = 1;
    [[maybe_unused]] auto n = write(state_->wake_fd, &one, sizeof one);
    if (state_->thread.joinable()) state_->thread.join();
    close(state_->wake_fd);
}

uint32_t ClipboardX11::sequence_number() const {
    return state_->sequence.load();
}

bool ClipboardX11::alive() const {
    return !state_->thread_done.load() && !state_->x.lost();
}

std::optional<std::string> ClipboardX11::read_text(size_t max_bytes) {
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = done->get_future();
    ClipboardX11State* s = state_.get();
    s->post({[s, done, max_bytes] { done->set_value(s->do_read(max_bytes)); },
             [done] { done->set_value(std::nullopt); }});
    if (answer.wait_for(kCallerWait) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

bool ClipboardX11::write_text(std::string utf8) {
    auto done = std::make_shared<std::promise<bool>>();
    auto answer = done->get_future();
    ClipboardX11State* s = state_.get();
    s->post({[s, done, text = std::move(utf8)]() mutable {
                 done->set_value(s->do_write(std::move(text)));
             },
             [done] { done->set_value(false); }});
    if (answer.wait_for(kCallerWait) != std::future_status::ready) return false;
    return answer.get();
}

std::shared_ptr<ClipboardX11> process_clipboard() {
    // Opened once and kept for the life of the process: the selection thread
    // must outlive every watcher, and a display that is missing at first use
    // is taken as missing for good.
    static const auto* instance = new std::shared_ptr<ClipboardX11>([] {
        auto opened = ClipboardX11::open();
        return opened ? std::move(opened).value() : std::shared_ptr<ClipboardX11>();
    }());
    return *instance;
}

}  // namespace vh::platform
