// Staging and sending files between two instances of the program, with the
// file dialog played by the test: the picked-files routes, and a browser
// upload spooled to disk and sent on, whose memory does not grow with the file.

#include <gtest/gtest.h>

#include <random>

#include "file_instances.hpp"
#include "platform/http_curl_stream.hpp"

namespace vh::web_server::test {
namespace {

// The dialog: whatever the test puts here next, and the titles it was shown.
struct Picker {
    std::mutex mutex;
    std::vector<fs::path> next;
    std::vector<std::string> titles;

    AppStateSetup setup() {
        AppStateSetup s;
        s.pick_files = [this](std::string_view title) {
            std::lock_guard lock(mutex);
            titles.emplace_back(title);
            return next;
        };
        return s;
    }
    void will_pick(std::vector<fs::path> paths) {
        std::lock_guard lock(mutex);
        next = std::move(paths);
    }
};

// "VmRSS:" (resident memory now) or "VmHWM:" (its peak since the last
// reset) of this process, in KiB.
uint64_t memory_kib(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key)) return std::stoull(line.substr(key.size()));
    }
    return 0;
}

void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool same_bytes(const fs::path& x, const fs::path& y) {
    std::ifstream a(x, std::ios::binary), b(y, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (a && b) {
        a.read(ba.data(), ba.size());
        b.read(bb.data(), bb.size());
        if (a.gcount() != b.gcount() ||
            !std::equal(ba.begin(), ba.begin() + a.gcount(), bb.begin()))
            return false;
    }
    return a.eof() && b.eof();
}

std::vector<std::string> spool_folders(const fs::path& temp) {
    std::vector<std::string> out;
    for (const auto& name : names_in(temp)) {
        if (name.starts_with("vh_up_")) out.push_back(name);
    }
    return out;
}

class Staging : public ::testing::Test {
  protected:
    vh::test::EnvGuard env;
    Picker picker;
    Instance a{env, picker.setup()};
    Instance b{env};

    std::string b_target() const { return std::string(kRemoteIp) + ":" + std::to_string(b.port()); }
};

TEST_F(Staging, PickedFilesAreOfferedWhereTheyLie) {
    const fs::path one = a.tmp.write("one/report.txt", "1");
    const fs::path other = a.tmp.write("two/report.txt", "22");
    picker.will_pick({one, one, a.tmp.path() / "one", a.tmp.path() / "missing.txt"});
    auto staged = post_json(a, "/api/files/stage_pick", nullptr);
    EXPECT_EQ(staged["added"], 1);
    ASSERT_EQ(staged["files"].size(), 1u);
    EXPECT_EQ(staged["files"][0]["source"], "staged");
    EXPECT_EQ(picker.titles.back(), "Chọn tệp chia sẻ cho máy khác tải về (0-copy)");
    EXPECT_EQ(post_json(a, "/api/files/stage_pick", nullptr)["added"], 0);

    picker.will_pick({other});
    staged = post_json(a, "/api/files/stage_pick", nullptr);
    ASSERT_EQ(staged["files"].size(), 2u);
    EXPECT_NE(staged["files"][0]["id"], staged["files"][1]["id"]);
    picker.will_pick({});
    EXPECT_EQ(post_json(a, "/api/files/stage_pick", nullptr)["added"], 0);

    const std::string id = staged["files"][0]["id"];
    auto unknown = post_json(a, "/api/files/unstage", {{"id", "stg_0000000000000000"}});
    EXPECT_EQ(unknown["removed"], false);
    EXPECT_EQ(unknown["files"].size(), 2u);
    auto removed = post_json(a, "/api/files/unstage", {{"id", id}});
    EXPECT_EQ(removed["removed"], true);
    ASSERT_EQ(removed["files"].size(), 1u);
    EXPECT_NE(removed["files"][0]["id"], id);

    // The body is judged before the administrator: another machine with a
    // malformed body meets the framework's refusal, with a good one 403.
    const std::pair<std::string, unsigned> remote[] = {
        {"{", 400}, {R"({"x":1})", 422}, {R"({"id":"x"})", 403}};
    for (const auto& [body, status] : remote) {
        EXPECT_EQ(request("POST", kRemoteIp, a.port(), "/api/files/unstage", body,
                          {{"Content-Type", "application/json"}})
                      .status,
                  status)
            << body;
    }
    EXPECT_EQ(request("POST", kRemoteIp, a.port(), "/api/files/stage_pick").status, 403);
}

TEST_F(Staging, PickedFilesAreSentOneAfterAnother) {
    b.share(true, "9");
    picker.will_pick({});
    EXPECT_EQ(post_json(a, "/api/client/files/send_pick", {{"target", ""}}),
              (nlohmann::json{{"ok", true}, {"queued", 0}}));
    EXPECT_EQ(picker.titles.back(), "Chọn tệp gửi sang máy chủ từ xa");

    const fs::path missing = a.tmp.path() / "gone.txt";
    picker.will_pick({a.tmp.write("x/a.txt", "a"), missing, a.tmp.write("y/b.txt", "bb")});
    EXPECT_EQ(post_json(a, "/api/client/files/send_pick", {{"target", "#9"}})["error"],
              "Thiếu địa chỉ hoặc Mã VellCode");
    EXPECT_EQ(post_json(a, "/api/client/files/send_pick", {{"target", b_target() + "#9"}}),
              (nlohmann::json{{"ok", true}, {"queued", 3}}));
    // The missing file leaves no record; the other two arrive in order.
    const auto last = newest_settled(*a.state, 2);
    EXPECT_EQ(last.name, "b.txt");
    EXPECT_EQ(last.state, "done");
    const auto records = a.state->files->transfers.copy();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, "a.txt");
    EXPECT_EQ(records[1].state, "done");
    EXPECT_EQ(read_file(b.shared() / "a.txt"), "a");
    EXPECT_EQ(read_file(b.shared() / "b.txt"), "bb");
}

