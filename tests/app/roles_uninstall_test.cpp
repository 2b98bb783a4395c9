// --uninstall on a fake installation, in a private PID namespace: there the
// executable sees only the processes the test started, so it cannot end
// anything else of this user (the other tests' copies included).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app_sandbox.hpp"

namespace vh::testing {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Uninstall, EndsTheUsersCopiesAndRemovesTheInstallationButNotTheUsersData) {
    AppSandbox box;
    const fs::path t = box.tmp.path();
    // The other user's copy must reach its file.
    fs::permissions(t, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    const fs::path install = box.local / "Programs" / "VellHarbor";
    const fs::path fake = t / "elsewhere";
    fs::create_directories(install / "bin");
    fs::create_directories(fake / "parent");
    for (const auto& [from, to] : std::vector<std::pair<fs::path, fs::path>>{
             {"/usr/bin/sleep", install / "vellharbor"},
             {"/usr/bin/sleep", install / "bin" / "cloudflared"},
             {"/usr/bin/sleep", fake / "vellharbor"},
             {"/usr/bin/sleep", fake / "vellharbor-helper"},
             {"/bin/sh", fake / "parent" / "vellharbor"}}) {
        fs::copy_file(from, to);
        fs::permissions(to, fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    }
    for (const fs::path& dir : {t / "local", t / "local" / "Programs", install, fake, fake / "parent"})
        fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);

    box.tmp.write("outside/precious.txt", "not ours");
    fs::create_symlink(t / "outside" / "precious.txt", install / "link-out");
    fs::create_symlink(t / "outside", install / "dir-link");
    box.tmp.write("local/applications/vellharbor.desktop", "[Desktop Entry]\n");
    box.tmp.write("local/applications/other.desktop", "[Desktop Entry]\n");
    box.tmp.write("local/VellHarbor/controller_profiles.json", "{}");
    box.tmp.write("local/VellHarbor/WindowProfile/Local State", "{}");
    box.tmp.write("appdata/VellHarbor/host_code.txt", "ABCD-EFGH");
    box.tmp.write("appdata/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/vellharbor=vellharbor.desktop\n"
                  "text/html=chromium.desktop\n[Added Associations]\n"
                  "x-scheme-handler/vellharbor=vellharbor.desktop;\n");
    box.tmp.write("home/Desktop/vellharbor.desktop", "[Desktop Entry]\n");
    box.tmp.write("home/Desktop/notes.txt", "mine");
    box.tmp.write("home/Downloads/VellHarbor_Files/received.bin", "data");

    const std::string script = R"sh(
set -u
PATH=/usr/bin:/bin
state() { line=; read -r line < /proc/$1/stat 2>/dev/null; set -- $line; echo "${3:-gone}"; }
"$INSTALL/vellharbor" 300 & installed=$!
"$INSTALL/bin/cloudflared" 300 & tunnel=$!
"$FAKE/vellharbor" 300 & outside=$!
"$FAKE/parent/vellharbor" -c '/usr/bin/sleep 300 & echo $! > "$0"; wait' "$T/grandchild" & parent=$!
"$FAKE/vellharbor-helper" 300 & bystander=$!
setpriv --reuid=65534 --regid=65534 --clear-groups "$FAKE/vellharbor" 300 & foreign=$!
while [ ! -s "$T/grandchild" ]; do sleep 0.01; done
read -r grandchild < "$T/grandchild"
for p in $installed $tunnel $outside $parent $foreign; do
  while [ "$(readlink /proc/$p/exe)" = "$(readlink /proc/$$/exe)" ]; do sleep 0.01; done
done
"$APP" --uninstall; echo "uninstall=$?"
wait $installed; echo "installed=$?"
wait $tunnel; echo "tunnel=$?"
wait $outside; echo "outside=$?"
wait $parent; echo "parent=$?"
g=$(state $grandchild); [ "$g" = Z ] && g=gone; echo "grandchild=$g"
echo "bystander=$(state $bystander)"
echo "foreign=$(state $foreign)"
kill -9 $bystander $foreign; wait
)sh";
    std::vector<std::string> argv = {"/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                                     "/bin/sh", "-c", script};
    AppChild child(argv, box.env({{"INSTALL", install.string()},
                                  {"FAKE", fake.string()},
                                  {"T", t.string()},
                                  {"APP", app_executable().string()}}));
    const ChildEnd end = child.wait();
    ASSERT_EQ(end.exit_code, 0) << end.err;
    EXPECT_EQ(end.out,
              "uninstall=0\ninstalled=137\ntunnel=137\noutside=137\nparent=137\n"
              "grandchild=gone\nbystander=S\nforeign=S\n")
        << end.err;

    EXPECT_FALSE(fs::exists(fs::symlink_status(install)));
    EXPECT_TRUE(fs::exists(box.local / "Programs"));
    EXPECT_EQ(read_all(t / "outside" / "precious.txt"), "not ours");
    EXPECT_TRUE(fs::exists(fake / "vellharbor"));
    EXPECT_FALSE(fs::exists(box.local / "applications" / "vellharbor.desktop"));
    EXPECT_TRUE(fs::exists(box.local / "applications" / "other.desktop"));
    EXPECT_FALSE(fs::exists(box.home / "Desktop" / "vellharbor.desktop"));
    EXPECT_TRUE(fs::exists(box.home / "Desktop" / "notes.txt"));
    EXPECT_EQ(read_all(box.appdata / "mimeapps.list"),
              "[Default Applications]\ntext/html=chromium.desktop\n[Added Associations]\n");
    for (const fs::path& kept :
         {box.local / "VellHarbor" / "controller_profiles.json",
          box.local / "VellHarbor" / "WindowProfile" / "Local State",
          box.appdata / "VellHarbor" / "host_code.txt",
          box.home / "Downloads" / "VellHarbor_Files" / "received.bin"}) {
        EXPECT_TRUE(fs::exists(kept)) << kept;
    }
}

TEST(Uninstall, NothingInstalledIsNothingToDo) {
    AppSandbox box;
    AppChild child({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                    app_executable().string(), "--uninstall"},
                   box.env());
    const ChildEnd end = child.wait();
    EXPECT_EQ(end.exit_code, 0);
    EXPECT_EQ(end.out + end.err, "");
}

}  // namespace
}  // namespace vh::testing
