#pragma once
// Picture conversions around the H.264 encoder and decoder: BGRA to NV12 with
// BT.709 limited-range integer arithmetic (direct or bilinearly scaled), and copies
// of decoder output into tight NV12 pictures.
//
// NV12: a luma plane of width x height bytes, then an interleaved chroma plane of
// width x height / 2 bytes holding Cb then Cr for each 2 x 2 block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "media/capture_frame.hpp"
#include "media/codec_nv12_bands.hpp"

namespace vh::codec {

// Y = ((47 R + 157 G + 16 B + 128) >> 8) + 16, in 16..235.
constexpr uint8_t bt709_luma(int r, int g, int b) {
    return static_cast<uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
}
// Chroma of block-averaged channels, in 16..240 (>> is a flooring shift).
constexpr uint8_t bt709_cb(int r, int g, int b) {
    return static_cast<uint8_t>(((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128);
}
constexpr uint8_t bt709_cr(int r, int g, int b) {
    return static_cast<uint8_t>(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128);
}

// What the conversion keeps between frames: scratch rows for the scaled form and the
// helper threads that convert bands of large pictures beside the caller.
struct Nv12ScaleScratch {
    // Horizontally scaled source rows and the two output rows, one set per thread.
    std::vector<uint8_t> rows;
    // Helpers for pictures large enough to share out (0: the caller converts alone);
    // the threads start with the first such picture.
    unsigned helper_threads = nv12_helper_threads(std::thread::hardware_concurrency());
    std::unique_ptr<Nv12BandWorkers> workers;
};

// Converts a tightly packed BGRA picture of in_width x in_height into `out`, a tight
// NV12 picture of width x height (both even, at least 2), resizing `out` to
// width x height x 3 / 2 (new bytes 128) first. Same size: direct 2 x 2 conversion;
// otherwise bilinear sampling with the shared pixel-centre tables, then the same
// arithmetic. `bgra` must hold in_width x in_height x 4 bytes. Large pictures are
// converted in bands on the scratch's helper threads too; every row pair is computed
// the same way whichever thread takes it, so the output does not depend on them.
void convert_bgra_to_nv12(std::span<const uint8_t> bgra, uint32_t in_width, uint32_t in_height,
                          uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                          Nv12ScaleScratch& scratch);

// Converts only the row pairs that `rows` touch of a tightly packed BGRA picture of
// width x height into `nv12`, an NV12 picture of the same size converted from the
// same picture before those rows changed; the other rows stay as they are. Each row
// pair comes out as the whole-picture conversion makes it.
void convert_bgra_rows_to_nv12(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                               std::span<const capture::RowRange> rows, std::vector<uint8_t>& nv12,
                               Nv12ScaleScratch& scratch);

// The direct conversion into a caller's buffer of width x height x 3 / 2 bytes.
void bgra_to_nv12_direct(const uint8_t* bgra, uint32_t width, uint32_t height, uint8_t* nv12);

// Plain one-pixel-at-a-time forms of both conversions, kept as the reference the
// vectorised code is checked and measured against.
namespace reference {
void bgra_to_nv12_direct(const uint8_t* bgra, uint32_t width, uint32_t height, uint8_t* nv12);
void bgra_to_nv12_scaled(const uint8_t* bgra, uint32_t in_width, uint32_t in_height, uint32_t width,
                         uint32_t height, uint8_t* nv12);
}  // namespace reference

// Which instruction set the vectorised conversion uses ("avx2" where the processor
// has it, else "sse2"); use_nv12_kernel switches it (false when not available here).
const char* nv12_kernel_name();
bool use_nv12_kernel(std::string_view name);

// Copies the crop rectangle of a strided NV12 picture (luma rows at src + row x stride,
// chroma plane at src + stride x plane_height) into `out` as a tight NV12 picture of
// (crop_width & ~1) x (crop_height & ~1). Source rows that do not lie wholly inside
// src_len stay mid-grey (128); it never fails.
void repack_nv12_into(const uint8_t* src, size_t src_len, size_t stride, size_t plane_height,
                      uint32_t crop_x, uint32_t crop_y, uint32_t crop_width, uint32_t crop_height,
                      std::vector<uint8_t>& out);

// A planar 4:2:0 picture (separate Y, Cb and Cr planes, as software H.264 decoders
// produce) with the height of its planes in rows.
struct I420Planes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    size_t y_stride = 0;
    size_t u_stride = 0;
    size_t v_stride = 0;
    size_t luma_rows = 0;    // rows available in the Y plane
    size_t chroma_rows = 0;  // rows available in each chroma plane
    size_t luma_width = 0;   // bytes readable in one Y row
    size_t chroma_width = 0;
};

// The crop rectangle of a planar picture as tight NV12, with the same size rules and
// grey filling as repack_nv12_into; crop_x and crop_y are cleared to even.
void pack_i420_into_nv12(const I420Planes& src, uint32_t crop_x, uint32_t crop_y,
                         uint32_t crop_width, uint32_t crop_height, std::vector<uint8_t>& out);

}  // namespace vh::codec