TEST_F(Staging, ABrowserUploadIsSpooledThenSentWithoutGrowingMemory) {
    b.share(true, "55");
    const fs::path temp = a.tmp.path() / "tmp";
    fs::create_directories(temp);
    env.set("TMPDIR", temp.string());

    // Not all zeros, so that a lost or repeated piece shows.
    const fs::path source = a.tmp.path() / "x.bin";
    {
        std::ofstream out(source, std::ios::binary);
        std::mt19937_64 random(15);
        std::vector<uint64_t> block(1 << 17);
        for (int i = 0; i < 200; ++i) {
            for (auto& word : block) word = random();
            out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
        }
    }
    const uint64_t size = fs::file_size(source);

    platform::HttpStreamRequest r;
    r.method = "POST";
    r.host = kAdminIp;
    r.port = a.port();
    r.path = "/api/client/files/upload_browser?target=" + b_target() + "&pin=55&name=x.bin";
    r.body_length = size;
    std::ifstream in(source, std::ios::binary);
    r.read_body = [&](uint8_t* buffer, std::size_t capacity) -> Result<std::size_t> {
        in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(capacity));
        return static_cast<std::size_t>(in.gcount());
    };
    std::string answer;
    r.on_body = [&](const uint8_t* data, std::size_t n) -> Status {
        answer.append(reinterpret_cast<const char*>(data), n);
        return {};
    };

    const uint64_t before = memory_kib("VmRSS:");
    reset_peak_rss();
    const auto outcome = platform::http_stream(r);
    ASSERT_TRUE(outcome.ok()) << outcome.detail;
    EXPECT_EQ(answer, R"({"name":"x.bin","ok":true,"queued":1})");
    const auto sent = newest_settled(*a.state);
    EXPECT_EQ(sent.state, "done") << sent.error;
    EXPECT_EQ(sent.direction, "upload");
    EXPECT_EQ(sent.done_bytes, size);
    // Both instances live in this process: the whole 200 MiB held by either
    // side would show many times over. What does grow is the allocator's
    // per-thread arenas, each keeping a few freed 64 KiB pieces: bounded by
    // the number of server threads, not by the file.
    const uint64_t peak = memory_kib("VmHWM:");
    EXPECT_LT(peak, before + 32 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";

    EXPECT_TRUE(same_bytes(source, b.shared() / "x.bin"));
    EXPECT_EQ(newest_settled(*b.state).state, "done");
    eventually([&]() -> std::optional<bool> {
        if (!spool_folders(temp).empty()) return {};
        return true;
    });
    EXPECT_TRUE(spool_folders(temp).empty());
}

