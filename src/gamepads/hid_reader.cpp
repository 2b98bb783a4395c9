/*
 * Decodes one raw HID pad's reports on a dedicated thread and publishes them in the table shared
 * with the poller. run_hid_reader opens the node, takes buffer sizes and the generic parser's
 * tables from the report descriptor, sends the pad its start-up traffic and then loops over timed
 * reads. The table entry is changed or erased only under the table's mutex and only while its
 * owner is this reader's flags object, so the entry must carry that owner before a reading can
 * appear. start_hid_reader runs the same function on a detached thread, which shares ownership of
 * the table and both flag objects.
 */
#include "gamepads/hid_reader.hpp"

#include <algorithm>
#include <thread>

#include "util/thread.hpp"

#include "gamepads/hid_descriptor.hpp"
#include "gamepads/hid_report_parsers.hpp"

namespace vh::gamepads {

namespace {

// Counts read errors in a row, since a successful read resets the count. With 20 ms between tries,
// errors that return at once end the reader after about 180 ms.
constexpr int kMaxConsecutiveFailures = 10;
// hidraw reads are bounded so that the stop flags are seen within this time even
// when the pad sends nothing (a pad at rest may report only on change).
constexpr int kReadTimeoutMs = 100;

bool stopping(const HidReaderFlags& flags, const std::atomic<bool>& poller_stop) {
    return flags.stop.load() || poller_stop.load();
}

void initialise_pad(platform::HidDevice& dev, const HidGamepadHandleInfo& pad,
                    const HidBufferSizes& sizes, const HidReaderIo& io) {
    // Sony pads on Bluetooth send their full reports only after their
    // calibration feature report has been read once.
    auto feature_read = [&](uint8_t id, size_t minimum) {
        // At least `minimum` bytes, at most 256: a feature length of 64 with a minimum of 41 asks
        // for 64. The first byte names the report wanted.
        std::vector<uint8_t> buf(std::min<size_t>(std::max(sizes.feature, minimum), 256), 0);
        buf[0] = id;
        // The second, shorter request is made only if the first one failed and was longer than the
        // minimum; otherwise it would repeat the same request.
        if (dev.get_feature_report(buf) || sizes.feature <= minimum) return;
        std::vector<uint8_t> small(minimum, 0);
        small[0] = id;
        (void)dev.get_feature_report(small);
    };
    if (pad.kind == device_kind::dualsense && pad.is_bluetooth) {
        feature_read(0x05, 41);
    } else if (pad.kind == device_kind::dualshock4 && pad.is_bluetooth) {
        feature_read(0x02, 37);
    } else if (pad.kind == device_kind::switch_pro && !pad.is_bluetooth) {
        // Handshake, then full input-report mode over USB.
        const size_t len = std::min<size_t>(std::max<size_t>(sizes.output, 64), 256);
        // Each command is padded with zeros to the full output length.
        auto send = [&](std::initializer_list<uint8_t> head) {
            std::vector<uint8_t> buf(len, 0);
            std::copy(head.begin(), head.end(), buf.begin());
            (void)dev.write(buf);
        };
        send({0x80, 0x02});
        // No reply is read here. Whatever the pad answers reaches the read loop, where the Switch
        // parser drops ids other than 0x30 and 0x3F.
        io.sleep(std::chrono::milliseconds(15));
        send({0x80, 0x04});
        io.sleep(std::chrono::milliseconds(15));
        send({0x01, 0x00, 0x00, 0x01, 0x40, 0x40, 0x00, 0x01, 0x40, 0x40, 0x03, 0x30});
    }
}

}  // namespace

HidBufferSizes hid_buffer_sizes(uint32_t input_len, uint32_t output_len, uint32_t feature_len) {
    HidBufferSizes s;
    // Zero selects the default, other lengths are clamped: 10 becomes 16 and 547 becomes 256.
    s.input = input_len == 0 ? 128 : std::clamp<size_t>(input_len, 16, 256);
    s.output = output_len == 0 ? 64 : std::clamp<size_t>(output_len, 2, 256);
    s.feature = feature_len == 0 ? 64 : std::clamp<size_t>(feature_len, 2, 256);
    return s;
}

HidReaderIo system_hid_reader_io() {
    HidReaderIo io;
    io.open = [](const std::string& path) { return platform::open_hid_device(path); };
    io.descriptor = [](const std::string& path) { return platform::read_hidraw_descriptor(path); };
    io.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    return io;
}

void run_hid_reader(const HidGamepadHandleInfo& pad, const std::shared_ptr<HidPadTable>& table,
                    const std::shared_ptr<HidReaderFlags>& flags,
                    const std::shared_ptr<std::atomic<bool>>& poller_stop, const HidReaderIo& io) {
    // A failed open skips to the clean-up below, so the entry is still removed and `finished`
    // still set.
    std::unique_ptr<platform::HidDevice> dev = io.open(pad.path);
    if (dev) {
        HidBufferSizes sizes;
        std::optional<HidGenericPad> generic;
        if (auto bytes = io.descriptor(pad.path)) {
            if (auto layout = parse_hid_report_descriptor(*bytes).gamepad_layout()) {
                // The lengths must be read before the layout is moved into the generic pad.
                sizes = hid_buffer_sizes(layout->input_report_length, layout->output_report_length,
                                         layout->feature_report_length);
                if (pad.kind == device_kind::generic_hid)
                    generic = make_generic_pad(std::move(*layout));
            }
        }
        initialise_pad(*dev, pad, sizes, io);

        std::vector<uint8_t> buf(sizes.input, 0);
        int failures = 0;
        while (!stopping(*flags, *poller_stop)) {
            const int n = dev->read(buf, kReadTimeoutMs);
            if (n == 0) continue;  // nothing within the time-out: not a failure
            if (n < 0) {
                // The tenth failure leaves the loop without another sleep.
                if (++failures >= kMaxConsecutiveFailures) break;
                io.sleep(std::chrono::milliseconds(20));
                continue;
            }
            failures = 0;
            const std::span<const uint8_t> report(buf.data(), std::min<size_t>(n, buf.size()));
            std::optional<HidPadReading> reading;
            switch (pad.kind) {
                case device_kind::dualshock4:
                    reading = parse_ds4_hid_report(report, pad.is_bluetooth);
                    break;
                case device_kind::dualsense:
                    reading = parse_dualsense_hid_report_ex(report, pad.is_bluetooth, 0);
                    break;
                case device_kind::switch_pro:
                    reading = parse_switch_pro_hid_report(report);
                    break;
                default:
                    reading = parse_generic_hid_report(report, generic ? &*generic : nullptr);
                    break;
            }
            if (!reading) continue;
            // The lock is taken only after the read and the parsing, so a waiting read never
            // blocks the poller. Ownership is checked anew for each report because the entry may
            // have changed hands meanwhile.
            std::lock_guard lock(table->mutex);
            auto it = table->entries.find(pad.path);
            if (it == table->entries.end() || it->second.owner != flags.get()) continue;
            reading->state.device_kind = pad.kind;
            it->second.state = reading->state;
            // A report without a battery level keeps the last known one.
            if (reading->battery) it->second.battery = reading->battery;
            it->second.metrics.on_sample(reading->state.lx, reading->state.ly);
        }
        // The node is closed before the entry goes and before `finished` is set.
        dev.reset();
    }
    {
        std::lock_guard lock(table->mutex);
        auto it = table->entries.find(pad.path);
        if (it != table->entries.end() && it->second.owner == flags.get()) table->entries.erase(it);
    }
    flags->finished.store(true);
}

bool start_hid_reader(const HidGamepadHandleInfo& pad, std::shared_ptr<HidPadTable> table,
                      std::shared_ptr<HidReaderFlags> flags,
                      std::shared_ptr<std::atomic<bool>> poller_stop, HidReaderIo io) {
    auto thread = try_spawn_named_thread("vellharbor-hid-reader",
                                         [pad, table, flags, poller_stop, io = std::move(io)] {
                                             // Whatever ends the reader, the poller must see it
                                             // finished.
                                             struct Finish {
                                                 HidReaderFlags& f;
                                                 // Repeats the store at the end of run_hid_reader;
                                                 // setting the flag twice does no harm.
                                                 ~Finish() { f.finished.store(true); }
                                             } finish{*flags};
                                             run_hid_reader(pad, table, flags, poller_stop, io);
                                         });
    // The body never ran, so the table entry and `finished` are untouched and remain the caller's
    // concern.
    if (!thread) return false;
    thread->detach();
    return true;
}

}  // namespace vh::gamepads
