#include "reach/tunnel.hpp"

#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "util/thread.hpp"
#include "util/unicode.hpp"

namespace vh::tunnel {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> executable_dir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || exe.empty()) return std::nullopt;
    return exe.parent_path();
}

bool is_program_file(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

// A line that is not UTF-8 ends the reading, as does the end of the output or
// a failed read. One line is held at most this long; cloudflared's are short.
constexpr std::size_t kMaxLineBytes = 1u << 20;

// Where a piece of a longer line may end: before a character whose last
// bytes have not arrived yet, so that the piece is judged on what it holds.
std::size_t utf8_piece_end(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto c = static_cast<unsigned char>(text[text.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // inside a character: look further back
        const std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? text.size() - back : text.size();
    }
    return text.size();
}

void watch_output(platform::OwnedFd pipe, std::string pin, std::string suffix,
                  std::shared_ptr<std::atomic<bool>> stop,
                  std::shared_ptr<TunnelStatusCell> status) {
    const auto handle_line = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_valid_utf8(line)) return false;
        std::lock_guard lock(status->mutex);
        // Once stop has begun the status belongs to it: a line still in the
        // pipe must not bring back "ready" after "off".
        if (!stop->load()) apply_tunnel_line(status->state, line, suffix, pin);
        return true;
    };

    std::string pending;
    char buffer[8192];
    bool reading = true;
    while (reading) {
        const platform::PipeRead r = platform::read_pipe(pipe, buffer, sizeof buffer);
        if (r.kind != platform::PipeRead::Kind::data) break;
        pending.append(buffer, r.bytes);
        std::size_t start = 0;
        std::size_t newline;
        while ((newline = pending.find('\n', start)) != std::string::npos) {
            if (!handle_line(std::string_view(pending).substr(start, newline - start))) {
                reading = false;
                break;
            }
            start = newline + 1;
        }
        pending.erase(0, start);
        if (reading && pending.size() > kMaxLineBytes) {
            const std::size_t cut = utf8_piece_end(pending);
            if (!handle_line(std::string_view(pending).substr(0, cut))) reading = false;
            pending.erase(0, cut);
        }
    }
    if (reading && !pending.empty()) handle_line(pending);
    pipe.reset();

    std::lock_guard lock(status->mutex);
    if (!stop->load()) apply_unexpected_end(status->state);
}

}  // namespace

std::optional<fs::path> find_cloudflared() {
    std::vector<fs::path> places;
    if (const auto dir = executable_dir()) {
        places.push_back(*dir / "bin" / "cloudflared");
        places.push_back(*dir / "cloudflared");
    }
    if (const char* path = std::getenv("PATH"); path != nullptr && is_valid_utf8(path)) {
        std::string_view rest(path);
        while (true) {
            const std::size_t colon = rest.find(':');
            const std::string_view entry = trim_white_space(rest.substr(0, colon));
            // Empty and relative entries would search the current folder,
            // which an attacker may control.
            if (!entry.empty() && entry.front() == '/')
                places.push_back(fs::path(entry) / "cloudflared");
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    places.emplace_back("/usr/local/bin/cloudflared");
    places.emplace_back("/usr/bin/cloudflared");
    for (const fs::path& place : places) {
        if (is_program_file(place)) return place;
    }
    return std::nullopt;
}

Result<std::unique_ptr<InternetTunnel>> InternetTunnel::start(std::uint16_t http_port,
                                                              std::string_view pin) {
    const auto program = find_cloudflared();
    if (!program) return fail(kTextNotFound);
    return start_program(*program, http_port, pin);
}

Result<std::unique_ptr<InternetTunnel>> InternetTunnel::start_program(const fs::path& program,
                                                                      std::uint16_t http_port,
                                                                      std::string_view pin) {
    const std::vector<std::string> args = {
        "tunnel", "--no-autoupdate", "--protocol",
        "http2",  "--url",           "http://127.0.0.1:" + std::to_string(http_port)};
    auto child = platform::spawn_with_stderr_pipe(program.string(), args);
    if (!child) {
        return fail("Không thể khởi động Internet Tunnel (" + program.string() +
                    "): " + child.error());
    }
    std::unique_ptr<InternetTunnel> tunnel(new InternetTunnel());
    tunnel->status_->state.state = "starting";
    platform::OwnedFd pipe = child->take_stderr();
    tunnel->child_.emplace(std::move(*child));

    // The reader is not joined: it ends by itself when the pipe closes, which
    // stop makes happen by ending the program.
    auto reader = try_spawn_named_thread(
        kWatchThreadName, [pipe = std::move(pipe), pin = std::string(trim_white_space(pin)),
                           suffix = configured_tunnel_suffix(), stop = tunnel->stop_,
                           status = tunnel->status_]() mutable {
            watch_output(std::move(pipe), std::move(pin), std::move(suffix), std::move(stop),
                         std::move(status));
        });
    // Without a reader the tunnel runs on and its status stays "starting".
    if (reader) reader->detach();
    return tunnel;
}

TunnelState InternetTunnel::snapshot() const {
    std::lock_guard lock(status_->mutex);
    return status_->state;
}

void InternetTunnel::stop() {
    stop_->store(true);
    std::optional<platform::ChildProcess> child;
    {
        std::lock_guard lock(child_mutex_);
        child.swap(child_);
    }
    if (child) child->kill_and_reap();
    std::lock_guard lock(status_->mutex);
    status_->state = TunnelState{};
}

int InternetTunnel::child_pid() const {
    std::lock_guard lock(child_mutex_);
    return child_ ? int(child_->pid()) : -1;
}

}  // namespace vh::tunnel
