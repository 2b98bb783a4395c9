// Stands in for the native viewer in the launcher's test: writes what it was
// started with to the file $VH_LAUNCH_PROBE_OUT, one item a line:
//   arg <each argument after argv[0]>
//   fd <each open descriptor>
//   cwd <working folder>
// The file appears whole (written beside it, then renamed).

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const char* out = std::getenv("VH_LAUNCH_PROBE_OUT");
    if (out == nullptr) return 2;

    // The descriptors before this program opens any of its own.
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.') continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != own) fds.push_back(fd);
        }
        closedir(dir);
    }
    char cwd[4096] = {};
    if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';

    const std::string partial = std::string(out) + ".part";
    FILE* file = std::fopen(partial.c_str(), "w");
    if (file == nullptr) return 3;
    for (int i = 1; i < argc; ++i) std::fprintf(file, "arg %s\n", argv[i]);
    for (int fd : fds) std::fprintf(file, "fd %d\n", fd);
    std::fprintf(file, "cwd %s\n", cwd);
    std::fclose(file);
    return std::rename(partial.c_str(), out) == 0 ? 0 : 4;
}
