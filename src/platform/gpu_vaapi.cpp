#include "platform/gpu_vaapi.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace vh::platform {

struct GpuDevice {
    std::string path;
    int fd = -1;
    VADisplay display = nullptr;

    GpuDevice() = default;
    GpuDevice(const GpuDevice&) = delete;
    GpuDevice& operator=(const GpuDevice&) = delete;
    ~GpuDevice() {
        // Also after a failed vaInitialize: the display context vaGetDisplayDRM made
        // is only freed by vaTerminate.
        if (display) vaTerminate(display);
        if (fd >= 0) close(fd);
    }
};

namespace {

uint64_t read_sysfs_number(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string text;
    if (!(in >> text)) return 0;
    try {
        return std::stoull(text, nullptr, 0);
    } catch (...) {
        return 0;
    }
}

void silence_va(void*, const char*) {}

}  // namespace

std::vector<RenderNode> list_render_nodes() {
    std::vector<RenderNode> nodes;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("renderD", 0) != 0) continue;
        struct stat st {};
        if (stat(entry.path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
        RenderNode node;
        node.path = entry.path().string();
        node.major = major(st.st_rdev);
        node.minor = minor(st.st_rdev);
        const auto sys = std::filesystem::path("/sys/class/drm") / name / "device";
        node.vendor_id = static_cast<uint32_t>(read_sysfs_number(sys / "vendor"));
        node.dedicated_memory = read_sysfs_number(sys / "mem_info_vram_total");
        nodes.push_back(std::move(node));
    }
    std::sort(nodes.begin(), nodes.end(),
              [](const RenderNode& a, const RenderNode& b) { return a.path < b.path; });
    return nodes;
}

Result<VaapiGpu> open_vaapi_gpu(const std::string& render_node) {
    auto device = std::make_shared<GpuDevice>();
    device->path = render_node;
    device->fd = open(render_node.c_str(), O_RDWR | O_CLOEXEC);
    if (device->fd < 0) return fail("open " + render_node + " failed");
    device->display = vaGetDisplayDRM(device->fd);
    if (!device->display) return fail("vaGetDisplayDRM returned null");
    // libva prints driver probing to stderr; the caller reports what matters.
    vaSetErrorCallback(device->display, silence_va, nullptr);
    vaSetInfoCallback(device->display, silence_va, nullptr);
    int major_version = 0, minor_version = 0;
    VAStatus status = vaInitialize(device->display, &major_version, &minor_version);
    if (status != VA_STATUS_SUCCESS) {
        return fail(std::string("vaInitialize failed: ") + vaErrorStr(status));
    }

    VaapiGpu gpu;
    if (const char* vendor = vaQueryVendorString(device->display)) gpu.driver_name = vendor;
    const int max_entrypoints = vaMaxNumEntrypoints(device->display);
    std::vector<VAEntrypoint> entrypoints(static_cast<size_t>(std::max(max_entrypoints, 1)));
    for (VAProfile profile :
         {VAProfileH264High, VAProfileH264Main, VAProfileH264ConstrainedBaseline}) {
        int count = 0;
        if (vaQueryConfigEntrypoints(device->display, profile, entrypoints.data(), &count) !=
            VA_STATUS_SUCCESS) {
            continue;
        }
        for (int i = 0; i < count && i < static_cast<int>(entrypoints.size()); ++i) {
            if (entrypoints[i] == VAEntrypointEncSlice ||
                entrypoints[i] == VAEntrypointEncSliceLP) {
                gpu.h264_encode = true;
            }
        }
    }
    gpu.device = std::move(device);
    return gpu;
}

const std::string& gpu_device_path(const GpuDevice& device) {
    return device.path;
}

}  // namespace vh::platform
