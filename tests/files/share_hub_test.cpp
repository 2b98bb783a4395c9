/*
 * Drives a FileShareHub directly, without a server, through its two halves: the list of transfers
 * and the list of files on offer. Transfers are begun, updated and finished by id, and the tests
 * read a copy of the list, newest first. Offered files come from the staged list and from the
 * hub's folder, merged and sorted on each call; that call also drops staged entries whose file is
 * gone, so calling it changes the hub. The rest covers the speed formula, the pacing of progress
 * writes and the JSON forms.
 */
#include "files/share_hub.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "files/file_ids.hpp"
#include "reach/temp_dir.hpp"

namespace vh::file_share {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets a file's modification time to whole Unix seconds.
void set_mtime(const fs::path& p, time_t seconds) {
    // The first entry is the access time and the second the modification time; both have to be
    // given.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Joins name and source, so one comparison checks the order, the names and where each file came
// from.
std::vector<std::string> names_of(const std::vector<SharedFileEntry>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name + "/" + e.source);
    return out;
}

TEST(FileShareHubTransfers, KeepsTheTwentyNewestWithIdsFromOne) {
    // The folder does not exist, which does not matter here: keeping transfers needs no folder.
    FileShareHub hub("/nonexistent");
    const uint64_t first = hub.begin_transfer("first.bin", kDirectionUpload, 10);
    EXPECT_EQ(first, 1u);
    for (int i = 0; i < 19; ++i) hub.begin_transfer("f", kDirectionDownload, 0);
    EXPECT_EQ(hub.transfers.copy().size(), 20u);
    EXPECT_EQ(hub.transfers.copy().back().id, first);

    // The first transfer and 19 more filled the list, so this one pushes out id 1 and leaves ids
    // 21 down to 2. Ids keep counting and are not reused.
    const uint64_t twenty_first = hub.begin_transfer("new.bin", kDirectionDownload, 5);
    EXPECT_EQ(twenty_first, 21u);
    const auto list = hub.transfers.copy();
    ASSERT_EQ(list.size(), 20u);
    EXPECT_EQ(list.front().id, twenty_first);
    EXPECT_EQ(list.back().id, 2u);

    // The pushed-out transfer cannot be brought back by finishing or failing it.
    hub.finish_transfer(first, 10, 1.0f, "/x");
    hub.fail_transfer(first, "late");
    // Compares the whole list, so a late call for a dropped id may neither add an entry nor touch
    // another one.
    EXPECT_EQ(hub.transfers.copy(), list);
}

TEST(FileShareHubTransfers, FinishFailAndProgressChangeOnlyTheirFields) {
    FileShareHub hub("/nonexistent");
    // Begun with a total of 0, meaning not known yet; the first progress write below supplies 400.
    const uint64_t id = hub.begin_transfer("a.txt", kDirectionDownload, 0);
    FileTransferStatus t = hub.transfers.copy().front();
    EXPECT_EQ(t.state, kStateRunning);
    EXPECT_EQ(t.done_bytes, 0u);
    EXPECT_TRUE(t.error.empty());
    EXPECT_TRUE(t.saved_path.empty());

    write_transfer_progress(hub, id, 100, 400, 2.5f);
    write_transfer_progress(hub, id, 150, 0, 3.0f);  // a total of 0 keeps the known total
    t = hub.transfers.copy().front();
    EXPECT_EQ(t.done_bytes, 150u);
    EXPECT_EQ(t.total_bytes, 400u);
    EXPECT_EQ(t.speed_mbps, 3.0f);

    hub.fail_transfer(id, "disk full");
    t = hub.transfers.copy().front();
    EXPECT_EQ(t.state, kStateError);
    EXPECT_EQ(t.error, "disk full");
    // Failing keeps the progress made so far, so the record still shows how far the transfer got.
    EXPECT_EQ(t.done_bytes, 150u);

    const uint64_t second = hub.begin_transfer("b.txt", kDirectionUpload, 9);
    // Begun with a total of 9 but finished with 12 bytes: the final count replaces both the done
    // and the total figure.
    hub.finish_transfer(second, 12, 4.0f, "/shared/b.txt");
    t = hub.transfers.copy().front();
    EXPECT_EQ(t.state, kStateDone);
    EXPECT_EQ(t.done_bytes, 12u);
    EXPECT_EQ(t.total_bytes, 12u);
    EXPECT_EQ(t.saved_path, "/shared/b.txt");
    EXPECT_TRUE(t.error.empty());
}

TEST(TransferSpeed, MebibytesPerSecondWithAFloorOnTheTime) {
    EXPECT_FLOAT_EQ(transfer_speed_mbps(2 * 1048576, 2s), 1.0f);
    // A time below one millisecond counts as one millisecond, which avoids dividing by zero: 1 MiB
    // in 0.001 s is 1000. The 500 microseconds in the next line are raised to the same floor.
    EXPECT_FLOAT_EQ(transfer_speed_mbps(1048576, 0s), 1000.0f);
    EXPECT_FLOAT_EQ(transfer_speed_mbps(1048576, 500us), 1000.0f);
    EXPECT_FLOAT_EQ(transfer_speed_mbps(0, 3s), 0.0f);
}

TEST(ProgressPacer, AllowsOneWritePer120Milliseconds) {
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    // The pacer reads this variable through the callback, so the test moves time by hand. Its wait
    // starts at construction: 119 ms is too early and 120 ms is due. The next wait runs from that
    // moment, so 60 ms more is refused and 120 ms is due again; a refusal does not restart the
    // wait.
    ProgressPacer pacer([&] { return now; });
    now += 119ms;
    EXPECT_FALSE(pacer.due());
    now += 1ms;
    EXPECT_TRUE(pacer.due());
    now += 60ms;
    EXPECT_FALSE(pacer.due());
    now += 60ms;
    EXPECT_TRUE(pacer.due());
}

class HostedFilesTest : public ::testing::Test {
  protected:
    // Must stay first, since the two paths below are built from it.
    vh::test::TempDir tmp;
    fs::path shared = tmp.path() / "shared";
    fs::path elsewhere = tmp.path() / "elsewhere";
    void SetUp() override {
        fs::create_directories(shared);
        fs::create_directories(elsewhere);
    }
    fs::path make(const fs::path& dir, const std::string& name, const std::string& content,
                  time_t mtime) {
        const fs::path p = dir / name;
        // The stream is a temporary and closes at the end of this statement. The time has to be
        // set after that, because a later flush would change it again.
        std::ofstream(p, std::ios::binary) << content;
        set_mtime(p, mtime);
        return p;
    }
    // Adds to the hub's list directly and checks nothing, so a folder or a path that later
    // vanishes can be staged; sorting those out is left to the listing.
    void stage(FileShareHub& hub, const fs::path& p) {
        hub.staged.with([&](auto& list) {
            list.push_back({stable_file_id("stg", p.string()), p});
        });
    }
};

TEST_F(HostedFilesTest, SortsNewestFirstThenByNameBytes) {
    FileShareHub hub(shared);
    make(shared, "a.txt", "aa", 1'700'000'000);
    make(shared, "B.txt", "bbb", 1'700'000'000);
    make(shared, "newest.txt", "n", 1'700'000'500);
    stage(hub, make(elsewhere, "a.txt", "staged", 1'700'000'000));

    const auto list = hub.list_hosted_files();
    // Equal times by name bytes ("B" < "a"); the staged a.txt came first when
    // collected and keeps its place before the received one.
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"newest.txt/received", "B.txt/received",
                                                        "a.txt/staged", "a.txt/received"}));
    const SharedFileEntry& received_a = list[3];
    // A received file's id comes from its name alone and a staged file's id from its full path, so
    // the two files called a.txt have different ids.
    EXPECT_EQ(received_a.id, stable_file_id("box", "a.txt"));
    EXPECT_EQ(received_a.size, 2u);
    // Whole seconds of file time turned into milliseconds: 1,700,000,000 times 1000.
    EXPECT_EQ(received_a.modified_ms, 1'700'000'000'000u);
    EXPECT_EQ(list[2].id, stable_file_id("stg", (elsewhere / "a.txt").string()));
    EXPECT_EQ(list[2].size, 6u);
}

TEST_F(HostedFilesTest, SkipsHiddenPartialFoldersAndLinksOfTheSharedFolder) {
    FileShareHub hub(shared);
    make(shared, "kept.txt", "k", 1'000);
    make(shared, "notes.part", "p", 1'000);
    make(shared, ".hidden", "h", 1'000);
    make(shared, ".vh_recv_7.part", "t", 1'000);
    make(shared, "upper.PART", "u", 1'000);  // case counts: listed
    fs::create_directories(shared / "sub");
    make(shared / "sub", "inner.txt", "i", 1'000);
    const fs::path secret = make(elsewhere, "secret.txt", "s", 1'000);
    // The link leads out of the shared folder. Listing it would offer a file that was never put
    // there, so links are left out even when their target can be read.
    fs::create_symlink(secret, shared / "link.txt");
    fs::create_symlink(elsewhere, shared / "dirlink");
    fs::create_symlink(shared / "missing", shared / "dangling.txt");
    // A named pipe is no regular file, and opening one for reading can block until a writer comes.
    ASSERT_EQ(::mkfifo((shared / "pipe").c_str(), 0600), 0);

    const auto list = hub.list_hosted_files();
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"kept.txt/received", "upper.PART/received"}));
}

TEST_F(HostedFilesTest, StagedFilesFollowLinksAndLeaveForGoodWhenGone) {
    FileShareHub hub(shared);
    const fs::path target = make(elsewhere, "real.txt", "r", 2'000);
    const fs::path link = elsewhere / "picked-link.txt";
    fs::create_symlink(target, link);
    const fs::path doomed = make(elsewhere, "doomed.txt", "d", 3'000);
    // Unlike links in the shared folder, a staged link is followed: it is listed under the link's
    // own name as long as its target exists.
    stage(hub, link);
    stage(hub, doomed);
    stage(hub, elsewhere);  // a folder is never an offered file

    auto list = hub.list_hosted_files();
    // doomed.txt comes first because its time, 3000, is newer than the link target's 2000.
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"doomed.txt/staged", "picked-link.txt/staged"}));
    // Three entries were staged; the listing has removed the folder from the hub's own list, not
    // just from its result.
    EXPECT_EQ(hub.staged.copy().size(), 2u);

    fs::remove(doomed);
    list = hub.list_hosted_files();
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"picked-link.txt/staged"}));
    // A new file at the same path does not bring the entry back.
    make(elsewhere, "doomed.txt", "again", 3'000);
    list = hub.list_hosted_files();
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"picked-link.txt/staged"}));
}

TEST_F(HostedFilesTest, StagedNameThatIsNotUtf8IsSharedBin) {
    FileShareHub hub(shared);
    // A lone byte E9 is "é" in Latin-1 but not valid UTF-8. The staged file is still offered,
    // under a substitute name, while the received one below is skipped.
    const fs::path odd = make(elsewhere, "caf\xe9.txt", "x", 1'000);
    stage(hub, odd);
    make(shared, "caf\xe9-received.txt", "x", 1'000);  // left out of the folder listing
    const auto list = hub.list_hosted_files();
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"shared.bin/staged"}));
}

