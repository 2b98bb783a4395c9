#pragma once
// Writes the installer form the updater reads: any leading bytes (the
// installer program), one zlib stream of the packed files, the stream's
// offset as u64 and the magic "VHINST11". Packed files: u32 count, then per
// file u16 name length, the name, u64 data length and the data, little-endian.
//
// The layers are separate so tests can build damaged archives from each.

#include <cstdint>
#include <string>
#include <vector>

namespace vh::tools {

using Bytes = std::vector<std::uint8_t>;

struct ArchiveEntry {
    std::string name;  // bytes as given (the updater wants UTF-8)
    Bytes data;
};

// The packed files as above; `count` overrides the number written in front
// (by default the number of entries).
Bytes pack_entries(const std::vector<ArchiveEntry>& entries, std::int64_t count = -1);

// One zlib (RFC 1950) stream of `content`.
Bytes zlib_compress(const Bytes& content);

// stub + payload + u64 offset + magic. `offset` overrides the offset written
// (by default the stub's length).
Bytes installer_bytes(const Bytes& stub, const Bytes& payload, std::int64_t offset = -1);

// All three in one: what the packaging writes.
Bytes make_installer(const Bytes& stub, const std::vector<ArchiveEntry>& entries);

}  // namespace vh::tools
