// The viewer's file uploads against a real host: the program's own web server
// with its file routes, reached on a loopback address that is not the
// administrator's, so the PIN and the sharing switch decide.
#include "client/viewer_uploads.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "files/routes/file_instances.hpp"

namespace vh::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using web_server::test::Instance;

// Every toast of one job, in order, and its end.
struct ToastLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> toasts;
    bool finished = false;

    UploadObserver observer() {
        return {[this](const std::string& t) {
                    std::lock_guard lock(mutex);
                    toasts.push_back(t);
                },
                [this] {
                    std::lock_guard lock(mutex);
                    finished = true;
                    changed.notify_all();
                }};
    }
    std::vector<std::string> wait() {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return finished; })) << "job never ended";
        return toasts;
    }
};

bool is_progress(const std::string& toast, const std::string& name) {
    const std::string head = "Gửi " + name + ": ";
    return toast.starts_with(head) && toast.ends_with(" MB/s)") && toast.find("% (") != toast.npos;
}

class ViewerUploads : public ::testing::Test {
  protected:
    void SetUp() override {
        host.share(true, "2468");
        shared->host_http_endpoint.set(file_share::ResolvedEndpoint{
            file_share::HttpEndpoint{web_server::test::kRemoteIp, host.port(), false}, "2468"});
    }
    fs::path local(const std::string& name, const std::string& content) {
        return files.write(name, content);
    }
    std::vector<std::string> send(std::vector<fs::path> paths) {
        ToastLog log;
        spawn_viewer_file_uploads(shared, std::move(paths), log.observer());
        auto toasts = log.wait();
        const auto shown = shared->toast.copy();
        if (!toasts.empty()) {
            EXPECT_TRUE(shown && shown->text == toasts.back()) << "the title shows the newest";
            EXPECT_TRUE(shared->title_dirty.load());
        }
        return toasts;
    }
    // The progress toasts of one file, checked for their order; the last one.
    std::string progress_run(const std::vector<std::string>& toasts, size_t& at,
                             const std::string& name) {
        std::string last;
        while (at < toasts.size() && is_progress(toasts[at], name)) last = toasts[at++];
        EXPECT_FALSE(last.empty()) << "no progress toast for " << name;
        return last;
    }

    vh::test::EnvGuard env;
    Instance host{env};
    vh::test::TempDir files;
    std::shared_ptr<ViewerShared> shared = make_viewer_shared().shared;
};

TEST_F(ViewerUploads, OneFileIsAnnouncedProgressesAndEndsWithItsSavedName) {
    const std::string content(3 << 20, 'x');
    const auto toasts = send({local("Báo cáo.txt", content)});
    ASSERT_GE(toasts.size(), 3u);
    EXPECT_EQ(toasts.front(), "Đang gửi Báo cáo.txt...");
    size_t at = 1;
    const std::string last = progress_run(toasts, at, "Báo cáo.txt");
    EXPECT_TRUE(last.starts_with("Gửi Báo cáo.txt: 100% (")) << last;
    ASSERT_EQ(at, toasts.size() - 1);
    EXPECT_EQ(toasts.back(), "Đã gửi xong: Báo cáo.txt");
    EXPECT_EQ(web_server::test::read_file(host.shared() / "Báo cáo.txt"), content);
}

TEST_F(ViewerUploads, AnEmptyFileIsAtOneHundredPercentAtOnce) {
    const auto toasts = send({local("empty.bin", "")});
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_TRUE(toasts[1].starts_with("Gửi empty.bin: 100% (")) << toasts[1];
    EXPECT_EQ(toasts[2], "Đã gửi xong: empty.bin");
}