TEST_F(HostedFilesTest, AnUnreadableFolderGivesTheStagedFilesAlone) {
    FileShareHub hub(tmp.path() / "no-such-folder");
    stage(hub, make(elsewhere, "only.txt", "o", 1'000));
    // A folder that cannot be read is not an error for the caller; it just adds nothing to the
    // list.
    EXPECT_EQ(names_of(hub.list_hosted_files()), (std::vector<std::string>{"only.txt/staged"}));
}

TEST(SharedFileJson, GenericFormsAndTheListReader) {
    FileTransferStatus t;
    t.id = 3;
    t.name = "a.txt";
    t.direction = kDirectionDownload;
    t.done_bytes = 5;
    t.total_bytes = 10;
    // The nearest float to 0.1 is written out at double precision, hence 0.10000000149011612 in
    // the expected text.
    t.speed_mbps = 0.1f;
    t.state = kStateRunning;
    EXPECT_EQ(transfer_to_json(t).dump(),
              R"({"direction":"download","done_bytes":5,"error":"","id":3,"name":"a.txt",)"
              R"("saved_path":"","speed_mbps":0.10000000149011612,"state":"running",)"
              R"("total_bytes":10})");

    const SharedFileEntry e{"box_1", "n.txt", 7, 1700, kSourceReceived};
    EXPECT_EQ(shared_file_to_json(e).dump(),
              R"({"id":"box_1","modified_ms":1700,"name":"n.txt","size":7,"source":"received"})");

    // The trailing space is deliberate input: white space after the value must not make the strict
    // parser refuse it.
    const auto object = json::parse_strict(shared_file_to_json(e).dump() + " ");
    ASSERT_TRUE(object);
    auto read = read_shared_file_entry(*object);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, e);

    // The reader also takes an array, with the values in the order id, name, size, modified_ms,
    // source.
    const auto array = json::parse_strict(R"(["box_1","n.txt",7,1700,"received"])");
    ASSERT_TRUE(array);
    read = read_shared_file_entry(*array);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, e);

    const auto wrong = json::parse_strict("42");
    ASSERT_TRUE(wrong);
    read = read_shared_file_entry(*wrong);
    ASSERT_FALSE(read);
    // Only the type's name is looked for, so the rest of the message may change; the missing-field
    // message below is compared in full.
    EXPECT_NE(read.error().find("struct SharedFileEntry"), std::string::npos) << read.error();

    const auto missing = json::parse_strict(R"({"id":"x","name":"n","size":1,"source":"s"})");
    ASSERT_TRUE(missing);
    read = read_shared_file_entry(*missing);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "missing field `modified_ms`");
}

}  // namespace
}  // namespace vh::file_share
