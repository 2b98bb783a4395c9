// Clipboard sync against other X clients on a private display: xclip as the
// other program, a second connection of our own layer, and a client that
// takes the selection and never answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <thread>

#include "host/clipboard_watcher.hpp"
#include "platform/clipboard_x11.hpp"
#include "private_display.hpp"
// Xlib's macros (None, Bool, Status) come after everything else.
#include <X11/Xlib.h>

namespace vh::host {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += size_t(n);
    }
}

// xclip owning the selection with `text` until someone else takes it.
class XclipOwner {
  public:
    explicit XclipOwner(const std::string& text) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        // -quiet keeps xclip in the foreground (so its pid stays ours) and
        // chatty on stdout, which goes nowhere.
        const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        pid_ = vh::testing::spawn_process(
            {"xclip", "-selection", "clipboard", "-i", "-quiet", "-t", "UTF8_STRING"}, fds[0],
            devnull);
        close(devnull);
        close(fds[0]);
        write_all(fds[1], text);
        close(fds[1]);
    }
    ~XclipOwner() { vh::testing::stop_process(pid_); }
    bool started() const { return pid_ > 0; }

  private:
    pid_t pid_ = -1;
};

// What another program reads from the selection.
std::string xclip_read(const std::string& target = "UTF8_STRING") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {};
    const pid_t pid = vh::testing::spawn_process(
        {"xclip", "-selection", "clipboard", "-o", "-t", target}, -1, fds[1]);
    close(fds[1]);
    std::string out;
    char buffer[65536];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 20000) <= 0) break;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        out.append(buffer, size_t(n));
    }
    close(fds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return out;
}

class ClipboardSync : public ::testing::Test {
  protected:
    void SetUp() override {
        VH_REQUIRE_PRIVATE_DISPLAY();
        auto opened = platform::ClipboardX11::open(vh::testing::private_display());
        ASSERT_TRUE(opened) << opened.error();
        clipboard_ = std::move(opened).value();
    }

