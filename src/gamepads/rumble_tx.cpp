#include "gamepads/rumble_tx.hpp"

namespace vh::gamepads {

void RumbleQueue::put(uint8_t slot, RumbleRequest request) {
    {
        std::lock_guard lock(mutex);
        entries[slot & 3] = std::move(request);
        ++wake_counter;
    }
    wake.notify_one();
}

void send_raw_hid_output_report_cached(HidHandleCache& cache, const RumbleIo& io,
                                       const std::string& path, std::span<const uint8_t> report) {
    auto it = cache.find(path);
    if (it == cache.end() || !it->second) {
        auto dev = io.open_hid(path);
        if (!dev) return;
        it = cache.insert_or_assign(path, std::move(dev)).first;
    }
    if (it->second->write(report)) return;
    // hidraw has only the one write path; a failure means the pad went away, and
    // the next request opens the path anew.
    cache.erase(it);
}

void RumbleSender::handle(uint8_t slot, const RumbleRequest& r) {
    switch (r.route.kind) {
        case SlotHardwareRoute::Kind::xinput:
            if (io.xinput)
                io.xinput(r.route.xinput_index, static_cast<uint16_t>(r.large * 257),
                          static_cast<uint16_t>(r.small * 257));
            return;
        case SlotHardwareRoute::Kind::raw_hid: {
            if (!r.route.is_bluetooth) {
                if (auto report = hid_rumble_report(r.route.pad_kind, false, r.large, r.small)) {
                    send_raw_hid_output_report_cached(cache, io, r.route.path, *report);
                }
                return;
            }
            const auto now = io.now();
            // Bluetooth pads choke on a flood of reports; a request that comes
            // too soon is dropped, not delayed.
            if (!bluetooth.may_send(slot, r.large, r.small, now)) return;
            if (auto report = hid_rumble_report(r.route.pad_kind, true, r.large, r.small)) {
                send_raw_hid_output_report_cached(cache, io, r.route.path, *report);
                bluetooth.sent(slot, now);
            }
            return;
        }
        case SlotHardwareRoute::Kind::none:
            return;
    }
}

void run_rumble_tx(const std::shared_ptr<RumbleQueue>& queue,
                   const std::shared_ptr<std::atomic<bool>>& stop, RumbleIo io) {
    RumbleSender sender{std::move(io), {}, {}};
    for (;;) {
        std::array<std::optional<RumbleRequest>, 4> taken;
        {
            std::unique_lock lock(queue->mutex);
            auto empty = [&] {
                for (const auto& e : queue->entries) {
                    if (e) return false;
                }
                return true;
            };
            while (empty()) {
                if (stop->load()) return;  // the cache closes its handles
                const uint32_t seen = queue->wake_counter;
                queue->wake.wait_for(lock, std::chrono::milliseconds(50),
                                     [&] { return queue->wake_counter != seen; });
            }
            for (size_t i = 0; i < 4; ++i)
                taken[i] = std::exchange(queue->entries[i], std::nullopt);
        }
        for (uint8_t slot = 0; slot < 4; ++slot) {
            if (taken[slot]) sender.handle(slot, *taken[slot]);
        }
    }
}

}  // namespace vh::gamepads
