#include "media/capture_gpu.hpp"

#include <algorithm>

#include "platform/gpu_vaapi.hpp"

namespace vh::capture {

int gpu_vendor_rank(uint32_t vendor_id) {
    switch (vendor_id) {
        case 0x10DE:
            return 3;
        case 0x1002:
            return 2;
        case 0x8086:
        case 0x5143:
            return 1;
        default:
            return 0;
    }
}

std::vector<platform::RenderNode> order_render_nodes(std::vector<platform::RenderNode> all) {
    // Microsoft's id is WSL's paravirtual GPU, which forwards to a host GPU listed
    // under its own id. Software renderers have no VAAPI encoder and drop out later.
    std::vector<platform::RenderNode> nodes;
    for (auto& node : all) {
        if (node.vendor_id != 0x1414) nodes.push_back(std::move(node));
    }
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const platform::RenderNode& a, const platform::RenderNode& b) {
                         const int ra = gpu_vendor_rank(a.vendor_id);
                         const int rb = gpu_vendor_rank(b.vendor_id);
                         if (ra != rb) return ra > rb;
                         return a.dedicated_memory > b.dedicated_memory;
                     });
    return nodes;
}

std::vector<HardwareEncodeGpu> enumerate_hardware_encode_gpus() {
    const auto nodes = order_render_nodes(platform::list_render_nodes());
    std::vector<HardwareEncodeGpu> gpus;
    for (const auto& node : nodes) {
        auto opened = platform::open_vaapi_gpu(node.path);
        // A GPU without an H.264 encoder is no use to the encoder list.
        if (!opened || !opened->h264_encode) continue;
        HardwareEncodeGpu gpu;
        gpu.device = std::move(opened->device);
        gpu.render_node = node.path;
        gpu.driver_name = std::move(opened->driver_name);
        gpu.adapter_luid = AdapterLuid{node.minor, static_cast<int32_t>(node.major)};
        gpu.vendor_id = node.vendor_id;
        gpu.video_support = true;
        gpus.push_back(std::move(gpu));
    }
    return gpus;
}

}  // namespace vh::capture
