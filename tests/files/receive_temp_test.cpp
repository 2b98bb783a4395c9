// Receive files left by a transfer whose process died are removed at the
// next start; a transfer still running elsewhere, and every other file, stay.

#include "files/receive_temp.hpp"

#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include "reach/temp_dir.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;

TEST(ReceiveTempFiles, NamesThisProgramGivesThem) {
    const std::pair<const char*, bool> cases[] = {
        {".vh_recv_1767052800123456789.part", true},
        {".vh_recv_1.part", true},
        {".vh_recv_.part", false},
        {".vh_recv_12a.part", false},
        {".vh_recv_12.part.txt", false},
        {"vh_recv_12.part", false},
        {".VH_RECV_12.part", false},
        {".vh_recv_12.PART", false},
        {"movie.3.part", false},
        {".vh_recv_.part.part", false},
    };
    for (const auto& [name, ours] : cases) EXPECT_EQ(is_receive_temp_name(name), ours) << name;
}

TEST(ReceiveTempFiles, LeftoversGoAndEverythingElseStays) {
    test::TempDir tmp;
    const fs::path dir = tmp.path();
    tmp.write(".vh_recv_100.part", "killed transfer");
    tmp.write(".vh_recv_200.part", "another killed transfer");
    const char* kept[] = {"notes.part", ".vh_recv_1.txt", "vh_recv_300.part", "photo.jpg",
                          ".vh_recv_x.part"};
    for (const char* name : kept) tmp.write(name, "the user's");
    const fs::path outside = tmp.write("outside/victim.txt", "not in the folder");
    fs::create_symlink(outside, dir / ".vh_recv_400.part");
    fs::create_directory(dir / ".vh_recv_500.part");
    tmp.write("sub/.vh_recv_600.part", "in a subfolder");

    // A transfer running in another instance: its file is created and held.
    auto running = create_receive_temp_file(dir);
    ASSERT_TRUE(running) << running.error();

    EXPECT_EQ(remove_stale_receive_temp_files(dir), 2u);
    EXPECT_FALSE(fs::exists(dir / ".vh_recv_100.part"));
    EXPECT_FALSE(fs::exists(dir / ".vh_recv_200.part"));
    for (const char* name : kept) EXPECT_TRUE(fs::exists(dir / name)) << name;
    EXPECT_TRUE(fs::is_symlink(dir / ".vh_recv_400.part"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_directory(dir / ".vh_recv_500.part"));
    EXPECT_TRUE(fs::exists(dir / "sub" / ".vh_recv_600.part"));
    EXPECT_TRUE(fs::exists(running->path));

    // Its process gone (the descriptor closed with it), the next start removes it.
    const fs::path left = running->path;
    running->fd.reset();
    EXPECT_EQ(remove_stale_receive_temp_files(dir), 1u);
    EXPECT_FALSE(fs::exists(left));
}

TEST(ReceiveTempFiles, MissingFolderIsNothingToDo) {
    test::TempDir tmp;
    EXPECT_EQ(remove_stale_receive_temp_files(tmp.path() / "absent"), 0u);
}

}  // namespace
}  // namespace vh::file_share
