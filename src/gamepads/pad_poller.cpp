/*
 * Runs a poll thread and a rumble thread around one shared set of cells. Each poll cycle gathers
 * library pads and raw HID entries, turns them into candidates, lets fill_slots place them in four
 * slots, and publishes the resulting rows and routes. The handle's getters copy the last published
 * values under a lock, so callers do not wait for a device. Rumble goes the other way: the slot's
 * route is looked up, queued, and sent by the rumble thread. Profile changes are applied in memory
 * first and then written to the file, which the poll thread also checks for outside edits.
 */
#include "gamepads/pad_poller.hpp"

#include <algorithm>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "gamepads/rumble_tx.hpp"
#include "platform/pad_sdl.hpp"
#include "util/thread.hpp"

namespace vh::gamepads {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The poller's cells, each under its own lock; no code path holds two at once.
struct PollerCells {
    // Filled in before the threads start and only read afterwards, which is why it has no lock.
    PollerOptions options;
    mutable std::mutex devices_mutex;
    std::vector<DetectedController> devices;
    mutable std::mutex emulation_mutex;
    // Mirrors the profile's emulation_per_slot; whatever changes one must change the other, as the
    // reload, set_slot_emulation and save_profile do.
    std::array<uint8_t, 4> slot_emulation{};
    mutable std::mutex profile_mutex;
    ControllerRemapProfile profile;
    mutable std::mutex routes_mutex;
    SlotRoutes routes;
    std::mutex claims_mutex;
    // Outlives the single cycle: fill_slots receives the same set each time, until
    // reset_slot_claims empties it.
    std::set<std::string> claims;
    // Held across a change of the profile and the write of its copy, so that of
    // two callers changing different slots at once, the later write is the later
    // copy and neither change is lost; the reload check skips a busy turn rather
    // than read a file that is about to be replaced.
    std::mutex profile_save_mutex;
    std::shared_ptr<RumbleQueue> rumble_queue = std::make_shared<RumbleQueue>();
    // Shared on its own, so the HID readers can watch it without holding the cells.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    uint32_t sdl_mapping_count = 0;
    std::shared_ptr<HidPadTable> hid_table = std::make_shared<HidPadTable>();

    // The game-controller library as the rumble thread reaches it: the poll
    // thread publishes the library and which pad serves each XInput index.
    std::mutex library_mutex;
    std::shared_ptr<platform::SdlPads> library;
    // Library instance id per XInput index, -1 where no pad serves it.
    std::array<int32_t, 4> xinput_instance{-1, -1, -1, -1};

    std::atomic<uint64_t> cycles{0};
    // Counts the threads made by spawn; stop_and_wait waits for it to reach zero.
    std::atomic<int> running_threads{0};
};

namespace {

// Translates bit by bit, so library buttons absent from the table are dropped. The guide button is
// passed on only on request: cycle leaves it out for XInput pads and keeps it for other library
// pads.
uint32_t library_buttons(uint32_t b, bool with_guide) {
    namespace sb = platform::sdl_button;
    struct Map {
        uint32_t from, to;
    };
    static constexpr Map kMap[] = {
        {sb::a, button::south},
        {sb::b, button::east},
        {sb::x, button::west},
        {sb::y, button::north},
        {sb::left_shoulder, button::lb},
        {sb::right_shoulder, button::rb},
        {sb::back, button::back},
        {sb::start, button::start},
        {sb::left_stick, button::ls},
        {sb::right_stick, button::rs},
        {sb::dpad_up, button::dpad_up},
        {sb::dpad_down, button::dpad_down},
        {sb::dpad_left, button::dpad_left},
        {sb::dpad_right, button::dpad_right},
    };
    uint32_t out = 0;
    for (const auto& m : kMap) {
        if (b & m.from) out |= m.to;
    }
    if (with_guide && (b & sb::guide)) out |= button::guide;
    return out;
}

std::optional<fs::file_time_type> modification_time(const fs::path& p) {
    std::error_code ec;
    auto t = fs::last_write_time(p, ec);
    if (ec) return std::nullopt;
    return t;
}

// The body of the poll thread. Its own members are touched by that thread alone and need no lock;
// whatever other threads see goes through the cells.
class PollLoop {
  public:
    PollLoop(std::shared_ptr<PollerCells> cells, std::string mapping_text,
             std::optional<fs::file_time_type> profile_time)
        : c_(std::move(cells)),
          mapping_text_(std::move(mapping_text)),
          profile_time_(profile_time) {}