    // Waits until the selection changed hands since `seq`.
    bool wait_for_change_from(uint32_t seq) {
        const auto give_up = Clock::now() + 10s;
        while (Clock::now() < give_up) {
            if (clipboard_->sequence_number() != seq) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    // Lets another program put `text` on the clipboard and waits until it owns it.
    std::unique_ptr<XclipOwner> xclip_copy(const std::string& text) {
        const uint32_t seq = clipboard_->sequence_number();
        auto owner = std::make_unique<XclipOwner>(text);
        EXPECT_TRUE(owner->started());
        EXPECT_TRUE(wait_for_change_from(seq)) << "xclip never took the selection";
        return owner;
    }

    std::shared_ptr<platform::ClipboardX11> clipboard_;
};

TEST_F(ClipboardSync, AnotherProgramsTextIsReportedOnce) {
    ClipboardWatcher watcher(clipboard_);
    const std::string text = "Xin chào \xF0\x9F\x98\x80 clipboard";
    auto first = xclip_copy(text);
    EXPECT_EQ(watcher.poll_change(), text);
    EXPECT_EQ(watcher.poll_change(), std::nullopt);

    // The same text copied again changes the owner but not the text.
    auto again = xclip_copy(text);
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
    EXPECT_EQ(watcher.last_seq(), clipboard_->sequence_number());

    // Writing back the text just seen leaves the clipboard alone.
    EXPECT_FALSE(watcher.write_text(text));
}

TEST_F(ClipboardSync, WrittenTextReachesOtherProgramsWithoutEcho) {
    ClipboardWatcher watcher(clipboard_);
    auto before = xclip_copy("before");
    ASSERT_EQ(watcher.poll_change(), "before");

    ASSERT_TRUE(watcher.write_text("từ người xem"));
    EXPECT_EQ(xclip_read(), "từ người xem");
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
    EXPECT_FALSE(watcher.write_text("từ người xem"));  // already the text written

    const std::string targets = xclip_read("TARGETS");
    EXPECT_NE(targets.find("UTF8_STRING"), std::string::npos) << targets;
    EXPECT_NE(targets.find("TARGETS"), std::string::npos) << targets;

    // Bytes that are not UTF-8 go out repaired, and are not echoed either.
    ASSERT_TRUE(watcher.write_text("bad \xC3 byte"));
    EXPECT_EQ(xclip_read(), "bad \xEF\xBF\xBD byte");
    EXPECT_EQ(watcher.poll_change(), std::nullopt);

    EXPECT_FALSE(watcher.write_text(""));
    EXPECT_FALSE(watcher.write_text(std::string(kMaxClipboardTextBytes + 1, 'a')));
}

std::string pattern_text(size_t size) {
    std::string text;
    for (size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ",";
    text.resize(size);
    return text;
}

TEST_F(ClipboardSync, LargeTextsTravelInChunksBothWays) {
    ClipboardWatcher watcher(clipboard_);
    const std::string outgoing = pattern_text(kMaxClipboardTextBytes);
    ASSERT_GT(outgoing.size(), 3 * platform::ClipboardX11::kIncrChunkBytes);
    ASSERT_TRUE(watcher.write_text(outgoing));
    EXPECT_EQ(xclip_read(), outgoing);

    // A second X client (our own layer on another connection) answers our
    // read with INCR chunks.
    auto other = platform::ClipboardX11::open(vh::testing::private_display());
    ASSERT_TRUE(other) << other.error();
    const std::string incoming = pattern_text(60000) + "\xC4\x91";
    const uint32_t seq = clipboard_->sequence_number();
    ASSERT_TRUE((*other)->write_text(incoming));
    ASSERT_TRUE(wait_for_change_from(seq));
    EXPECT_EQ(watcher.poll_change(), incoming);
}

// A requestor of our own that reads the selection by hand, so that it can
// walk away from a chunked transfer half-way, as a crashed or impatient
// program does, and then ask again from the same window and property.
class RawRequestor {
  public:
    RawRequestor() : d_(XOpenDisplay(vh::testing::private_display().c_str())) {
        if (!d_) return;
        window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        XSelectInput(d_, window_, PropertyChangeMask);
        clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
        utf8_ = XInternAtom(d_, "UTF8_STRING", False);
        incr_ = XInternAtom(d_, "INCR", False);
        property_ = XInternAtom(d_, "VH_TEST_TRANSFER", False);
        XSync(d_, False);
    }
    ~RawRequestor() {
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

    // Asks for the text; true when the owner answered with an INCR transfer,
    // whose first chunk is then requested.
    bool start_chunked_read() {
        XConvertSelection(d_, clipboard_, utf8_, property_, window_, CurrentTime);
        XFlush(d_);
        XEvent event;
        if (!next_event(event, [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == window_;
            })) {
            return false;
        }
        if (event.xselection.property != property_) return false;
        Atom type = 0;
        const std::string value = take(&type);
        return type == incr_;
    }

    // The next chunk; none when the owner stops sending.
    std::optional<std::string> next_chunk() {
        XEvent event;
        if (!next_event(event, [&](const XEvent& e) {
                return e.type == PropertyNotify && e.xproperty.window == window_ &&
                       e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
            })) {
            return std::nullopt;
        }
        return take(nullptr);
    }

    // Waits for a chunk without taking it: the transfer is left hanging.
    bool chunk_waiting() {
        XEvent event;
        return next_event(event, [&](const XEvent& e) {
            return e.type == PropertyNotify && e.xproperty.window == window_ &&
                   e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
        });
    }

  private:
    template <typename Wanted>
    bool next_event(XEvent& out, Wanted wanted) {
        const auto give_up = Clock::now() + 10s;
        while (Clock::now() < give_up) {
            while (XPending(d_) > 0) {
                XNextEvent(d_, &out);
                if (wanted(out)) return true;
            }
            pollfd p{ConnectionNumber(d_), POLLIN, 0};
            poll(&p, 1, 50);
        }
        return false;
    }

    // Reads and deletes the property; the deletion asks the owner for more.
    std::string take(Atom* type_out) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d_, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        std::string out;
        if (data && format == 8) out.assign(reinterpret_cast<const char*>(data), items);
        if (data) XFree(data);
        if (type_out) *type_out = type;
        XFlush(d_);
        return out;
    }

    Display* d_ = nullptr;
    Window window_ = 0;
    Atom clipboard_ = 0, utf8_ = 0, incr_ = 0, property_ = 0;
};

TEST_F(ClipboardSync, AbandonedChunkedTransferDoesNotLeakIntoTheNextOne) {
    ClipboardWatcher watcher(clipboard_);
    const std::string text = pattern_text(3 * platform::ClipboardX11::kIncrChunkBytes + 100);
    ASSERT_TRUE(watcher.write_text(text));

    RawRequestor requestor;
    ASSERT_TRUE(requestor.ok());
    ASSERT_TRUE(requestor.start_chunked_read());
    ASSERT_TRUE(requestor.chunk_waiting());  // first chunk sent, never taken

    // The same window and property ask again: the answer must be the whole
    // text from its start, not the rest of the abandoned transfer.
    ASSERT_TRUE(requestor.start_chunked_read());
    std::string received;
    for (;;) {
        auto chunk = requestor.next_chunk();
        ASSERT_TRUE(chunk) << "the owner stopped after " << received.size() << " bytes";
        if (chunk->empty()) break;
        received += *chunk;
        ASSERT_LE(received.size(), text.size());
    }
    EXPECT_EQ(received.size(), text.size());
    EXPECT_TRUE(received == text) << "the text arrived out of order";
}

TEST_F(ClipboardSync, OversizedTextsAreNeverReported) {
    ClipboardWatcher watcher(clipboard_);
    auto just_over = xclip_copy(std::string(kMaxClipboardTextBytes + 1, 'x'));
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
    // Far beyond the transfer limit (xclip sends it in INCR chunks): refused
    // without being kept, and the connection stays usable.
    auto huge = xclip_copy(std::string(1536 * 1024, 'y'));
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
    auto small = xclip_copy("small again");
    EXPECT_EQ(watcher.poll_change(), "small again");
}

TEST_F(ClipboardSync, TextEndsAtNulAndInvalidUtf8IsReplaced) {
    ClipboardWatcher watcher(clipboard_);
    auto with_nul = xclip_copy(std::string("abc\0def", 7));
    EXPECT_EQ(watcher.poll_change(), "abc");
    auto invalid = xclip_copy("\xFF ok");
    EXPECT_EQ(watcher.poll_change(), "\xEF\xBF\xBD ok");
    auto only_nul = xclip_copy(std::string("\0tail", 5));
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
}

TEST_F(ClipboardSync, UnansweredChangeIsSkippedAndTheNextOneReported) {
    ClipboardWatcher watcher(clipboard_);
    // A client that takes the selection and then never reads its events.
    Display* hung = XOpenDisplay(vh::testing::private_display().c_str());
    ASSERT_NE(hung, nullptr);
    const Window window = XCreateSimpleWindow(hung, DefaultRootWindow(hung), 0, 0, 1, 1, 0, 0, 0);
    const uint32_t seq = clipboard_->sequence_number();
    XSetSelectionOwner(hung, XInternAtom(hung, "CLIPBOARD", False), window, CurrentTime);
    XSync(hung, False);
    ASSERT_TRUE(wait_for_change_from(seq));

    EXPECT_EQ(watcher.poll_change(), std::nullopt);
    EXPECT_EQ(watcher.last_seq(), clipboard_->sequence_number());
    EXPECT_EQ(watcher.read_unicode_text_raw(), std::nullopt);

    auto next = xclip_copy("after the busy owner");
    EXPECT_EQ(watcher.poll_change(), "after the busy owner");
    XCloseDisplay(hung);
}

TEST_F(ClipboardSync, FocusReadIgnoresTheSequenceNumber) {
    ClipboardWatcher watcher(clipboard_);
    auto first = xclip_copy("seen by poll");
    ASSERT_EQ(watcher.poll_change(), "seen by poll");
    EXPECT_EQ(watcher.read_current_for_focus_sync(), std::nullopt);

    auto second = xclip_copy("copied while unfocused");
    EXPECT_EQ(watcher.read_current_for_focus_sync(), "copied while unfocused");
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
}

TEST_F(ClipboardSync, NewWatcherIgnoresWhatWasThereBefore) {
    auto old_text = xclip_copy("older than the watcher");
    ClipboardWatcher watcher(clipboard_);
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
    EXPECT_EQ(watcher.read_unicode_text_raw(), "older than the watcher");
}

TEST_F(ClipboardSync, ProcessClipboardFollowsDisplay) {
    ClipboardWatcher watcher;  // the process's connection, on $DISPLAY
    ASSERT_TRUE(watcher.write_text("through the process clipboard"));
    EXPECT_EQ(xclip_read(), "through the process clipboard");
}

TEST(ClipboardWithoutDisplay, DoesNothing) {
    EXPECT_FALSE(platform::ClipboardX11::open(":65001"));
    ClipboardWatcher watcher(nullptr);
    EXPECT_EQ(watcher.poll_change(), std::nullopt);
    EXPECT_EQ(watcher.read_current_for_focus_sync(), std::nullopt);
    EXPECT_EQ(watcher.read_unicode_text_raw(), std::nullopt);
    EXPECT_FALSE(watcher.write_text("text"));
    EXPECT_NE(watcher.last_hash(), 0u);  // remembered even though nothing was written
}

TEST(ClipboardHash, Fnv1a64KnownValues) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

}  // namespace
}  // namespace vh::host