TEST_F(Staging, BrowserUploadsTakeSafeNamesAndCheckTheQueryFirst) {
    b.share(true, "");
    const auto upload = [&](const std::string& query, const std::string& body,
                            const char* ip = kAdminIp) {
        return request("POST", ip, a.port(), "/api/client/files/upload_browser" + query, body);
    };
    auto plain = upload("?target=" + b_target(), "abc");
    EXPECT_EQ(json_of(plain),
              (nlohmann::json{{"name", "upload.bin"}, {"ok", true}, {"queued", 1}}));
    auto nested = upload("?target=" + b_target() + "&name=..%2Fdir%5Cc.txt", "");
    EXPECT_EQ(json_of(nested)["name"], "c.txt");
    newest_settled(*a.state, 2);
    EXPECT_EQ(read_file(b.shared() / "upload.bin"), "abc");
    EXPECT_TRUE(fs::is_regular_file(b.shared() / "c.txt"));
    EXPECT_EQ(fs::file_size(b.shared() / "c.txt"), 0u);

    EXPECT_EQ(upload("", "x").status, 400);
    EXPECT_EQ(upload("", "x", kRemoteIp).status, 400);
    EXPECT_EQ(upload("?target=x&target=y", "x").status, 400);
    EXPECT_EQ(upload("?target=" + b_target(), "x", kRemoteIp).status, 403);
    EXPECT_EQ(json_of(upload("?target=%23", "x"))["error"], "Thiếu địa chỉ hoặc Mã VellCode");
}

// The real dialog function behind the routes, with zenity stood in for by a
// script on PATH: the first dialog stays open until the test closes it (or
// ten seconds pass, so a broken build cannot hang the suite); any later one
// answers at once with the same pick. Every start is written down.
class OneDialogAtATime : public ::testing::Test {
  protected:
    vh::test::EnvGuard env;
    Instance a{env};
    fs::path bin = a.tmp.path() / "bin";
    fs::path starts = bin / "zenity.starts";
    fs::path release = bin / "zenity.release";
    fs::path picked = a.tmp.write("pick/report.txt", "r");

    void SetUp() override {
        fs::create_directories(bin);
        std::ofstream(bin / "zenity")
            << "#!/bin/sh\n"
            << "echo start >> '" << starts.string() << "'\n"
            << "if [ \"$(wc -l < '" << starts.string() << "')\" -eq 1 ]; then\n"
            << "  i=0\n"
            << "  while [ ! -e '" << release.string()
            << "' ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n"
            << "fi\n"
            << "printf '%s\\n' '" << picked.string() << "'\n";
        fs::permissions(bin / "zenity", fs::perms::owner_all);
        env.set("PATH", bin.string() + ":/usr/bin:/bin");
        env.set("DISPLAY", ":99");
        env.unset("WAYLAND_DISPLAY");
    }
    std::size_t dialogs_started() {
        std::ifstream in(starts);
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

TEST_F(OneDialogAtATime, PickRequestsWhileADialogIsOpenAnswerAtOnceAsNothingPicked) {
    nlohmann::json first;
    std::thread open_dialog([&] { first = post_json(a, "/api/files/stage_pick", nullptr); });
    eventually([&]() -> std::optional<bool> {
        if (dialogs_started() == 1) return true;
        return {};
    });

    // Both pick routes, while the first dialog is still open: no second
    // dialog, and each answers as a cancelled one does (the target of the
    // send is never looked at).
    auto staged = post_json(a, "/api/files/stage_pick", nullptr);
    EXPECT_EQ(staged["added"], 0);
    EXPECT_EQ(staged["files"].size(), 0u);
    EXPECT_EQ(post_json(a, "/api/client/files/send_pick", {{"target", "127.0.0.1:1"}}),
              (nlohmann::json{{"ok", true}, {"queued", 0}}));
    EXPECT_EQ(dialogs_started(), 1u);

    std::ofstream(release).put('\n');
    open_dialog.join();
    EXPECT_EQ(first["added"], 1);

    // Once it has closed, the next pick shows a dialog again.
    EXPECT_EQ(post_json(a, "/api/files/stage_pick", nullptr)["added"], 0);  // already offered
    EXPECT_EQ(dialogs_started(), 2u);
}

}  // namespace
}  // namespace vh::web_server::test
