#include "media/codec_annexb.hpp"

#include <cstring>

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
    // A start code ends in its only 01 byte, and coded slices hold few of those:
    // finding each 01 with memchr and looking at the two bytes before it reads the
    // unit at memory speed instead of byte by byte.
    const uint8_t* bytes = data.data();
    for (size_t j = 2; j < n;) {
        const void* one = std::memchr(bytes + j, 1, n - j);
        if (!one) break;
        j = size_t(static_cast<const uint8_t*>(one) - bytes);
        if (bytes[j - 1] == 0 && bytes[j - 2] == 0) {
            const size_t i = j - 2;
            const size_t begin = (i > 0 && bytes[i - 1] == 0) ? i - 1 : i;
            units.push_back({begin, j + 1});
        }
        ++j;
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
