// vh_make_installer STUB OUT NAME=FILE...
//
// Writes OUT as the installer program STUB with the given files appended in
// the form the updater reads; the program's own file goes in as
// "vellharbor=path/to/vellharbor". The result is made executable.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "installer_archive_writer.hpp"

namespace {

bool read_whole(const std::string& path, vh::tools::Bytes& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: vh_make_installer STUB OUT NAME=FILE...\n";
        return 2;
    }
    vh::tools::Bytes stub;
    if (!read_whole(argv[1], stub)) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::vector<vh::tools::ArchiveEntry> entries;
    for (int i = 3; i < argc; ++i) {
        const std::string spec = argv[i];
        const auto eq = spec.find('=');
        if (eq == std::string::npos || eq == 0) {
            std::cerr << "expected NAME=FILE, got " << spec << "\n";
            return 2;
        }
        vh::tools::ArchiveEntry entry{spec.substr(0, eq), {}};
        if (!read_whole(spec.substr(eq + 1), entry.data)) {
            std::cerr << "cannot read " << spec.substr(eq + 1) << "\n";
            return 1;
        }
        entries.push_back(std::move(entry));
    }
    const vh::tools::Bytes out = vh::tools::make_installer(stub, entries);
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!file.flush()) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    file.close();
    ::chmod(argv[2], 0755);
    return 0;
}
