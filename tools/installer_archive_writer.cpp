#include "installer_archive_writer.hpp"

#include <zlib.h>

#include <stdexcept>
#include <string_view>

namespace vh::tools {
namespace {

void put_le(Bytes& out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

Bytes pack_entries(const std::vector<ArchiveEntry>& entries, std::int64_t count) {
    Bytes out;
    put_le(out, count < 0 ? entries.size() : static_cast<std::uint64_t>(count), 4);
    for (const ArchiveEntry& e : entries) {
        if (e.name.size() > 0xFFFF) throw std::length_error("entry name longer than 65535 bytes");
        put_le(out, e.name.size(), 2);
        out.insert(out.end(), e.name.begin(), e.name.end());
        put_le(out, e.data.size(), 8);
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

Bytes zlib_compress(const Bytes& content) {
    uLongf size = compressBound(static_cast<uLong>(content.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, content.data(), static_cast<uLong>(content.size()),
                  Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compress2 failed");
    }
    out.resize(size);
    return out;
}

Bytes installer_bytes(const Bytes& stub, const Bytes& payload, std::int64_t offset) {
    Bytes out = stub;
    out.insert(out.end(), payload.begin(), payload.end());
    put_le(out, offset < 0 ? stub.size() : static_cast<std::uint64_t>(offset), 8);
    constexpr std::string_view kMagic = "VHINST11";
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    return out;
}

Bytes make_installer(const Bytes& stub, const std::vector<ArchiveEntry>& entries) {
    return installer_bytes(stub, zlib_compress(pack_entries(entries)));
}

}  // namespace vh::tools
