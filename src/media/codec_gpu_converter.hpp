#pragma once
// BGRA-to-NV12 conversion on the GPU for encoders that take GPU input. Captured
// frames never live on the GPU with the X11 capture back-ends, and this build has no
// GPU video processor, so creation reports it unavailable and GPU-input encoders are
// never built; the CPU conversion (codec_nv12.hpp) serves every encoder.

#include <cstdint>
#include <memory>

#include "media/capture_frame.hpp"
#include "media/capture_gpu.hpp"
#include "util/result.hpp"

namespace vh::codec {

struct D3d11VideoConverter {
    uint32_t input_width = 0, input_height = 0;
    uint32_t dest_width = 0, dest_height = 0;
    uint32_t surface_width = 0, surface_height = 0;
    uint32_t fps = 0;

    static Result<D3d11VideoConverter> create(const capture::HardwareEncodeGpu& gpu,
                                              uint32_t input_width, uint32_t input_height,
                                              uint32_t dest_width, uint32_t dest_height,
                                              uint32_t surface_width, uint32_t surface_height,
                                              uint32_t fps);

    // Converts one BGRA texture into the next NV12 surface of the ring.
    Result<std::shared_ptr<const platform::GpuTexture>> convert(
        const std::shared_ptr<const platform::GpuTexture>& texture, uint32_t width,
        uint32_t height);
};

}  // namespace vh::codec
