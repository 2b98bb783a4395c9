#include "media/codec_gpu_converter.hpp"

namespace vh::codec {

namespace {
constexpr const char* kNoVideoProcessor = "no GPU video processor on this system";
}

Result<D3d11VideoConverter> D3d11VideoConverter::create(const capture::HardwareEncodeGpu&, uint32_t,
                                                        uint32_t, uint32_t, uint32_t, uint32_t,
                                                        uint32_t, uint32_t) {
    return fail(std::string("ID3D11VideoDevice unavailable: ") + kNoVideoProcessor);
}

Result<std::shared_ptr<const platform::GpuTexture>> D3d11VideoConverter::convert(
    const std::shared_ptr<const platform::GpuTexture>&, uint32_t, uint32_t) {
    return fail(std::string("VideoProcessorBlt(BGRA->NV12) failed: ") + kNoVideoProcessor);
}

}  // namespace vh::codec
