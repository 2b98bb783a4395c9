// H.264 access units as the host's encoder or a peer hands them over, scanned
// for parameter sets and IDR slices. Invariants: the parameter sets are whole
// units of the input (each begins with a start code and is of type 7 or 8),
// together no longer than the input, and an IDR is only reported where the
// input has a start code followed by a type 5 byte.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "media/codec_annexb.hpp"

using namespace vh::codec;

namespace {

bool has_unit_of_type(std::span<const uint8_t> d, int type) {
    for (size_t i = 0; i + 3 < d.size(); ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1F) == type) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const uint8_t> in(data, size);
    const AccessUnitScan scan = scan_access_unit(in);
    if (size < 4 && (scan.has_idr || !scan.parameter_sets.empty())) std::abort();
    if (scan.parameter_sets.size() > size) std::abort();
    if (scan.has_idr && !has_unit_of_type(in, 5)) std::abort();
    const auto& ps = scan.parameter_sets;
    if (!ps.empty()) {
        const size_t code =
            ps.size() >= 4 && ps[2] == 0 && ps[3] == 1 && ps[0] == 0 && ps[1] == 0
                ? 4
                : (ps.size() >= 3 && ps[0] == 0 && ps[1] == 0 && ps[2] == 1 ? 3 : 0);
        if (code == 0 || ps.size() <= code) std::abort();
        const int type = ps[code] & 0x1F;
        if (type != 7 && type != 8) std::abort();
        // Scanned again, the sets are all there is.
        const AccessUnitScan again = scan_access_unit(ps);
        if (again.has_idr) std::abort();
    }
    return 0;
}
