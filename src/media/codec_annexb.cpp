#include "media/codec_annexb.hpp"

namespace vh::codec {

AccessUnitScan scan_access_unit(std::span<const uint8_t> data) {
    AccessUnitScan scan;
    const size_t n = data.size();
    if (n < 4) return scan;
    // Start of each start code (including a leading zero of the four-byte form) and the
    // first byte after it.
    struct Unit {
        size_t begin, payload;
    };
    std::vector<Unit> units;
    for (size_t i = 0; i + 2 < n; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            const size_t begin = (i > 0 && data[i - 1] == 0) ? i - 1 : i;
            units.push_back({begin, i + 3});
            i += 2;
        }
    }
    for (size_t u = 0; u < units.size(); ++u) {
        const size_t end = u + 1 < units.size() ? units[u + 1].begin : n;
        if (units[u].payload >= end) continue;
        const int type = data[units[u].payload] & 0x1F;
        if (type == 7 || type == 8)
            scan.parameter_sets.insert(scan.parameter_sets.end(), data.begin() + units[u].begin,
                                       data.begin() + end);
        if (type == 5) scan.has_idr = true;
    }
    return scan;
}

}  // namespace vh::codec
