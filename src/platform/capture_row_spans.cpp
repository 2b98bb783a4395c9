#include <algorithm>

#include "platform/capture_x11.hpp"

namespace vh::platform {

std::vector<RowSpan> damaged_row_spans(std::span<const std::pair<int64_t, int64_t>> rects,
                                       uint32_t height, uint32_t merge_gap, size_t max_spans) {
    std::vector<RowSpan> spans;
    for (const auto& [y, h] : rects) {
        const int64_t first = std::clamp<int64_t>(y, 0, height);
        const int64_t end = std::clamp<int64_t>(y + h, 0, height);
        if (end > first)
            spans.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(end - first)});
    }
    std::sort(spans.begin(), spans.end(),
              [](const RowSpan& a, const RowSpan& b) { return a.first < b.first; });
    std::vector<RowSpan> merged;
    for (const RowSpan& s : spans) {
        if (!merged.empty()) {
            RowSpan& last = merged.back();
            const uint64_t last_end = uint64_t{last.first} + last.count;
            if (uint64_t{s.first} <= last_end + merge_gap) {
                last.count = static_cast<uint32_t>(
                    std::max<uint64_t>(last_end, uint64_t{s.first} + s.count) - last.first);
                continue;
            }
        }
        merged.push_back(s);
    }
    // Each span is one round trip to the server: past the limit, the two spans with
    // the fewest rows between them become one.
    max_spans = std::max<size_t>(max_spans, 1);
    while (merged.size() > max_spans) {
        size_t best = 0;
        uint32_t best_gap = UINT32_MAX;
        for (size_t i = 0; i + 1 < merged.size(); ++i) {
            const uint32_t gap = merged[i + 1].first - (merged[i].first + merged[i].count);
            if (gap < best_gap) {
                best_gap = gap;
                best = i;
            }
        }
        merged[best].count = merged[best + 1].first + merged[best + 1].count - merged[best].first;
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
    return merged;
}

}  // namespace vh::platform