TEST_F(ViewerUploads, ADirectoryAmongThePathsIsSkippedButCounted) {
    fs::create_directories(files.path() / "folder");
    const auto toasts =
        send({local("a.txt", "alpha"), files.path() / "folder", local("b.txt", "beta")});
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.front(), "Đang gửi 3 tệp sang máy chủ...");
    size_t at = 1;
    progress_run(toasts, at, "a.txt");
    ASSERT_LT(at, toasts.size());
    EXPECT_EQ(toasts[at++], "Đã gửi xong: a.txt");
    progress_run(toasts, at, "b.txt");
    ASSERT_LT(at, toasts.size());
    EXPECT_EQ(toasts[at++], "Đã gửi xong: b.txt");
    ASSERT_EQ(at, toasts.size() - 1) << "nothing about the folder";
    EXPECT_EQ(toasts.back(), "Đã gửi 2/3 tệp -> Downloads\\VellHarbor_Files");
    EXPECT_EQ(web_server::test::names_in(host.shared()),
              (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(ViewerUploads, FailuresAreToastedOneByOneAndLeaveNoSummary) {
    struct Case {
        const char* what;
        bool sharing;
        std::string pin;
        std::string error;
    };
    const Case cases[] = {
        {"sharing off", false, "2468", "Sai mã PIN hoặc máy chủ tắt chia sẻ file"},
        {"wrong PIN", true, "1111", "Sai mã PIN hoặc máy chủ tắt chia sẻ file"},
    };
    const auto one = local("one.txt", "1");
    const auto two = local("two.txt", "2");
    for (const auto& c : cases) {
        host.share(c.sharing, "2468");
        shared->host_http_endpoint.set(file_share::ResolvedEndpoint{
            file_share::HttpEndpoint{web_server::test::kRemoteIp, host.port(), false}, c.pin});
        // The last byte may go out before the host's refusal arrives, so a
        // progress toast can come first; what follows it is the point.
        auto toasts = send({one, two});
        std::erase_if(toasts, [](const std::string& t) {
            return is_progress(t, "one.txt") || is_progress(t, "two.txt");
        });
        const std::vector<std::string> expected = {
            "Đang gửi 2 tệp sang máy chủ...",
            "Gửi one.txt lỗi: " + c.error,
            "Gửi two.txt lỗi: " + c.error,
        };
        EXPECT_EQ(toasts, expected) << c.what;
    }
    EXPECT_TRUE(web_server::test::names_in(host.shared()).empty());

    // Nobody listening: the client's own connection text, and the next file
    // is still tried.
    uint16_t closed = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closed = taken.local_endpoint().port();
    }
    shared->host_http_endpoint.set(
        file_share::ResolvedEndpoint{file_share::HttpEndpoint{"127.0.0.1", closed, false}, ""});
    const auto toasts = send({one, two});
    ASSERT_EQ(toasts.size(), 3u);
    EXPECT_TRUE(toasts[1].starts_with("Gửi one.txt lỗi: Gửi yêu cầu upload thất bại: "))
        << toasts[1];
    EXPECT_TRUE(toasts[2].starts_with("Gửi two.txt lỗi: ")) << toasts[2];
}

TEST_F(ViewerUploads, BeforeTheHostIsKnownOnlyTheWaitingToast) {
    shared->host_http_endpoint.set(std::nullopt);
    EXPECT_EQ(send({local("a.txt", "a")}),
              (std::vector<std::string>{"Đợi kết nối xong trước khi gửi file"}));
    EXPECT_TRUE(web_server::test::names_in(host.shared()).empty());
}

TEST_F(ViewerUploads, NoPathsNoToast) {
    ToastLog log;
    spawn_viewer_file_uploads(shared, {}, log.observer());
    EXPECT_TRUE(log.toasts.empty());
    EXPECT_FALSE(shared->toast.copy());
    EXPECT_FALSE(shared->title_dirty.load());
}

// zenity is not installed here and a real dialog needs a person: a stand-in
// on PATH answers as zenity does and notes its arguments.
class ViewerFilePicker : public ViewerUploads {
  protected:
    void SetUp() override {
        ViewerUploads::SetUp();
        fs::create_directories(bin);
        env.set("PATH", bin.string());
        env.set("DISPLAY", ":99");
        env.unset("WAYLAND_DISPLAY");
    }
    void fake_zenity(const std::vector<fs::path>& picked, int exit_code) {
        std::ofstream script(bin / "zenity");
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
               << args_file.string() << "'\n";
        for (const auto& p : picked) script << "printf '%s\\n' '" << p.string() << "'\n";
        script << "exit " << exit_code << "\n";
        script.close();
        fs::permissions(bin / "zenity", fs::perms::owner_all);
    }
    std::vector<std::string> pick() {
        ToastLog log;
        spawn_viewer_file_picker(shared, log.observer());
        return log.wait();
    }
    fs::path bin = files.path() / "bin";
    fs::path args_file = files.path() / "zenity-args";
};

TEST_F(ViewerFilePicker, PickedFilesGoToTheHostUnderTheDialogsTitle) {
    const auto a = local("a.txt", "alpha");
    const auto b = local("b.txt", "beta");
    fake_zenity({a, b}, 0);
    const auto toasts = pick();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.front(), "Đang gửi 2 tệp sang máy chủ...");
    EXPECT_EQ(toasts.back(), "Đã gửi 2/2 tệp -> Downloads\\VellHarbor_Files");
    EXPECT_EQ(web_server::test::names_in(host.shared()),
              (std::vector<std::string>{"a.txt", "b.txt"}));
    const std::string args = web_server::test::read_file(args_file);
    EXPECT_NE(args.find("--title=Chọn tệp gửi sang máy chủ VellHarbor\n"), std::string::npos)
        << args;
}

TEST_F(ViewerFilePicker, ACancelledDialogShowsNothing) {
    fake_zenity({}, 1);
    EXPECT_TRUE(pick().empty());
    EXPECT_FALSE(shared->toast.copy());
    EXPECT_TRUE(fs::exists(args_file)) << "the dialog was shown";
}

TEST(UploadToastTexts, NamesAndPercentages) {
    const std::pair<fs::path, std::string> names[] = {
        {"/home/u/Ảnh 1.png", "Ảnh 1.png"},
        {"relative/notes", "notes"},
        {"/home/u/photos/", "photos"},
        {"/home/u/photos/.", "photos"},
        {"/home/u/..", "file"},
        {".", "file"},
        {"/", "file"},
        {"/tmp/\xff\xfe.bin", "file"},
    };
    for (const auto& [path, name] : names) EXPECT_EQ(upload_display_name(path), name) << path;

    struct Case {
        uint64_t sent, total;
        float rate;
        const char* text;
    };
    const Case cases[] = {
        {0, 0, 0.0f, "Gửi a: 100% (0.0 MB/s)"},
        {1, 3, 12.34f, "Gửi a: 33% (12.3 MB/s)"},
        {2, 3, 1.96f, "Gửi a: 66% (2.0 MB/s)"},
        {999, 1000, 850.0f, "Gửi a: 99% (850.0 MB/s)"},
        {5, 4, 1.0f, "Gửi a: 100% (1.0 MB/s)"},
        {(1ull << 40) - 1, 1ull << 40, 3.0f, "Gửi a: 99% (3.0 MB/s)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload_progress_toast("a", c.sent, c.total, c.rate), c.text) << c.sent;
}

}  // namespace
}  // namespace vh::client
