// The host's file routes as other machines use them: the file gate, downloads
// by id with their headers, and uploads into the shared folder, on a real
// server over loopback.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <set>

#include "file_instances.hpp"
#include "files/file_ids.hpp"

namespace vh::web_server::test {
namespace {

// The id follows from the name alone, so a test can ask for a file without listing the folder
// first, even for one that does not exist.
std::string box_id(const std::string& name) {
    return file_share::stable_file_id("box", name);
}

// Gives only the request head, so the caller decides how much of the announced length follows. The
// Host names the remote address, which keeps the administrator's exemption out of play.
std::string raw_post(const Instance& at, const std::string& target, uint64_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: " + std::string(kRemoteIp) + ":" +
           std::to_string(at.port()) + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

class HostFileRoutes : public ::testing::Test {
  protected:
    vh::test::EnvGuard env;
    // Must come after env: the Instance constructor sets its folder variables through it.
    Instance b{env};
};

TEST_F(HostFileRoutes, TheGateLetsTheAdministratorInAndOthersOnlyWithSharingAndPin) {
    // The PIN sent below is the right one, so the refusals come from the sharing switch alone.
    b.share(false, "1234");
    const std::string download = "/api/files/download/" + box_id("x.txt");
    for (const std::string& path :
         {std::string("/api/files/list?pin=1234"), download + "?pin=1234"}) {
        auto r = request("GET", kRemoteIp, b.port(), path);
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_TRUE(r.body.empty());
    }
    auto upload =
        request("POST", kRemoteIp, b.port(), "/api/files/upload?name=x.txt&pin=1234", "x");
    EXPECT_EQ(upload.status, 403);
    // A refused upload must not leave even a temporary receive file behind.
    EXPECT_TRUE(names_in(b.shared()).empty());

    // No PIN and sharing still off: the administrator gets the list all the same, and the reply
    // reports the switch as it stands.
    auto admin = request("GET", kAdminIp, b.port(), "/api/files/list");
    ASSERT_EQ(admin.status, 200);
    const auto list = json_of(admin);
    EXPECT_EQ(list["ok"], true);
    EXPECT_EQ(list["allow_file_share"], false);
    EXPECT_EQ(list["folder"], b.shared().string());
    EXPECT_TRUE(list["files"].is_array());

    b.share(true, "1234");
    // %20 and + both decode to a space, which is trimmed before comparing. The three wrong entries
    // stay under the five that start the back-off, so one more belongs in a test of its own or
    // with the clock moved.
    const std::pair<const char*, int> pins[] = {
        {"?pin=%201234%20", 200}, {"?pin=+1234", 200}, {"?pin=1234", 200},
        {"?pin=12345", 403},      {"", 403},           {"?pin=", 403},
    };
    for (const auto& [query, status] : pins) {
        EXPECT_EQ(
            request("GET", kRemoteIp, b.port(), std::string("/api/files/list") + query).status,
            status)
            << query;
    }
    // A malformed query meets the framework's refusal before the gate.
    EXPECT_EQ(request("GET", kRemoteIp, b.port(), "/api/files/list?pin=1&pin=2").status, 400);

    // An empty PIN in the settings means none is asked for, and one sent anyway is ignored.
    b.share(true, "");
    EXPECT_EQ(request("GET", kRemoteIp, b.port(), "/api/files/list").status, 200);
    EXPECT_EQ(request("GET", kRemoteIp, b.port(), "/api/files/list?pin=any").status, 200);
}

// Guessing the PIN: after five wrong PINs the address is refused, the right
// PIN included, exactly as for a wrong one, until the back-off has passed;
// the administrator is never counted nor held back (here both come from
// 127.0.0.1: only the Host tells them apart).
TEST_F(HostFileRoutes, TheGateBacksAGuesserOffAndNeverTheAdministrator) {
    // Atomic because the server reads the clock on its own thread while the test moves it. Time
    // stands still between the moves, which makes the 30-second limit exact.
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::now()};
    b.engine->clock = [&] { return now.load(); };
    b.share(true, "482916");
    const auto list = [&](const char* ip, const std::string& query) {
        return request("GET", ip, b.port(), "/api/files/list" + query).status;
    };
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list(kAdminIp, "?pin=0"), 200) << "not counted";
    // The request without a PIN is one of the five, so leaving it out counts as a wrong guess too.
    for (const char* wrong : {"?pin=1", "?pin=2", "", "?pin=3", "?pin=4"})
        EXPECT_EQ(list(kRemoteIp, wrong), 403) << wrong;
    const auto refused = request("GET", kRemoteIp, b.port(), "/api/files/list?pin=482916");
    EXPECT_EQ(refused.status, 403) << "the right PIN is refused during the back-off";
    EXPECT_TRUE(refused.body.empty()) << "as a wrong PIN is";
    EXPECT_EQ(
        request("POST", kRemoteIp, b.port(), "/api/files/upload?name=x.txt&pin=482916", "x").status,
        403);
    EXPECT_EQ(list(kAdminIp, ""), 200) << "the administrator is never held back";
    // The back-off runs 30 seconds from the fifth wrong PIN: still refused at 29, let in at 30.
    // The refused tries in between do not lengthen it.
    now.store(now.load() + std::chrono::seconds(29));
    EXPECT_EQ(list(kRemoteIp, "?pin=482916"), 403);
    now.store(now.load() + std::chrono::seconds(1));
    EXPECT_EQ(list(kRemoteIp, "?pin=482916"), 200);
}

TEST_F(HostFileRoutes, DownloadsServeOfferedFilesOnlyWithTheirHeaders) {
    b.share(true, "");
    const fs::path shared = b.shared();
    std::ofstream(shared / ".notes") << "n";
    std::ofstream(shared / "half.part") << "p";
    std::ofstream(shared / "B\xC3\xA1o c\xC3\xA1o Q1.pdf") << "pdf";
    std::ofstream(shared / "empty.bin");
    const fs::path outside = b.tmp.write("outside/secret.txt", "secret");
    fs::create_symlink(outside, shared / "link.txt");
    const fs::path staged = b.tmp.write("elsewhere/offered.txt", "offered");
    // A staged file lies outside the shared folder, so its id is made from the full path, with a
    // prefix of its own, and is served only because the staged list holds it.
    const std::string stg = file_share::stable_file_id("stg", staged.string());
    b.state->files->staged.with([&](auto& list) { list.push_back({stg, staged}); });

    const auto get = [&](const std::string& id) {
        return request("GET", kRemoteIp, b.port(), "/api/files/download/" + id);
    };
    // A dot file can be fetched by its id although the list at the end leaves it out.
    EXPECT_EQ(text_of(get(box_id(".notes"))), "n");
    EXPECT_EQ(text_of(get(stg)), "offered");
    // Each of these gets the same bare 404: an unfinished .part file, a link whose target does
    // exist, a missing name, ids with no hash, and the staged id with its four-character prefix
    // swapped for an unknown one.
    for (const std::string& id :
         {box_id("half.part"), box_id("link.txt"), box_id("gone.txt"), std::string("box"),
          std::string("box_"), "abc_" + stg.substr(4)}) {
        auto r = get(id);
        EXPECT_EQ(r.status, 404) << id;
        EXPECT_TRUE(r.body.empty());
    }

    auto report = get(box_id("B\xC3\xA1o c\xC3\xA1o Q1.pdf"));
    ASSERT_EQ(report.status, 200);
    EXPECT_EQ(text_of(report), "pdf");
    auto empty = get(box_id("empty.bin"));
    EXPECT_EQ(empty.status, 200);
    EXPECT_TRUE(empty.body.empty());

    // One connection carries the next three requests, so body bytes wrongly sent after the HEAD
    // would be read as the start of the following reply.
    RawConnection c(kRemoteIp, b.port());
    const std::string head_of = std::string(" /api/files/download/") +
                                box_id("B\xC3\xA1o c\xC3\xA1o Q1.pdf") +
                                " HTTP/1.1\r\nHost: " + kRemoteIp + "\r\n\r\n";
    auto head = c.exchange("HEAD" + head_of, /*head_request=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200u);
    EXPECT_EQ(head->header(http::field::content_type), "application/octet-stream");
    EXPECT_EQ(head->header(http::field::content_length), "3");
    // The name goes out twice: as raw UTF-8 in filename, and percent-encoded in filename*, where
    // the bytes C3 A1 become %C3%A1 and a space becomes %20.
    EXPECT_EQ(head->header(http::field::content_disposition),
              "attachment; filename=\"B\xC3\xA1o c\xC3\xA1o Q1.pdf\"; "
              "filename*=UTF-8''B%C3%A1o%20c%C3%A1o%20Q1.pdf");
    auto after = c.exchange("GET" + head_of);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, "pdf");
    auto zero = c.exchange("GET /api/files/download/" + box_id("empty.bin") +
                           " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n");
    ASSERT_TRUE(zero);
    // The length is announced even when it is zero, which tells a client on a kept connection that
    // the reply has ended.
    EXPECT_EQ(zero->header(http::field::content_length), "0");

    std::vector<std::string> listed;
    const auto list = json_of(request("GET", kRemoteIp, b.port(), "/api/files/list"));
    for (const auto& f : list["files"]) listed.push_back(f["name"]);
    std::sort(listed.begin(), listed.end());
    // Byte order puts the capital B first. The staged file shows under its plain file name beside
    // those of the shared folder.
    EXPECT_EQ(listed, (std::vector<std::string>{"B\xC3\xA1o c\xC3\xA1o Q1.pdf", "empty.bin",
                                                "offered.txt"}));
}

TEST_F(HostFileRoutes, UploadsLandUnderSafeFreeNames) {
    b.share(true, "77");
    const auto upload = [&](const std::string& query, const std::string& body,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
        auto r = request("POST", kRemoteIp, b.port(), "/api/files/upload" + query, body, headers);
        EXPECT_EQ(r.status, 200) << query;
        return text_of(r);
    };
    const fs::path shared = b.shared();
    // Compared as text, so this also fixes the compact form and the alphabetical order of the
    // keys.
    EXPECT_EQ(upload("?name=report.txt&pin=%2077", "hello"),
              R"({"name":"report.txt","ok":true,"saved_path":")" +
                  (shared / "report.txt").string() + R"(","size":5})");
    EXPECT_EQ(read_file(shared / "report.txt"), "hello");
    // Read without waiting: the record has to be settled before the reply goes out. Its direction
    // is the host's view, so a client's upload is a "download" here.
    const auto record = b.state->files->transfers.copy().front();
    EXPECT_EQ(record.direction, "download");
    EXPECT_EQ(record.state, "done");
    EXPECT_EQ(record.total_bytes, 5u);
    EXPECT_EQ(record.saved_path, (shared / "report.txt").string());

    // The order matters, as each case leaves its file for the next ones: shared_file.bin is taken
    // by the first, (1) by the second, so the fourth gets (2). A name parameter wins over the
    // header even when empty, and of ..%2F..%2Fevil.txt only the last part is kept.
    const struct {
        std::string query;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string lands_as;
    } cases[] = {
        {"?pin=77", {}, "shared_file.bin"},
        {"?pin=77", {}, "shared_file (1).bin"},
        {"?pin=77", {{"X-File-Name", "from-header.txt"}}, "from-header.txt"},
        {"?pin=77&name=", {{"X-File-Name", "ignored.txt"}}, "shared_file (2).bin"},
        {"?pin=77&name=..%2F..%2Fevil.txt", {}, "evil.txt"},
        {"?pin=77&name=report.txt", {}, "report (1).txt"},
    };
    for (const auto& c : cases) {
        const auto reply = nlohmann::json::parse(upload(c.query, "body", c.headers));
        EXPECT_EQ(reply["name"], c.lands_as) << c.query;
        EXPECT_EQ(read_file(shared / c.lands_as), "body");
    }
    EXPECT_FALSE(fs::exists(b.tmp.path() / "downloads" / "evil.txt"));

    const auto empty = nlohmann::json::parse(upload("?pin=77&name=empty.bin", ""));
    EXPECT_EQ(empty["size"], 0);
    // A body of zero bytes still has to produce a file.
    EXPECT_TRUE(fs::is_regular_file(shared / "empty.bin"));
    for (const std::string& name : names_in(shared)) EXPECT_FALSE(name.ends_with(".part")) << name;
}

TEST_F(HostFileRoutes, AnUploadCutShortLeavesNothingButItsErrorRecord) {
    b.share(true, "");
    {
        RawConnection c(kRemoteIp, b.port());
        c.send(raw_post(b, "/api/files/upload?name=cut.bin", 1 << 20));
        // 300,000 of the 1,048,576 announced bytes; the end of the block then closes the
        // connection.
        c.send(std::string(300'000, 'x'));
    }
    // The server notices the closed connection in its own time, so the record may still be running
    // here.
    const auto record = newest_settled(*b.state);
    EXPECT_EQ(record.state, "error");
    EXPECT_TRUE(record.error.starts_with("Mất kết nối giữa chừng: ")) << record.error;
    EXPECT_EQ(record.total_bytes, 1u << 20);
    // Checked without a wait, so the partial file must be gone before the record turns to error.
    EXPECT_TRUE(names_in(b.shared()).empty());
}

// Files this process writes stop growing at `bytes` for as long as it lives:
// a write beyond fails with EFBIG (the signal that would end the process is
// ignored meanwhile).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &before_);
        // Ignored before the limit is lowered, so no write can meet the limit while the signal
        // still ends the process.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = before_;
        // Only the soft limit goes down; with the hard one untouched, an unprivileged process can
        // raise it again in the destructor.
        lowered.rlim_cur = bytes;
        EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
    }
    // Undone in reverse: the limit is lifted before the signal gets its old handler back.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &before_);
        std::signal(SIGXFSZ, previous_);
    }
    // A copy would put the old limit and handler back early, while the other object still counts
    // on them.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit before_{};
    void (*previous_)(int) = SIG_DFL;
};

// The disk fails while the body is still coming, with the next pieces read
// meanwhile: the answer is the route's own text, the record says so, and no
// part of the file stays.
TEST_F(HostFileRoutes, AnUploadWhoseDiskFailsMidwayAnswersSoAndLeavesNoFile) {
    b.share(true, "");
    // The limit holds for the whole process, and so for the server running in it. At 256 KiB it
    // stops the 4 MiB body after a sixteenth.
    FileSizeLimit limit(256 * 1024);
    RawConnection c(kRemoteIp, b.port());
    const uint64_t length = 4 << 20;
    c.send(raw_post(b, "/api/files/upload?name=big.bin", length));
    c.send(std::string(length, 'x'));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    // The request itself was handled, so the status stays 200 and the failure shows only in the
    // JSON.
    EXPECT_EQ(reply->status, 200);
    const auto body = nlohmann::json::parse(reply->body);
    EXPECT_EQ(body["ok"], false);
    EXPECT_EQ(body["error"], "Lỗi ghi tệp xuống ổ đĩa");
    const auto record = newest_settled(*b.state);
    EXPECT_EQ(record.state, "error");
    EXPECT_EQ(record.error, "Lỗi ghi tệp xuống ổ đĩa");
    EXPECT_TRUE(names_in(b.shared()).empty());
}

// A receive file left by a killed process goes when an instance starts on the
// same folder; the file of an upload another instance is still receiving stays.
TEST_F(HostFileRoutes, AStartRemovesLeftoverReceiveFilesButNotARunningUpload) {
    b.share(true, "");
    // Needs the exact form of a receive file, digits between .vh_recv_ and .part, or the start
    // would take it for the user's and leave it.
    const fs::path leftover = b.shared() / ".vh_recv_1767052800000000001.part";
    std::ofstream(leftover) << "cut off";
    {
        RawConnection c(kRemoteIp, b.port());
        c.send(raw_post(b, "/api/files/upload?name=slow.bin", 1000));
        // Ten of 1000 bytes leave the upload waiting for more, so its receive file stays open and
        // held.
        c.send(std::string(10, 'x'));
        // The digits in the new file's name are not known beforehand, so whatever is not the
        // leftover counts.
        const fs::path receiving = eventually([&]() -> std::optional<fs::path> {
            for (const auto& name : names_in(b.shared()))
                if (b.shared() / name != leftover) return b.shared() / name;
            return std::nullopt;
        });
        EXPECT_TRUE(receiving.filename().string().starts_with(".vh_recv_")) << receiving;

        // Creating the state is what cleans the folder; no second server is needed. The
        // environment still points at the first instance's folders, and the next check makes sure
        // both share one, without which the two after it would prove nothing.
        auto second = AppState::create(b.engine, nullptr, make_empty_lan_host_list());
        EXPECT_EQ(second->files->shared_dir, b.shared());
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_TRUE(fs::exists(receiving));
    }
    // The upload then breaks off and cleans up after itself.
    EXPECT_EQ(newest_settled(*b.state).state, "error");
}

TEST_F(HostFileRoutes, TwoUploadsOfOneNameThatFinishTogetherKeepBoth) {
    b.share(true, "");
    RawConnection first(kRemoteIp, b.port());
    RawConnection second(kRemoteIp, b.port());
    // Each upload holds back its last byte, so both are under way before either can finish and
    // claim the name.
    first.send(raw_post(b, "/api/files/upload?name=a.txt", 6) + "first");
    second.send(raw_post(b, "/api/files/upload?name=a.txt", 6) + "secon");
    first.send("!");
    second.send("d");
    auto one = first.read();
    auto two = second.read();
    ASSERT_TRUE(one && two);
    // Sets, because which upload gets the plain name depends on timing.
    const std::set<std::string> names = {nlohmann::json::parse(one->body)["name"],
                                         nlohmann::json::parse(two->body)["name"]};
    EXPECT_EQ(names, (std::set<std::string>{"a.txt", "a (1).txt"}));
    const std::set<std::string> contents = {read_file(b.shared() / "a.txt"),
                                            read_file(b.shared() / "a (1).txt")};
    // Both bodies are found whole, so neither upload overwrote the other or mixed with it.
    EXPECT_EQ(contents, (std::set<std::string>{"first!", "second"}));
}

}  // namespace
}  // namespace vh::web_server::test
