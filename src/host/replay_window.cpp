#include "host/replay_window.hpp"

namespace vh::host {

bool ReplayWindow::accept(uint32_t seq) {
    if (!started_ || seq > newest_) {
        const uint64_t ahead = started_ ? uint64_t(seq) - newest_ : kSpan;
        if (ahead >= kSpan)
            seen_.reset();
        else
            seen_ <<= ahead;
        started_ = true;
        newest_ = seq;
        seen_.set(0);
        return true;
    }
    const uint64_t behind = uint64_t(newest_) - seq;
    if (behind >= kSpan || seen_.test(behind)) return false;
    seen_.set(behind);
    return true;
}

}  // namespace vh::host
