#pragma once
// The program's executable out of whatever an update delivered: an installer
// (any leading bytes, then a zlib payload, an 8-byte payload offset and the
// magic "VHINST11") or a bare executable.
//
// Inflated payload: u32 count, then `count` entries of u16 name_len, the name
// (UTF-8), u64 data_len and the data; all little-endian. The executable is the
// entry named "vellharbor" (ASCII case ignored).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vh::updater {

inline constexpr std::string_view kInstallerMagic = "VHINST11";
inline constexpr std::string_view kExecutableEntryName = "vellharbor";
// A 64 MiB download can inflate to tens of GiB; the payload's inflated size is
// capped far above any real program.
inline constexpr std::size_t kInstallerInflateCap = 512u * 1024 * 1024;

// A 64-bit little-endian ELF file for this build's machine (the ELF header's
// identification and e_machine; at least the 20 bytes up to e_machine).
bool is_native_elf(std::span<const std::uint8_t> bytes);

// Read as an installer (long enough for the trailer, ending in the magic);
// anything else is taken as a bare executable.
bool is_installer_archive(std::span<const std::uint8_t> bytes);

// An input ending in the magic is always read as an installer, so a damaged
// installer is an error and never installed as it is. Otherwise a native ELF
// is returned as it is. Errors: "Invalid VHINST11 payload offset",
// "Zlib giải nén bộ cài thất bại: {}" (also when the payload inflates past
// `inflate_cap`), "Truncated VHINST11 archive header",
// "Không tìm thấy VellHarbor.exe trong gói cài đặt VHINST11",
// "Tệp cập nhật không phải định dạng ELF hợp lệ".
Result<std::vector<std::uint8_t>> extract_vellharbor_exe_from_setup_bytes(
    std::span<const std::uint8_t> bytes, std::size_t inflate_cap = kInstallerInflateCap);

}  // namespace vh::updater
