// Stands in for the relaunched program. It writes to $VH_RELAUNCH_RECORD, one
// per line: its start time (Unix ms), its working folder, its session id and
// process id, the descriptors above 2 it was given, then its arguments. The
// file appears whole (written aside, then renamed), so a test that polls for
// it never reads half of it.

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const char* record = std::getenv("VH_RELAUNCH_RECORD");
    if (record == nullptr) return 2;
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) == nullptr) return 3;
    std::string fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d)) fds += std::to_string(fd) + " ";
        }
        closedir(d);
    }
    std::string text = std::to_string(now) + "\n" + cwd + "\n" + std::to_string(getsid(0)) + " " +
                       std::to_string(getpid()) + "\n" + fds + "\n";
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    const std::string temp = std::string(record) + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (f == nullptr) return 4;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return std::rename(temp.c_str(), record) == 0 ? 0 : 5;
}