    void run() {
        if (c_->options.use_game_controller_library) {
            auto lib = platform::SdlPads::open(mapping_text_);
            if (lib) {
                library_ = std::move(*lib);
                // Opening happens before the lock is taken, so the rumble thread is not held up by
                // it. If opening fails, the loop goes on with raw HID pads only.
                std::lock_guard lock(c_->library_mutex);
                c_->library = library_;
            }
        }
        mapping_text_.clear();
        // clear() alone would keep the capacity; the mapping text is not needed again for the life
        // of the thread.
        mapping_text_.shrink_to_fit();
        for (;;) {
            cycle();
            c_->cycles.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            // Tested after the cycle, so even a poller stopped at once completes one.
            if (c_->stop->load()) break;
        }
        {
            // The published pointer goes first, so no new rumble call can pick the library up. A
            // call that already copied the pointer keeps the library alive until it returns.
            std::lock_guard lock(c_->library_mutex);
            c_->library.reset();
        }
        library_.reset();
        // The readers are only told to stop here, not waited for.
        for (auto& [path, flags] : readers_) flags->stop.store(true);
    }

  private:
    void reload_profile_if_changed() {
        const fs::path path = c_->options.profile_path();
        std::unique_lock saving(c_->profile_save_mutex, std::try_to_lock);
        if (!saving) return;  // tried again at the next check
        // The time is read before the content. If the file is replaced between the two, the older
        // time is recorded and the next check loads it again.
        auto t = modification_time(path);
        // Any difference counts, not just a newer time, so putting back an older copy of the file
        // is noticed too.
        if (!t || (profile_time_ && *t == *profile_time_)) return;
        auto loaded = load_profile_from_path(path);
        if (!loaded) return;  // tried again at the next check
        {
            std::lock_guard lock(c_->emulation_mutex);
            c_->slot_emulation = loaded->emulation_per_slot;
        }
        {
            std::lock_guard lock(c_->profile_mutex);
            c_->profile = std::move(*loaded);
        }
        profile_time_ = t;
    }

