// The upload client against a stub host: the request it sends (target, exact
// length, beyond 4 GiB too), how each answer is judged, and what it records.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "file_instances.hpp"
#include "files/file_client_request.hpp"
#include "files/file_transfer_client.hpp"
#include "reach/loopback_http_server.hpp"
#include "stub_host.hpp"

namespace vh::web_server::test {
namespace {

using file_share::HttpEndpoint;
using file_share::upload_file_to_host;

// Each test gets its own stub host and hub. tmp stands before hub because the hub's folder is
// built from its path, and the endpoint's port stays 0 until SetUp copies the one the stub
// received.
class UploadClient : public ::testing::Test {
  protected:
    vh::test::TempDir tmp;
    StubHost stub;
    file_share::FileShareHub hub{tmp.path() / "shared"};
    HttpEndpoint at{"127.0.0.1", 0, false};

    void SetUp() override { at.port = stub.port(); }
};

TEST_F(UploadClient, AnswersAreJudgedByStatusAlone) {
    const fs::path file = tmp.write("Báo cáo.txt", "payload");
    // A null error marks a status that must count as success. 403 has a message of its own, while
    // the other failures share one that carries the code.
    const std::pair<unsigned, const char*> statuses[] = {
        {200, nullptr},
        {201, nullptr},
        {204, nullptr},
        {403, "Sai mã PIN hoặc máy chủ tắt chia sẻ file"},
        {404, "Upload thất bại (HTTP 404)"},
        {500, "Upload thất bại (HTTP 500)"},
    };
    for (const auto& [status, error] : statuses) {
        stub.answer({status, "", {}});
        // The PIN is given with spaces around it; the target checked after the loop ends in
        // pin=12, so it is trimmed before it is sent.
        auto sent = upload_file_to_host(at, " 12 ", file, &hub);
        // New records go to the front of the list, so front() belongs to the upload just made in
        // this round.
        const auto record = hub.transfers.copy().front();
        EXPECT_EQ(record.direction, "upload");
        EXPECT_EQ(record.total_bytes, 7u);
        if (error == nullptr) {
            ASSERT_TRUE(sent) << status << ": " << sent.error();
            // The stub's answer has an empty body, so the name returned and recorded is the local
            // file's name.
            EXPECT_EQ(*sent, "Báo cáo.txt");
            EXPECT_EQ(record.state, "done");
            EXPECT_EQ(record.done_bytes, 7u);
            EXPECT_EQ(record.saved_path, "Báo cáo.txt");
        } else {
            ASSERT_FALSE(sent) << status;
            EXPECT_EQ(sent.error(), error);
            EXPECT_EQ(record.state, "error");
            EXPECT_EQ(record.error, error);
        }
    }
    // The name is encoded by UTF-8 bytes: "á" becomes %C3%A1, and the space becomes %20, not a
    // plus sign.
    EXPECT_EQ(stub.targets().back(), "/api/files/upload?name=B%C3%A1o%20c%C3%A1o.txt&pin=12");
    EXPECT_EQ(stub.last_content_length(), "7");
    EXPECT_EQ(stub.bytes_received(), 7u);

    // An answer without a status line reads as status 0.
    vh::test::LoopbackHttpServer garbage([](const vh::test::SeenRequest&) {
        vh::test::Reply r;
        r.raw = "not http\r\n";
        return r;
    });
    // A null hub is allowed: the upload runs and is judged, but nothing is recorded.
    auto zero = upload_file_to_host({"127.0.0.1", garbage.port(), false}, "", file, nullptr);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error(), "Upload thất bại (HTTP 0)");
}

TEST_F(UploadClient, EmptyAndHugeFilesGoOutWithTheirExactLength) {
    std::vector<std::tuple<uint64_t, uint64_t, float>> reports;
    const auto progress = [&](uint64_t sent, uint64_t size, float rate) {
        reports.emplace_back(sent, size, rate);
    };
    const fs::path empty = tmp.write("empty.bin", "");
    // An empty PIN leaves the pin parameter out of the target altogether, as the target check
    // below shows.
    ASSERT_TRUE(upload_file_to_host(at, "", empty, nullptr, progress));
    EXPECT_EQ(stub.last_content_length(), "0");
    ASSERT_EQ(reports.size(), 1u);  // only the final one
    EXPECT_EQ(std::get<0>(reports[0]), 0u);
    EXPECT_EQ(stub.targets().back(), "/api/files/upload?name=empty.bin");

    // Past 2^32 the length still goes out whole; the file is sparse, so the
    // test reads zeros, not a disk.
    const fs::path huge = tmp.path() / "huge.bin";
    // 4294967297 bytes: a length held in 32 bits would wrap to 1, so both the header and the
    // received count would show the loss.
    const uint64_t size = (uint64_t(1) << 32) + 1;
    const int fd = ::open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    reports.clear();
    auto sent = upload_file_to_host(at, "", huge, &hub, progress);
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(stub.last_content_length(), "4294967297");
    EXPECT_EQ(stub.bytes_received(), size);
    // Three reports are certain: the first piece, the last byte and the final one. How many fall
    // between them depends on how fast the transfer runs.
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(std::get<0>(reports[0]), file_share::kFilePieceBytes)
        << "the first piece is reported at once";
    // Reaching the last byte is reported while sending and the final report repeats the size, so
    // the last two entries both hold it.
    EXPECT_EQ(std::get<0>(reports[reports.size() - 2]), size) << "and the last byte";
    EXPECT_EQ(std::get<0>(reports.back()), size);
    EXPECT_EQ(hub.transfers.copy().front().done_bytes, size);
}

TEST_F(UploadClient, FilesThatCannotBeReadLeaveNoRecord) {
    auto missing = upload_file_to_host(at, "", tmp.path() / "gone.txt", &hub);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Không đọc được file " + (tmp.path() / "gone.txt").string() +
                                   ": No such file or directory");
    // A folder fails with a different message from a missing path, but both stop before a transfer
    // is begun, so the hub's list is still empty.
    auto folder = upload_file_to_host(at, "", tmp.path(), &hub);
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Mở file thất bại: Is a directory");
    EXPECT_TRUE(hub.transfers.copy().empty());

    // Nobody listens: the request never went out.
    const fs::path file = tmp.write("a.txt", "a");
    // The stub below is a temporary, destroyed at the end of its statement, so its port was free a
    // moment ago and nothing listens on it now.
    uint16_t closed_port = 0;
    { closed_port = StubHost().port(); }
    auto refused = upload_file_to_host({"127.0.0.1", closed_port, false}, "", file, &hub);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Gửi yêu cầu upload thất bại: ")) << refused.error();
    // This file could be read, so the transfer had begun; its record stays in the list and is
    // marked as failed.
    EXPECT_EQ(hub.transfers.copy().front().state, "error");
    // A host name with a slash in it gives the connection error, worded differently from the
    // refused request above.
    auto bad_host = upload_file_to_host({"a/b", 80, false}, "", file, &hub);
    ASSERT_FALSE(bad_host);
    EXPECT_EQ(bad_host.error(), "Không kết nối được a/b:80");
}

}  // namespace
}  // namespace vh::web_server::test
