#include "updater/updater_replace.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "reach/temp_dir.hpp"

namespace vh::updater {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::uint8_t> bytes_of(const std::string& s) {
    return {s.begin(), s.end()};
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

class ReplaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder = tmp.path() / "Chương trình's";
        exe = folder / "vellharbor";
        tmp.write("Chương trình's/vellharbor", old_bytes);
        ::chmod(exe.c_str(), 0750);
    }
    test::TempDir tmp;
    fs::path folder;
    fs::path exe;
    const std::string old_bytes = std::string(5000, 'o');
    const std::string new_bytes = std::string(7000, 'n');
};

TEST_F(ReplaceTest, PutsTheNewFileInPlaceAndKeepsTheOldOneAsABackup) {
    std::vector<bool> old_program_in_place;
    ReplaceHooks hooks;
    hooks.before_step = [&](ReplaceStep) {
        old_program_in_place.push_back(read_all(exe) == old_bytes);
        return ok();
    };
    ASSERT_TRUE(atomic_replace_running_exe(exe, bytes_of(new_bytes), hooks));
    // The path held the whole old program before every step.
    EXPECT_EQ(old_program_in_place, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(read_all(exe), new_bytes);
    EXPECT_EQ(mode_of(exe), 0750u);

    const auto names = names_in(folder);
    ASSERT_EQ(names.size(), 2u);
    const std::string backup = *std::next(names.begin());
    EXPECT_TRUE(backup.starts_with("vellharbor.old.")) << backup;
    EXPECT_GT(std::stoull(backup.substr(15)), 1'600'000'000'000ull);  // Unix milliseconds
    EXPECT_EQ(read_all(folder / backup), old_bytes);
}

TEST_F(ReplaceTest, ANewFileGetsItsFolderAndMode0755) {
    const fs::path fresh = tmp.path() / "a" / "b" / "vellharbor";
    ASSERT_TRUE(atomic_replace_running_exe(fresh, bytes_of(new_bytes)));
    EXPECT_EQ(read_all(fresh), new_bytes);
    EXPECT_EQ(mode_of(fresh), 0755u);
    EXPECT_EQ(names_in(fresh.parent_path()), std::set<std::string>{"vellharbor"});
}

TEST_F(ReplaceTest, AFailureAtAnyStepLeavesTheOldProgramAtItsPath) {
    const std::string write_text = "Không thể ghi bản mới vào " + exe.string() + ": injected";
    const std::string rename_text = "Không thể tạm đổi tên " + exe.string() + " -> ";
    struct Case {
        ReplaceStep step;
        bool links_refused;
        std::string error_start;
    };
    const Case cases[] = {
        {ReplaceStep::write_temp, false, write_text},
        {ReplaceStep::keep_backup, false, rename_text},
        {ReplaceStep::swap_in, false, write_text},
        {ReplaceStep::write_temp, true, write_text},
        {ReplaceStep::keep_backup, true, rename_text},
        // The old file had been moved aside: it is moved back.
        {ReplaceStep::swap_in, true, write_text},
    };
    for (const Case& c : cases) {
        ReplaceHooks hooks;
        hooks.links_refused = c.links_refused;
        hooks.before_step = [&](ReplaceStep step) -> Status {
            if (step == c.step) return fail("injected");
            return ok();
        };
        const Status r = atomic_replace_running_exe(exe, bytes_of(new_bytes), hooks);
        const int index = static_cast<int>(c.step);
        ASSERT_FALSE(r) << index;
        EXPECT_TRUE(r.error().starts_with(c.error_start)) << index << ": " << r.error();
        EXPECT_EQ(read_all(exe), old_bytes) << index;
        EXPECT_EQ(mode_of(exe), 0750u) << index;
        EXPECT_EQ(names_in(folder), std::set<std::string>{"vellharbor"}) << index;
    }
    // Where links are refused the old file is renamed aside, then replaced.
    ReplaceHooks no_links;
    no_links.links_refused = true;
    ASSERT_TRUE(atomic_replace_running_exe(exe, bytes_of(new_bytes), no_links));
    EXPECT_EQ(read_all(exe), new_bytes);
    EXPECT_EQ(names_in(folder).size(), 2u);
}

TEST_F(ReplaceTest, ARealFailedWriteLeavesTheOldProgram) {
    // A file size limit makes the write itself fail (EFBIG), as a full disk
    // would; root ignores a read-only folder, so permissions cannot show it.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const Status r = atomic_replace_running_exe(exe, bytes_of(new_bytes));
        const bool expected =
            !r && r.error() == "Không thể ghi bản mới vào " + exe.string() + ": File too large";
        ::_exit(expected ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_all(exe), old_bytes);
    EXPECT_EQ(names_in(folder), std::set<std::string>{"vellharbor"});
}

}  // namespace
}  // namespace vh::updater
