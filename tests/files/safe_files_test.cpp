// Received files are created new and finished under free names: a name that
// is taken, a planted link included, is passed over and never written
// through or replaced.

#include "files/safe_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "reach/temp_dir.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns a list into a NameSource: attempt 0 gives the first name, and attempts past the end repeat
// the last one. A list with a single taken name therefore collides on every try. The list must not
// be empty, since size() - 1 would wrap around.
NameSource names_of(std::vector<std::string> list) {
    return [list](int attempt) { return list[std::min<std::size_t>(attempt, list.size() - 1)]; };
}

TEST(SafeFiles, TakenNamesAndPlantedLinksArePassedOver) {
    test::TempDir tmp;
    const fs::path victim = tmp.write("victim.txt", "keep me");
    // The first name is a link to victim.txt. Were it followed, the bytes written below would land
    // in that file, so its contents are checked afterwards.
    fs::create_symlink(victim, tmp.path() / ".vh_recv_1.part");
    tmp.write(".vh_recv_2.part", "someone else's");

    auto made = create_new_file(
        tmp.path(), names_of({".vh_recv_1.part", ".vh_recv_2.part", ".vh_recv_3.part"}));
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->path, tmp.path() / ".vh_recv_3.part");
    ASSERT_TRUE(write_all(made->fd.get(), "new", 3));
    // Closes the descriptor before the file is read back by path.
    made->fd.reset();
    EXPECT_EQ(read_all(victim), "keep me");
    EXPECT_EQ(read_all(tmp.path() / ".vh_recv_2.part"), "someone else's");
    EXPECT_EQ(read_all(made->path), "new");

    // Only a taken name moves on; a missing folder is the system's answer.
    auto missing = create_new_file(tmp.path() / "nope", names_of({"x"}));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    // Every attempt gets the same taken name, so the search has to give up at some point and
    // return the last error.
    auto all_taken = create_new_file(tmp.path(), names_of({"victim.txt"}));
    ASSERT_FALSE(all_taken);
    EXPECT_EQ(all_taken.error(), "File exists");
}

TEST(SafeFiles, PrivateFoldersAreOursAlone) {
    test::TempDir tmp;
    fs::create_directory(tmp.path() / "vh_up_1");  // made first by another user
    auto dir = create_private_dir(tmp.path(), names_of({"vh_up_1", "vh_up_2"}));
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, tmp.path() / "vh_up_2");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type. 0700 gives the owner full access
    // and everyone else none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SafeFiles, FinishedFilesNeverReplaceEachOther) {
    test::TempDir tmp;
    const fs::path dest = tmp.path() / "shared";
    fs::create_directory(dest);
    // Both chose "a.txt" while it was free; the second finds it taken.
    const fs::path first = tmp.write("one.part", "first");
    const fs::path second = tmp.write("two.part", "second");
    auto a = move_to_free_name(first, dest, "a.txt", dest / "a.txt");
    // Same suggested path as the call before. The number goes between stem and extension, giving
    // "a (1).txt".
    auto b = move_to_free_name(second, dest, "a.txt", dest / "a.txt");
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(*a, dest / "a.txt");
    EXPECT_EQ(*b, dest / "a (1).txt");
    EXPECT_EQ(read_all(*a), "first");
    EXPECT_EQ(read_all(*b), "second");
    // The part files are gone afterwards: they were moved, not copied.
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));

    // A missing source is reported at once and not mistaken for a taken name, which would lead to
    // more attempts.
    auto gone = move_to_free_name(tmp.path() / "never.part", dest, "b.txt", dest / "b.txt");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "No such file or directory");
}

TEST(SafeFiles, ClockNamesNeverRepeat) {
    const NameSource names = unix_nanos_names(".vh_recv_", ".part");
    std::set<std::string> seen;
    // The attempt number cycles through 0, 1 and 2, so it cannot make 1000 names distinct by
    // itself. Calls that follow each other faster than the clock moves must still differ.
    for (int i = 0; i < 1000; ++i) seen.insert(names(i % 3));
    EXPECT_EQ(seen.size(), 1000u);
    EXPECT_TRUE(seen.begin()->starts_with(".vh_recv_"));
    EXPECT_TRUE(seen.begin()->ends_with(".part"));
}

}  // namespace
}  // namespace vh::file_share
