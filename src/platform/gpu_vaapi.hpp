#pragma once
// GPUs seen through their DRM render nodes and VAAPI.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace vh::platform {

// One open render node with an initialised VAAPI display; closed when the last
// shared owner lets go.
struct GpuDevice;

struct RenderNode {
    std::string path;  // "/dev/dri/renderD128"
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t vendor_id = 0;         // PCI vendor id from sysfs, 0 when unknown
    uint64_t dedicated_memory = 0;  // bytes of VRAM where the driver reports it, else 0
};

// Every /dev/dri/renderD* node, in name order. Empty when there is none.
std::vector<RenderNode> list_render_nodes();

struct VaapiGpu {
    std::shared_ptr<GpuDevice> device;
    std::string driver_name;   // vaQueryVendorString
    bool h264_encode = false;  // an H.264 profile offers a slice-encode entry point
};

// Opens the node and initialises VAAPI on it.
Result<VaapiGpu> open_vaapi_gpu(const std::string& render_node);

// The node a device was opened on.
const std::string& gpu_device_path(const GpuDevice& device);

}  // namespace vh::platform
