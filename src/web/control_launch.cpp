#include "web/control_launch.hpp"

#include <filesystem>
#include <system_error>

#include "platform/process_spawn.hpp"
#include "util/unicode.hpp"
#include "web/control_replies.hpp"

namespace vh::web_server {

Result<LaunchNativeReq> read_launch_native_req(const json::Value& value) {
    auto f = json::Fields::open(value, "struct LaunchNativeReq",
                                {"target", "udp_port", "pin", "fullscreen"});
    if (!f) return std::move(f).take_error();
    const json::Value* target = f->find("target");
    if (!f->from_array() && value.contains("host_ip")) {
        if (target != nullptr) return fail("duplicate field `target`");
        target = &value["host_ip"];
    }
    if (target == nullptr) return fail("missing field `target`");
    auto target_text = json::read_string(*target);
    if (!target_text) return std::move(target_text).take_error();

    LaunchNativeReq req;
    req.target = std::move(*target_text);
    auto udp_port = f->optional("udp_port", json::read_integer<uint16_t>);
    if (!udp_port) return std::move(udp_port).take_error();
    req.udp_port = *udp_port;
    auto pin = f->optional("pin", json::read_string);
    if (!pin) return std::move(pin).take_error();
    req.pin = std::move(*pin);
    auto fullscreen = f->optional("fullscreen", json::read_bool);
    if (!fullscreen) return std::move(fullscreen).take_error();
    req.fullscreen = *fullscreen;
    return req;
}

Result<std::vector<std::string>> native_client_args(const LaunchNativeReq& req) {
    const std::string target(trim_white_space(req.target));
    if (target.empty()) return fail("Thiếu địa chỉ kết nối");
    if (target.starts_with('-')) return fail("Địa chỉ kết nối không hợp lệ");
    const std::string pin(trim_white_space(req.pin.value_or("")));
    if (pin.starts_with('-')) return fail("Mã PIN không hợp lệ");

    std::vector<std::string> args{"--connect", target, "--port",
                                  std::to_string(req.udp_port.value_or(kDefaultViewerUdpPort))};
    if (!pin.empty()) {
        args.push_back("--pin");
        args.push_back(pin);
    }
    if (req.fullscreen) args.push_back(*req.fullscreen ? "--fullscreen" : "--windowed");
    return args;
}

NativeLauncher NativeLauncher::system() {
    NativeLauncher launcher;
    launcher.own_executable = []() -> Result<std::string> {
        std::error_code ec;
        (void)std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return fail(ec.message());
        // The link rather than the name it shows: the file stays startable
        // even once an update has renamed or removed it.
        return std::string("/proc/self/exe");
    };
    launcher.start = [](const std::string& program, const std::vector<std::string>& args) {
        return platform::spawn_detached(program, args);
    };
    return launcher;
}

Reply launch_native(const NativeLauncher& launcher, const LaunchNativeReq& req) {
    auto args = native_client_args(req);
    if (!args) return error_reply(args.error());
    auto program = launcher.own_executable();
    if (!program) return error_reply("Không tìm thấy tệp thực thi VellHarbor: " + program.error());
    const Status started = launcher.start(*program, *args);
    if (!started) return error_reply("Không thể mở Native Client: " + started.error());
    return ok_reply();
}

asio::awaitable<Reply> api_launch_native(std::shared_ptr<const NativeLauncher> launcher, Request&,
                                         LaunchNativeReq req) {
    // One short system call; the viewer is never waited for.
    co_return launch_native(*launcher, req);
}

}  // namespace vh::web_server
