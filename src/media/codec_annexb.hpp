#pragma once
// Reading the NAL units of an H.264 Annex B access unit.

#include <cstdint>
#include <span>
#include <vector>

namespace vh::codec {

struct AccessUnitScan {
    std::vector<uint8_t> parameter_sets;  // SPS (7) and PPS (8) units with start codes, in order
    bool has_idr = false;                 // an IDR slice (5) is present
};

// NAL units start at 00 00 01 or 00 00 00 01 and run to the next start code or the end;
// the type is the low 5 bits of the byte after the start code. Fewer than 4 bytes hold
// no unit.
AccessUnitScan scan_access_unit(std::span<const uint8_t> data);

}  // namespace vh::codec
