#pragma once
// Private per-user folders for one run of the executable: application data,
// local data, home, desktop, a runtime folder of its own (so the single
// control-center lock is private too), and a bin folder that is the child's
// whole PATH, holding recording stand-ins for the browsers and xdg-open.
// No session bus unless the test gives one.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app_child.hpp"
#include "display_keeper.hpp"
#include "reach/temp_dir.hpp"

namespace vh::testing {

class AppSandbox {
  public:
    AppSandbox() {
        namespace fs = std::filesystem;
        for (const auto* dir : {&appdata, &local, &home, &desktop, &runtime, &bin, &records}) {
            fs::create_directories(*dir);
        }
        fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    }

    std::vector<std::string> env(
        std::map<std::string, std::optional<std::string>> extra = {}) const {
        std::map<std::string, std::optional<std::string>> vars = {
            {"APPDATA", appdata.string()},
            {"LOCALAPPDATA", local.string()},
            {"HOME", home.string()},
            {"USERPROFILE", home.string()},
            {"XDG_CONFIG_HOME", std::nullopt},
            {"XDG_DATA_HOME", std::nullopt},
            {"XDG_DESKTOP_DIR", desktop.string()},
            {"XDG_RUNTIME_DIR", runtime.string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "no-bus").string()},
            {"PATH", bin.string()},
            {"VH_RECORDS", records.string()},
        };
        for (auto& [name, value] : extra) vars[name] = value;
        return environment_with(vars);
    }

    // A program `name` in bin that writes its path and arguments, one per
    // line, to records/<name>.<n> (n counts its starts) and ends. Shell
    // builtins only: PATH holds nothing else.
    void add_recording_program(const std::string& name) const {
        const auto path = bin / name;
        // Starts can run at once (two windows opened back to back): with
        // noclobber the redirection creates the file exclusively, so each start
        // claims its own number.
        std::ofstream(path)
            << "#!/bin/sh\n"
               "n=0\n"
               "until [ $n -ge 100 ] || (set -C; printf '%s\\n' \"$0\" \"$@\" > \"$VH_RECORDS/"
            << name << ".$n\") 2>/dev/null; do n=$((n+1)); done\n";
        ::chmod(path.c_str(), 0755);
    }

    // The lines of records/<name>.<n>, empty when that start has not been recorded.
    std::vector<std::string> recorded(const std::string& name, int n = 0) const {
        std::ifstream in(records / (name + "." + std::to_string(n)));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    int starts_of(const std::string& name) const {
        int n = 0;
        while (std::filesystem::exists(records / (name + "." + std::to_string(n)))) ++n;
        return n;
    }

    DisplayKeeper keeper;
    vh::test::TempDir tmp;
    std::filesystem::path appdata = tmp.path() / "appdata";
    std::filesystem::path local = tmp.path() / "local";
    std::filesystem::path home = tmp.path() / "home";
    std::filesystem::path desktop = tmp.path() / "home" / "Desktop";
    std::filesystem::path runtime = tmp.path() / "runtime";
    std::filesystem::path bin = tmp.path() / "bin";
    std::filesystem::path records = tmp.path() / "records";
};

}  // namespace vh::testing