    // Brings the readers in line with the bus: first drops those that ended or whose path is gone,
    // then starts one for each listed path without a reader. A reader that finished while its pad
    // is still listed is therefore replaced within the same scan.
    void rescan() {
        const HidScanResult scan = c_->options.scan();
        xinput_physical_ = scan.xinput_count;
        std::set<std::string> present;
        for (const auto& pad : scan.pads) present.insert(pad.path);
        for (auto it = readers_.begin(); it != readers_.end();) {
            if (it->second->finished.load() || !present.count(it->first)) {
                it->second->stop.store(true);
                std::lock_guard lock(c_->hid_table->mutex);
                auto e = c_->hid_table->entries.find(it->first);
                // The owner test makes sure that only this reader's entry is removed, not one that
                // another reader has under the same path.
                if (e != c_->hid_table->entries.end() && e->second.owner == it->second.get()) {
                    c_->hid_table->entries.erase(e);
                }
                it = readers_.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& pad : scan.pads) {
            if (readers_.count(pad.path)) continue;
            auto flags = std::make_shared<HidReaderFlags>();
            {
                HidTableEntry entry;
                entry.info = pad;
                entry.owner = flags.get();
                entry.state.device_kind = pad.kind;
                std::lock_guard lock(c_->hid_table->mutex);
                // The entry is in the table before its reader starts. If the start fails it is
                // taken out again, and since readers_ has no such path, the next scan retries.
                c_->hid_table->entries[pad.path] = std::move(entry);
            }
            if (start_hid_reader(pad, c_->hid_table, flags, c_->stop, c_->options.hid_io)) {
                readers_[pad.path] = std::move(flags);
            } else {
                std::lock_guard lock(c_->hid_table->mutex);
                c_->hid_table->entries.erase(pad.path);
            }
        }
    }

    void cycle() {
        // Cycle 0 is left out because start() has just loaded the profile. At 2 ms of sleep per
        // cycle, 500 cycles take at least one second.
        if (n_ != 0 && n_ % 500 == 0) reload_profile_if_changed();
        // True for cycle 0 as well, so raw pads are looked for before the first slots are filled.
        if (n_ % 600 == 0) rescan();
        std::vector<platform::SdlPadSample> library_pads;
        if (library_) library_pads = library_->update();

        // Copied under the lock and used after it, so the readers are not blocked while slots are
        // worked out.
        std::vector<HidTableEntry> raw;
        {
            std::lock_guard lock(c_->hid_table->mutex);
            raw.reserve(c_->hid_table->entries.size());
            for (const auto& [path, e] : c_->hid_table->entries) raw.push_back(e);
        }
        // Sorting by path gives the raw pads an order that does not depend on how the table stores
        // them.
        std::sort(raw.begin(), raw.end(),
                  [](const auto& a, const auto& b) { return a.info.path < b.info.path; });
        ++n_;

        SlotFillInput in;
        const auto now = Clock::now();
        // XInput user indexes: the library's Xbox pads in order.
        std::vector<const platform::SdlPadSample*> xbox;
        for (const auto& p : library_pads) {
            // A fifth Xbox pad gets no index, and the loop over the other library pads skips it
            // too, so it does not appear through the library at all.
            if (p.xbox && xbox.size() < 4) xbox.push_back(&p);
        }
        std::array<int32_t, 4> xinput_ids{-1, -1, -1, -1};
        for (uint32_t i = 0; i < 4; ++i) {
            // While an index waits, its id stays -1 and it yields no candidate, so a pad plugged
            // in just after a miss can show up to half a second late.
            if (retry_at_[i] && now < *retry_at_[i]) continue;
            if (i >= xbox.size()) {
                // An absent user index is asked again only every 500 ms.
                retry_at_[i] = now + std::chrono::milliseconds(500);
                continue;
            }
            retry_at_[i].reset();
            const auto& p = *xbox[i];
            xinput_ids[i] = p.instance_id;
            PadCandidate c;
            // The key names the index, not the device: whichever pad comes first among the Xbox
            // pads is "xinput:0", and is shown as #1.
            c.key = "xinput:" + std::to_string(i);
            c.name = "Xbox / XInput Controller #" + std::to_string(i + 1);
            c.backend = "XInput-1.4";
            // Every XInput pad is given these fixed ids; what the library knows of its own ids is
            // not used.
            c.vid = 0x045E;
            c.pid = 0x028E;
            c.kind = device_kind::xinput;
            c.state.buttons = library_buttons(p.buttons, false);
            c.state.lx = library_stick(p.lx);
            c.state.ly = library_stick(p.ly);
            c.state.rx = library_stick(p.rx);
            c.state.ry = library_stick(p.ry);
            c.state.lt = library_trigger(p.lt);
            c.state.rt = library_trigger(p.rt);
            // Sampled once per cycle, so the rate shown here follows the poll loop. Raw HID pads
            // bring metrics from their table entry instead.
            xinput_metrics_[i].on_sample_at(now, c.state.lx, c.state.ly);
            c.poll_hz = xinput_metrics_[i].poll_hz;
            c.circularity_err_pct = xinput_metrics_[i].circularity_err_pct;
            c.route = SlotHardwareRoute::xinput(i);
            in.xinput.push_back(std::move(c));
        }
        for (const auto& p : library_pads) {
            if (p.xbox) continue;
            LibraryPadSample s;
            s.id = std::to_string(p.instance_id);
            s.name = p.name;
            s.vid = p.vid;
            s.pid = p.pid;
            s.buttons = library_buttons(p.buttons, true);
            // Axes and triggers are handed over as the library gave them, whereas the XInput
            // branch converts them with library_stick and library_trigger.
            s.lx = p.lx;
            s.ly = p.ly;
            s.rx = p.rx;
            s.ry = p.ry;
            s.lt = p.lt;
            s.rt = p.rt;
            in.library.push_back(std::move(s));
        }
        if (library_) {
            std::lock_guard lock(c_->library_mutex);
            // Replaces all four ids at once, so an index whose pad has gone returns to -1 and gets
            // no more rumble.
            c_->xinput_instance = xinput_ids;
        }
        for (auto& e : raw) {
            PadCandidate c;
            c.key = e.info.path;
            c.name = e.info.name;
            c.backend = e.info.is_bluetooth ? "RawHID-Bluetooth" : "RawHID-USB";
            c.vid = e.info.vid;
            c.pid = e.info.pid;
            c.kind = e.info.kind;
            c.state = e.state;
            c.poll_hz = e.metrics.poll_hz;
            c.circularity_err_pct = e.metrics.circularity_err_pct;
            c.battery = e.battery;
            c.is_bluetooth = e.info.is_bluetooth;
            c.route = SlotHardwareRoute::raw_hid(e.info.path, e.info.is_bluetooth, e.info.kind);
            in.raw.push_back(std::move(c));
        }
        in.xinput_physical = xinput_physical_;
        {
            std::lock_guard lock(c_->emulation_mutex);
            in.slot_emulation = c_->slot_emulation;
        }
        {
            std::lock_guard lock(c_->profile_mutex);
            in.profile = c_->profile;
        }
        SlotFillResult result;
        {
            std::lock_guard lock(c_->claims_mutex);
            // The claims lock is held for the whole call because fill_slots works on the set
            // itself, so a reset lands before or after a fill, not in the middle.
            result = fill_slots(in, c_->claims, library_metrics_, now);
        }
        {
            std::lock_guard lock(c_->routes_mutex);
            // Routes and rows are published under separate locks, so a caller asking for both may
            // get them from neighbouring cycles.
            c_->routes = result.routes;
        }
        {
            std::lock_guard lock(c_->devices_mutex);
            c_->devices = std::move(result.rows);
        }
    }

    std::shared_ptr<PollerCells> c_;
    std::string mapping_text_;
    std::optional<fs::file_time_type> profile_time_;
    std::shared_ptr<platform::SdlPads> library_;
    uint64_t n_ = 0;
    uint32_t xinput_physical_ = 0;
    // Flags by device path; the same object is shared with the reader thread and serves as the
    // owner mark in the table.
    std::map<std::string, std::shared_ptr<HidReaderFlags>> readers_;
    std::array<std::optional<Clock::time_point>, 4> retry_at_{};
    std::array<DeviceMetrics, 4> xinput_metrics_{};
    std::map<std::string, DeviceMetrics> library_metrics_;
};

RumbleIo rumble_io_for(const std::shared_ptr<PollerCells>& cells) {
    RumbleIo io;
    // Held weakly, so this callback does not keep the cells alive by itself and does nothing once
    // they are gone.
    std::weak_ptr<PollerCells> weak = cells;
    io.xinput = [weak](uint32_t index, uint16_t left, uint16_t right) {
        auto c = weak.lock();
        if (!c || index > 3) return;
        std::shared_ptr<platform::SdlPads> lib;
        int32_t id = -1;
        {
            std::lock_guard lock(c->library_mutex);
            lib = c->library;
            // Pointer and id are copied together, and the rumble call is made after the lock is
            // released, so a slow device does not stall the poll thread's next update.
            id = c->xinput_instance[index];
        }
        // XInput's left motor is the large, low-frequency one.
        if (lib && id >= 0) lib->rumble(id, left, right);
    };
    io.open_hid = cells->options.open_hid_output;
    io.now = [] { return Clock::now(); };
    return io;
}

bool spawn(const std::shared_ptr<PollerCells>& cells, std::string name,
           std::function<void()> body) {
    // Counted before the thread exists; otherwise stop_and_wait could see zero while a thread is
    // still starting. A failed start takes the count back.
    cells->running_threads.fetch_add(1);
    auto thread = try_spawn_named_thread(std::move(name), [cells, body = std::move(body)] {
        // The destructor lowers the count however the body is left. The cells it refers to are
        // held by the enclosing lambda.
        struct Done {
            PollerCells& c;
            ~Done() { c.running_threads.fetch_sub(1); }
        } done{*cells};
        body();
    });
    if (!thread) {
        cells->running_threads.fetch_sub(1);
        return false;
    }
    // Nobody joins these threads; the count is the only way to learn that they have ended.
    thread->detach();
    return true;
}

}  // namespace

// Fills the cells completely before the first thread starts, so this part needs no locks. A
// profile that cannot be loaded is replaced by a default one.
std::shared_ptr<UniversalGamepadPoller> UniversalGamepadPoller::start(PollerOptions options) {
    auto cells = std::make_shared<PollerCells>();
    cells->options = std::move(options);
    MappingDb db = cells->options.mapping_db();
    cells->sdl_mapping_count = db.mapping_lines;
    const fs::path path = cells->options.profile_path();
    cells->profile = load_profile_from_path(path).value_or(ControllerRemapProfile{});
    const auto profile_time = modification_time(path);
    cells->slot_emulation = cells->profile.emulation_per_slot;

    // The loop and the rumble sender hold the cells, not the poller handle.
    spawn(cells, "vellharbor-rumble-tx",
          [queue = cells->rumble_queue, stop = cells->stop, io = rumble_io_for(cells)] {
              run_rumble_tx(queue, stop, io);
          });
    spawn(cells, "vellharbor-pad-poller",
          [cells, text = std::move(db.text), profile_time]() mutable {
              PollLoop(cells, std::move(text), profile_time).run();
          });
    // The threads have their own reference to the cells, so dropping the returned handle does not
    // end polling.
    return std::make_shared<UniversalGamepadPoller>(cells);
}

std::vector<DetectedController> UniversalGamepadPoller::snapshot() const {
    std::lock_guard lock(cells_->devices_mutex);
    return cells_->devices;
}

SlotRoutes UniversalGamepadPoller::routes() const {
    std::lock_guard lock(cells_->routes_mutex);
    return cells_->routes;
}

// Clearing the set affects the next fill; the rows already published are changed as well, so that
// a snapshot taken before then shows no claim.
void UniversalGamepadPoller::reset_slot_claims() {
    {
        std::lock_guard lock(cells_->claims_mutex);
        cells_->claims.clear();
    }
    std::lock_guard lock(cells_->devices_mutex);
    for (auto& row : cells_->devices) row.active_claimed = false;
}

void UniversalGamepadPoller::set_slot_emulation(uint8_t slot, uint8_t emulation) {
    if (slot > 3) return;
    // Held to the end of the function, file write included, while the two inner locks are released
    // before the write so that the poll thread can go on.
    std::lock_guard saving(cells_->profile_save_mutex);
    {
        std::lock_guard lock(cells_->emulation_mutex);
        cells_->slot_emulation[slot] = emulation;
    }
    ControllerRemapProfile copy;
    {
        std::lock_guard lock(cells_->profile_mutex);
        cells_->profile.emulation_per_slot[slot] = emulation;
        // Slot 0 also sets the profile's single target: slot 0 with value 2 changes both fields,
        // slot 1 with value 2 only its own entry.
        if (slot == 0) cells_->profile.target_emulation = emulation;
        copy = cells_->profile;
    }
    (void)save_profile_to_path(config_file_path(), copy);
}

std::array<uint8_t, 4> UniversalGamepadPoller::slot_emulation() const {
    std::lock_guard lock(cells_->emulation_mutex);
    return cells_->slot_emulation;
}

void UniversalGamepadPoller::send_rumble_local(uint8_t slot, uint8_t large, uint8_t small) {
    if (slot > 3) return;
    std::optional<SlotHardwareRoute> route;
    {
        std::lock_guard lock(cells_->routes_mutex);
        // The route is the one from the last finished cycle; a slot with no pad has none, and the
        // request is dropped.
        route = cells_->routes[slot];
    }
    if (!route) return;
    cells_->rumble_queue->put(slot, RumbleRequest{std::move(*route), large, small});
}

// The new profile takes effect in memory before the write and stays in effect if the write fails;
// the returned status tells only about the file.
Status UniversalGamepadPoller::save_profile(ControllerRemapProfile profile) {
    std::lock_guard saving(cells_->profile_save_mutex);
    {
        std::lock_guard lock(cells_->emulation_mutex);
        cells_->slot_emulation = profile.emulation_per_slot;
    }
    {
        std::lock_guard lock(cells_->profile_mutex);
        cells_->profile = profile;
    }
    return save_profile_to_path(config_file_path(), profile);
}

ControllerRemapProfile UniversalGamepadPoller::profile() const {
    std::lock_guard lock(cells_->profile_mutex);
    return cells_->profile;
}

fs::path UniversalGamepadPoller::config_file_path() const {
    return cells_->options.profile_path();
}

uint32_t UniversalGamepadPoller::sdl_mapping_count() const {
    return cells_->sdl_mapping_count;
}

uint64_t UniversalGamepadPoller::cycles() const {
    return cells_->cycles.load();
}

// Must not be called from the poll or rumble thread, which would wait for itself. HID readers see
// the same stop flag but are not in the count, so they may still be ending when this returns.
void UniversalGamepadPoller::stop_and_wait() {
    cells_->stop->store(true);
    while (cells_->running_threads.load() > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace vh::gamepads
