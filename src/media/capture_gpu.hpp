#pragma once
// Hardware GPUs that can encode video, best first.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpu_vaapi.hpp"

namespace vh::capture {

// Identifies one GPU while the machine runs. On Linux it is the render node's device
// number (low part: minor, high part: major), so two records of the same node compare
// equal.
struct AdapterLuid {
    uint32_t low_part = 0;
    int32_t high_part = 0;
    bool operator==(const AdapterLuid&) const = default;
};

struct HardwareEncodeGpu {
    // Shared by every copy of the record; the node closes with the last copy.
    std::shared_ptr<platform::GpuDevice> device;
    std::string render_node;  // e.g. "/dev/dri/renderD128": what a VAAPI encoder opens
    std::string driver_name;  // VAAPI's vendor string, for display
    AdapterLuid adapter_luid;
    uint32_t vendor_id = 0;      // PCI vendor id
    bool video_support = false;  // VAAPI offers an H.264 encode entry point on this GPU
};

// Ordering rank of a PCI vendor: NVIDIA 3, AMD 2, Intel and Qualcomm 1, others 0.
int gpu_vendor_rank(uint32_t vendor_id);

// The candidate order: Microsoft's paravirtual node dropped, then vendor rank
// (highest first), then dedicated memory (largest first); ties keep their order.
std::vector<platform::RenderNode> order_render_nodes(std::vector<platform::RenderNode> nodes);

// Every render node whose GPU answers VAAPI with H.264 encode support, ordered by
// vendor rank (highest first), then dedicated memory (largest first), stably.
// Software renderers and Microsoft's (0x1414) are never listed. Empty when none.
std::vector<HardwareEncodeGpu> enumerate_hardware_encode_gpus();

}  // namespace vh::capture
