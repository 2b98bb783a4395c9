#include "host/pin_throttle.hpp"

#include <algorithm>
#include <functional>

namespace vh::host {

PinSource PinSource::ipv4(std::array<uint8_t, 4> octets) {
    PinSource s;
    std::copy(octets.begin(), octets.end(), s.ip.begin());
    return s;
}

PinSource PinSource::ipv6(const std::array<uint8_t, 16>& bytes) {
    static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(std::begin(kMapped), std::end(kMapped), bytes.begin()))
        return ipv4({bytes[12], bytes[13], bytes[14], bytes[15]});
    PinSource s;
    s.v6 = true;
    std::copy(bytes.begin(), bytes.begin() + 8, s.ip.begin());
    return s;
}

PinSource PinSource::of(const platform::UdpAddress& address) {
    return address.v6 ? ipv6(address.ip) : ipv4(address.v4_octets());
}

bool pins_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool PinThrottle::admit(const PinSource& source, std::string_view expected,
                        std::string_view offered, Clock::time_point now) {
    if (auto it = entries_.find(source); it != entries_.end()) {
        Entry& e = it->second;
        if (now < e.blocked_until) {
            // Keep a source that is still trying from being pushed out early.
            by_age_.splice(by_age_.end(), by_age_, e.age);
            return false;
        }
        if (e.back_off != Clock::duration::zero() &&
            now - e.blocked_until >= settings_.forget_after)
            forget(it);
    }
    ++checked_;
    if (pins_equal(expected, offered)) {
        if (auto it = entries_.find(source); it != entries_.end()) forget(it);
        return true;
    }
    note_wrong(source, offered, now);
    return false;
}

bool PinThrottle::backing_off(const PinSource& source, Clock::time_point now) const {
    const auto it = entries_.find(source);
    return it != entries_.end() && now < it->second.blocked_until;
}

void PinThrottle::note_wrong(const PinSource& source, std::string_view offered,
                             Clock::time_point now) {
    Entry& e = entry_for(source);
    std::erase_if(e.wrong,
                  [&](const Entry::Wrong& w) { return now - w.at >= settings_.wrong_window; });
    const std::size_t fingerprint = std::hash<std::string_view>{}(offered);
    for (const Entry::Wrong& w : e.wrong)
        if (w.fingerprint == fingerprint) return;  // a copy of a guess already counted
    e.wrong.push_back({now, fingerprint});
    if (e.back_off != Clock::duration::zero()) {
        // The first new wrong PIN after a back-off: the next one, twice as long.
        e.back_off = std::min<Clock::duration>(2 * e.back_off, settings_.longest_back_off);
        e.blocked_until = now + e.back_off;
        return;
    }
    if (static_cast<int>(e.wrong.size()) < settings_.wrong_allowed) return;
    e.back_off = settings_.first_back_off;
    e.blocked_until = now + e.back_off;
}

PinThrottle::Entry& PinThrottle::entry_for(const PinSource& source) {
    if (auto it = entries_.find(source); it != entries_.end()) {
        by_age_.splice(by_age_.end(), by_age_, it->second.age);
        return it->second;
    }
    while (!entries_.empty() && entries_.size() >= settings_.max_sources)
        forget(entries_.find(by_age_.front()));
    by_age_.push_back(source);
    Entry& e = entries_[source];
    e.age = std::prev(by_age_.end());
    return e;
}

void PinThrottle::forget(std::map<PinSource, Entry>::iterator it) {
    by_age_.erase(it->second.age);
    entries_.erase(it);
}

}  // namespace vh::host
