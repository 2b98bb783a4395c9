#include "app/main_single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "reach/temp_dir.hpp"
#include "util/env_guard.hpp"

namespace vh::app {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstanceLockPath, RuntimeFolderElseAPerUserNameInTmp) {
    vh::test::EnvGuard env;
    env.set("XDG_RUNTIME_DIR", "/run/user/1000");
    EXPECT_EQ(single_instance_lock_path(), fs::path("/run/user/1000/vellharbor-app-v1.lock"));
    const fs::path shared = "/tmp/vellharbor-app-v1-" + std::to_string(::getuid()) + ".lock";
    env.unset("XDG_RUNTIME_DIR");
    EXPECT_EQ(single_instance_lock_path(), shared);
    env.set("XDG_RUNTIME_DIR", "");
    EXPECT_EQ(single_instance_lock_path(), shared);
    env.set("XDG_RUNTIME_DIR", "relative/run");
    EXPECT_EQ(single_instance_lock_path(), shared);
}

// flock locks belong to the open file, so a second open in this very process
// meets the first claim just as another process would.
TEST(SingleInstanceClaim, SecondClaimSeesTheFirstUntilItsFileCloses) {
    vh::test::TempDir tmp;
    const fs::path lock = tmp.path() / "vellharbor-app-v1.lock";
    EXPECT_EQ(claim_single_instance(lock), InstanceClaim::first);
    EXPECT_EQ(claim_single_instance(lock), InstanceClaim::second);
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A lock taken by someone else on a file we then find free again.
    const fs::path other = tmp.path() / "other.lock";
    const int fd = ::open(other.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(claim_single_instance(other), InstanceClaim::second);
    ::close(fd);
    EXPECT_EQ(claim_single_instance(other), InstanceClaim::first);
}

// The first control center's port, for a second start that asked for port 0.
TEST(SingleInstanceClaim, TheFirstRecordsItsPortInItsLockFile) {
    vh::test::TempDir tmp;
    const fs::path lock = tmp.path() / "vellharbor-app-v1.lock";
    EXPECT_EQ(recorded_instance_port(lock), std::nullopt);  // no file
    ASSERT_EQ(claim_single_instance(lock), InstanceClaim::first);
    EXPECT_EQ(recorded_instance_port(lock), std::nullopt);  // nothing written yet
    record_instance_port(lock, 41234);
    EXPECT_EQ(recorded_instance_port(lock), 41234);
    record_instance_port(lock, 9790);  // a shorter number leaves no digits behind
    EXPECT_EQ(recorded_instance_port(lock), 9790);
    EXPECT_EQ(claim_single_instance(lock), InstanceClaim::second);  // still held

    const fs::path target = tmp.write("elsewhere", "4242\n");
    const fs::path link = tmp.path() / "link.lock";
    fs::create_symlink(target, link);
    EXPECT_EQ(recorded_instance_port(link), std::nullopt);
    EXPECT_EQ(recorded_instance_port(tmp.write("junk.lock", "0\n")), std::nullopt);
}

TEST(SingleInstanceClaim, PlantedFilesAreNotUsed) {
    vh::test::TempDir tmp;
    const fs::path target = tmp.write("target", "x");
    const fs::path link = tmp.path() / "link.lock";
    fs::create_symlink(target, link);
    EXPECT_EQ(claim_single_instance(link), InstanceClaim::unavailable);

    const fs::path folder = tmp.path() / "folder.lock";
    fs::create_directories(folder);
    EXPECT_EQ(claim_single_instance(folder), InstanceClaim::unavailable);

    EXPECT_EQ(claim_single_instance(tmp.path() / "absent" / "x.lock"), InstanceClaim::unavailable);

    if (::geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const fs::path foreign = tmp.write("foreign.lock", "");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(claim_single_instance(foreign), InstanceClaim::unavailable);
}

}  // namespace
}  // namespace vh::app
