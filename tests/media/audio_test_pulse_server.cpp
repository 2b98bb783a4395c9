#include "media/audio_test_pulse_server.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace vh::testing {
namespace {

bool socket_accepts(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_strings(extra_env);
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    std::vector<char*> env;
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_strings(args);
    std::vector<char*> argv;
    for (auto& s : arg_strings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

}  // namespace

PrivatePulseServer::PrivatePulseServer() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vh-audio-pulse.XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        error_ = "mkdtemp failed";
        return;
    }
    folder_ = pattern;
    std::filesystem::create_directory(folder_ + "/runtime");
    std::filesystem::create_directory(folder_ + "/state");
    socket_ = folder_ + "/runtime/native";
    script_ = folder_ + "/server.pa";
    // The socket comes last, so a socket that accepts means the sink is in place.
    std::ofstream(script_) << "load-module module-null-sink sink_name=vh_null "
                              "sink_properties=device.description=VellHarborTestSink\n"
                              "set-default-sink vh_null\n"
                              "load-module module-native-protocol-unix auth-anonymous=1 socket="
                           << socket_ << "\n";
    start();
}

PrivatePulseServer::~PrivatePulseServer() {
    kill_now();
    if (!folder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
}

bool PrivatePulseServer::start() {
    kill_now();
    pid_ = spawn(
        {"pulseaudio", "-n", "-F", script_, "--daemonize=no", "--exit-idle-time=-1",
         "--use-pid-file=no", "--disallow-exit=no", "--log-target=stderr"},
        {"PULSE_RUNTIME_PATH=" + folder_ + "/runtime", "PULSE_STATE_PATH=" + folder_ + "/state"});
    if (pid_ <= 0) {
        error_ = "could not start pulseaudio";
        pid_ = -1;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (socket_accepts(socket_)) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            error_ = "pulseaudio exited during start-up";
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error_ = "pulseaudio did not open its socket";
    kill_now();
    return false;
}

void PrivatePulseServer::kill_now() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

bool PrivatePulseServer::pactl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"pactl", "-s", address()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = spawn(argv, {});
    if (pid <= 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

ScopedPulseServer::ScopedPulseServer(const std::string& address) {
    if (const char* previous = std::getenv("PULSE_SERVER")) {
        had_previous_ = true;
        previous_ = previous;
    }
    ::setenv("PULSE_SERVER", address.c_str(), 1);
}

ScopedPulseServer::~ScopedPulseServer() {
    if (had_previous_) {
        ::setenv("PULSE_SERVER", previous_.c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

}  // namespace vh::testing
