#include "util/self_exe.hpp"

#include <system_error>

namespace vh {

const std::filesystem::path& executable_path() {
    static const std::filesystem::path path = [] {
        std::error_code ec;
        std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::filesystem::path() : p;
    }();
    return path;
}

}  // namespace vh
