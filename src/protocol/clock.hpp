#pragma once
#include <cstdint>

namespace vh::protocol {

// Wall-clock microseconds since 1970-01-01 00:00 UTC (0 when the clock reads
// earlier). Used for every packet header timestamp and round-trip sample.
std::uint64_t now_micros();

}  // namespace vh::protocol
