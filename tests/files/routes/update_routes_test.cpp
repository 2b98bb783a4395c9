// The update routes: what this instance offers (checked against the test
// program's own executable), the preference file's bytes, the check and the
// install through a stand-in updater, and the end of the process after a
// successful install, watched from outside in a child process.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "updater/updater_candidate.hpp"
#include "file_instances.hpp"
#include "platform/http_curl_stream.hpp"

// POSIX leaves the declaration of environ to the program. The last test copies these entries to
// build the child's environment.
extern char** environ;

namespace vh::web_server::test {
namespace {

using Clock = std::chrono::steady_clock;

// Names the environment variable that holds the path of the file where the child writes its port.
// When it is unset the child half skips itself, so an ordinary run of the program does not sit
// through its 60-second sleep.
constexpr const char* kChildPortFile = "VH_UPDATE_CHILD_PORT_FILE";
constexpr const char* kBusy = "Đang có một tiến trình cập nhật chạy ngầm — vui lòng chờ vài giây";

// A digest fed piece by piece, so callers never hold a whole file in memory. The unique_ptr frees
// the OpenSSL context and makes the struct impossible to copy, so one context is never finished
// twice through two objects.
struct Sha256 {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    Sha256() { EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr); }
    void add(const void* data, std::size_t n) { EVP_DigestUpdate(ctx.get(), data, n); }
    // Finishes the context, so it is called once, after the last add().
    std::string hex() {
        unsigned char digest[32];
        unsigned int length = 0;
        EVP_DigestFinal_ex(ctx.get(), digest, &length);
        std::string out;
        for (unsigned i = 0; i < length; ++i) {
            // Two hex digits and the terminating zero. The padding in %02x matters: byte 0x0a must
            // give "0a", or 32 bytes would not give 64 characters.
            char two[3];
            std::snprintf(two, sizeof two, "%02x", digest[i]);
            out += two;
        }
        return out;
    }
};

std::string sha256_of_file(const fs::path& path) {
    Sha256 sha;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(1 << 16);
    // The last read usually falls short and fails the stream, yet gcount() still tells how many
    // bytes arrived, so the second condition lets the tail be hashed. A file of 70000 bytes gives
    // 65536, then 4464, then 0, which ends the loop.
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
        sha.add(buffer.data(), in.gcount());
    return sha.hex();
}

// What one GET and one HEAD of the same path told. A status of 0 means that no response head
// arrived.
struct Download {
    unsigned status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    uint64_t bytes = 0;
    std::string sha256;
    std::string body;  // the first 64 KiB
};

// A GET streamed through a digest, so a large executable costs no memory.
Download download(uint16_t port, const std::string& path) {
    // The GET fills the status, size, digest and body. Its head callback is handed just the status
    // and an optional length, so a separate HEAD request supplies the header fields.
    Download d;
    Sha256 sha;
    platform::HttpStreamRequest r;
    r.host = kRemoteIp;
    r.port = port;
    r.path = path;
    r.on_head = [&](uint16_t status, std::optional<uint64_t>) -> Status {
        d.status = status;
        return {};
    };
    r.on_body = [&](const uint8_t* data, std::size_t n) -> Status {
        sha.add(data, n);
        d.bytes += n;
        // The limit is tested before the piece is added and a piece goes in whole, so body can end
        // a little past 65536 bytes.
        if (d.body.size() < 65536) d.body.append(reinterpret_cast<const char*>(data), n);
        return {};
    };
    const auto outcome = platform::http_stream(r);
    EXPECT_TRUE(outcome.ok()) << outcome.detail;
    d.sha256 = sha.hex();
    RawConnection c(kRemoteIp, port);
    auto head = c.exchange("HEAD " + path + " HTTP/1.1\r\nHost: 127.0.0.2\r\n\r\n", true);
    // Without a reply to the HEAD the map stays empty, and a test's headers.at() then throws and
    // fails that test.
    if (head) {
        for (const auto& field : head->headers) {
            std::string name(field.name_string());
            // HTTP field names ignore case, so they are lowered to one form for lookup. The cast
            // to unsigned char is needed because std::tolower is undefined for negative char
            // values.
            for (char& ch : name)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            d.headers[name] = std::string(field.value());
        }
    }
    return d;
}

nlohmann::json candidate() {
    return {{"version", "2.4.0"},
            {"source_label", "LAN"},
            {"source_kind", "peer"},
            {"tls", false},
            {"host", "10.0.0.7"},
            {"port", 9790},
            {"path", "/api/update/binary"},
            {"local_file", ""},
            {"expected_sha256", ""},
            {"size_bytes", 2000000},
            {"notes", ""}};
}

// A stand-in updater: the arguments it was given and the answers it gives.
struct StandIn {
    // Held by the callbacks while they record and answer. The tests read and change the fields
    // without it, between requests, so a test that sends requests in parallel would have to take
    // it too.
    std::mutex mutex;
    std::vector<std::tuple<std::string, std::size_t, std::vector<std::string>>> checks;
    std::vector<std::string> applied_versions;
    updater::UpdateCheckResult answer;
    bool check_throws = false;
    // Starts as a failure, so an apply is refused unless a test says otherwise. A success here
    // would end the whole test program, which is why that case runs in a child process.
    Result<fs::path> applied = fail(kBusy);

    // The callbacks capture this, so the StandIn must outlive every Instance built from the
    // returned setup.
    AppStateSetup setup() {
        UpdateServices u;
        u.check = [this](const std::string& custom, const std::vector<DiscoveredHost>& lan,
                         const std::vector<std::string>& recent) {
            std::lock_guard lock(mutex);
            // Recorded before the throw, so a check that fails still counts as a call. Of the LAN
            // hosts just the number is kept.
            checks.emplace_back(custom, lan.size(), recent);
            if (check_throws) throw std::runtime_error("worker lost");
            return answer;
        };
        u.apply = [this](const updater::UpdateCandidate& c, const std::function<void()>&) {
            std::lock_guard lock(mutex);
            applied_versions.push_back(c.version);
            return applied;
        };
        AppStateSetup s;
        s.updates = u;
        return s;
    }
};

class UpdateRoutes : public ::testing::Test {
  protected:
    // The order of these three members matters: the instance is built from env and
    // updater.setup(), so both must exist first, and since destruction runs backwards the instance
    // goes before the things its callbacks use.
    vh::test::EnvGuard env;
    StandIn updater;
    Instance a{env, updater.setup()};

    // Posts JSON from the admin address by default. The tests pass kRemoteIp instead to see a
    // route refuse with 403.
    shortcode::HttpResponse post(const std::string& path, const std::string& body,
                                 const char* ip = kAdminIp) {
        return request("POST", ip, a.port(), path, body, {{"Content-Type", "application/json"}});
    }
};

TEST_F(UpdateRoutes, AnyoneMayReadWhatThisInstanceRuns) {
    // The instance runs inside this process, so the executable it offers is the test program
    // itself, and this independent hash is what the manifest, the header and the downloaded bytes
    // must all match.
    const std::string exe_hash = sha256_of_file("/proc/self/exe");
    auto manifest_reply = request("GET", kRemoteIp, a.port(), "/api/update/manifest");
    ASSERT_EQ(manifest_reply.status, 200);
    // ordered_json keeps the keys in the order they were sent; plain nlohmann::json would sort
    // them, and the check of the order below would then prove nothing.
    const auto manifest = nlohmann::ordered_json::parse(text_of(manifest_reply));
    std::vector<std::string> keys;
    for (const auto& item : manifest.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"exe_sha256", "exe_size", "has_setup", "hostname",
                                              "notes", "version"}));
    EXPECT_EQ(manifest["version"], "2.3.0");
    EXPECT_EQ(manifest["exe_sha256"], exe_hash);
    EXPECT_EQ(manifest["has_setup"], false);

    const Download binary = download(a.port(), "/api/update/binary");
    EXPECT_EQ(binary.status, 200u);
    EXPECT_EQ(binary.sha256, exe_hash);
    EXPECT_EQ(binary.bytes, manifest["exe_size"].get<uint64_t>());
    EXPECT_EQ(binary.headers.at("x-vellharbor-sha256"), exe_hash);
    EXPECT_EQ(binary.headers.at("x-vellharbor-version"), "2.3.0");
    // Compared up to the first semicolon; whatever parameters follow the plain file name are left
    // open.
    EXPECT_TRUE(binary.headers.at("content-disposition")
                    .starts_with("attachment; filename=\"VellHarbor-v2.3.0-x64\";"));

    // Without an installer the setup route serves the executable.
    const Download fallback = download(a.port(), "/api/update/setup");
    EXPECT_EQ(fallback.sha256, exe_hash);
    EXPECT_TRUE(fallback.headers.at("content-disposition")
                    .starts_with("attachment; filename=\"VellHarbor-v2.3.0-x64\";"));
    // The setup route sends no version header, even when it serves the same bytes as the binary
    // route.
    EXPECT_EQ(fallback.headers.count("x-vellharbor-version"), 0u);

    // The installer appears while the instance is running. The next requests must see it, so
    // has_setup turns from false to true without a restart.
    a.tmp.write("downloads/VellHarbor-Setup-v2.3.0-x64.run", "installer");
    const Download setup = download(a.port(), "/api/update/setup");
    EXPECT_EQ(setup.body, "installer");
    EXPECT_TRUE(setup.headers.at("content-disposition")
                    .starts_with("attachment; filename=\"VellHarbor-Setup-v2.3.0-x64.run\";"));
    EXPECT_EQ(json_of(request("GET", kRemoteIp, a.port(), "/api/update/manifest"))["has_setup"],
              true);
}

TEST_F(UpdateRoutes, ThePreferenceFileIsWrittenWhole) {
    const fs::path file = a.tmp.path() / "roaming" / "VellHarbor" / "updater_prefs.json";
    // An empty object means the default, true. The reply is compared as text here, so key order
    // and spacing count as well.
    EXPECT_EQ(text_of(post("/api/update/prefs", "{}")),
              R"({"auto_update_on_startup":true,"ok":true})");
    EXPECT_EQ(read_file(file), "{\n  \"auto_update_on_startup\": true\n}");
    // The unknown key "x" is ignored and does not reach the file, which is rewritten and not
    // appended to.
    EXPECT_EQ(json_of(post("/api/update/prefs", R"({"auto_update_on_startup":false,"x":1})")),
              (nlohmann::json{{"auto_update_on_startup", false}, {"ok", true}}));
    EXPECT_EQ(read_file(file), "{\n  \"auto_update_on_startup\": false\n}");
    for (const std::string& name : names_in(file.parent_path())) {
        EXPECT_FALSE(name.ends_with(".tmp")) << name;  // no temporary file is left behind
    }

    // Null is not the same as absent: a missing field takes the default, while null is refused
    // with 422.
    EXPECT_EQ(post("/api/update/prefs", R"({"auto_update_on_startup":null})").status, 422);
    EXPECT_EQ(post("/api/update/prefs", "{}", kRemoteIp).status, 403);

    // With APPDATA naming a regular file, no folder can be made beneath it and the system answers
    // "Not a directory". The change takes effect on the running instance, so the folder is looked
    // up while the request is handled.
    const fs::path blocker = a.tmp.write("blocker", "a file where a folder should be");
    env.set("APPDATA", blocker.string());
    EXPECT_EQ(json_of(post("/api/update/prefs", "{}"))["error"],
              "Failed writing " + (blocker / "VellHarbor" / "updater_prefs.json").string() +
                  ": Not a directory");
}

TEST_F(UpdateRoutes, CheckAndInstallGoThroughTheUpdater) {
    updater.answer.current_version = "2.3.0";
    updater.answer.checked_sources = 3;
    updater.answer.message = "Đang ở bản mới nhất";
    updater.answer.cloud_url = "https://updates.example";
    // One host in the shared list makes lan.size() 1 in both recorded checks below, which proves
    // that the list is handed to the updater.
    a.state->lan_hosts->with([](auto& list) { list.push_back(DiscoveredHost{}); });

    auto checked = post("/api/update/check", "{}");
    ASSERT_EQ(checked.status, 200);
    // The route must send exactly what the updater's own serializer gives, byte for byte.
    EXPECT_EQ(text_of(checked), updater::update_check_result_json(updater.answer));
    // The answer holds no candidate, and the reply says so with an explicit null.
    EXPECT_TRUE(json_of(checked)["candidate"].is_null());
    post("/api/update/check", R"({"custom_target":"ABCD-1234","recent_targets":["a","b"],"z":0})");
    ASSERT_EQ(updater.checks.size(), 2u);
    // Fields missing from the body reach the updater as an empty string and an empty list. The
    // second call shows given values passed through and the unknown "z" ignored.
    EXPECT_EQ(updater.checks[0],
              std::make_tuple(std::string(), std::size_t(1), std::vector<std::string>{}));
    EXPECT_EQ(updater.checks[1], std::make_tuple(std::string("ABCD-1234"), std::size_t(1),
                                                 std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(post("/api/update/check", R"({"recent_targets":[1]})").status, 422);
    EXPECT_EQ(post("/api/update/check", "{}", kRemoteIp).status, 403);
    // An exception out of the updater becomes a 500 with an empty body, so its text "worker lost"
    // does not reach the client.
    updater.check_throws = true;
    auto lost = post("/api/update/check", "{}");
    EXPECT_EQ(lost.status, 500);
    EXPECT_TRUE(lost.body.empty());

    nlohmann::json incomplete = candidate();
    incomplete.erase("size_bytes");
    EXPECT_EQ(post("/api/update/apply", nlohmann::json{{"candidate", incomplete}}.dump()).status,
              422);
    EXPECT_EQ(
        post("/api/update/apply", nlohmann::json{{"candidate", candidate()}}.dump(), kRemoteIp)
            .status,
        403);
    // Neither the incomplete candidate (422) nor the remote caller (403) may get as far as the
    // updater, so nothing is recorded until the valid admin request below.
    EXPECT_TRUE(updater.applied_versions.empty());
    auto refused = post("/api/update/apply", nlohmann::json{{"candidate", candidate()}}.dump());
    EXPECT_EQ(json_of(refused), (nlohmann::json{{"error", kBusy}, {"ok", false}}));
    EXPECT_EQ(updater.applied_versions, std::vector<std::string>{"2.4.0"});
}

// The child half of the next test: a server whose install succeeds once.
TEST(UpdateApplyEndsTheProcess, Child) {
    const char* port_file = std::getenv(kChildPortFile);
    if (port_file == nullptr) GTEST_SKIP() << "runs only as the child of the test below";
    vh::test::EnvGuard env;
    // Shared through a pointer so that every copy of the apply callback sees the same flag.
    // exchange() returns the old value: the first call gets false and installs, later calls get
    // true and are told it is busy.
    auto taken = std::make_shared<std::atomic<bool>>(false);
    AppStateSetup setup;
    UpdateServices u;
    u.check = [](const std::string&, const std::vector<DiscoveredHost>&,
                 const std::vector<std::string>&) { return updater::UpdateCheckResult{}; };
    u.apply = [taken](const updater::UpdateCandidate&,
                      const std::function<void()>& before_restart) -> Result<fs::path> {
        if (taken->exchange(true)) return fail(kBusy);
        before_restart();
        return fs::path("/opt/vellharbor/vellharbor");
    };
    setup.updates = u;
    Instance child(env, std::move(setup));
    { std::ofstream(std::string(port_file) + ".tmp") << child.port(); }
    // The port is written under another name and then renamed, which is atomic, so the parent
    // never reads half a number such as 54 out of 54321. The inner scope above has closed and
    // flushed the stream by then.
    fs::rename(std::string(port_file) + ".tmp", port_file);
    // The process is expected to end during this sleep. If it does not, the failure below gives
    // the child a non-zero exit code, and the parent's wait is bounded too.
    std::this_thread::sleep_for(std::chrono::seconds(60));
    ADD_FAILURE() << "the install did not end the process";
}

// A successful install ends the process that serves it, so the server runs in a child and this
// process plays the client and then collects the exit status.
TEST(UpdateApplyEndsTheProcess, AfterItsReply) {
    vh::test::TempDir tmp;
    const std::string port_file = (tmp.path() / "port").string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.push_back(std::string(kChildPortFile) + "=" + port_file);
    std::vector<char*> envp;
    // envp points into the strings of env_text, so pointers are taken after the last push_back;
    // growing the vector later could move the strings and leave the pointers dangling.
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    // The child is this same program, filtered down to the one test that plays the server.
    std::string filter = "--gtest_filter=UpdateApplyEndsTheProcess.Child";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output to /dev/null so that its test report does not mix with
    // this one; its standard error stays visible.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn returns the error number itself and does not report through errno, so 0 is the
    // one good answer.
    ASSERT_EQ(posix_spawn(&child, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    // Polls until the file exists and holds a number. A missing file simply fails the extraction
    // and leads to another try.
    const uint16_t port = eventually([&]() -> std::optional<uint16_t> {
        std::ifstream in(port_file);
        unsigned p = 0;
        if (!(in >> p)) return {};
        return static_cast<uint16_t>(p);
    });
    const std::string body = nlohmann::json{{"candidate", candidate()}}.dump();
    const std::vector<std::pair<std::string, std::string>> json_type = {
        {"Content-Type", "application/json"}};
    auto installed = request("POST", kAdminIp, port, "/api/update/apply", body, json_type);
    // The clock starts when the client has the reply, a little after the server sent it, so the
    // measured time can be shorter than the server's own delay. The bound of 200 ms below leaves
    // room for that.
    const auto replied = Clock::now();
    EXPECT_EQ(json_of(installed),
              (nlohmann::json{
                  {"ok", true}, {"path", "/opt/vellharbor/vellharbor"}, {"restarting", true}}));
    // Sent within the delay before the exit: the server must still answer, and a second install is
    // refused while the first one is ending the process.
    auto second = request("POST", kAdminIp, port, "/api/update/apply", body, json_type);
    EXPECT_EQ(json_of(second), (nlohmann::json{{"error", kBusy}, {"ok", false}}));

    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const auto after = Clock::now() - replied;
    // Tells a normal exit from a death by signal, whose number is printed. The exit code of 0 then
    // rules out a child that ran out its sleep and reported a failure.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The exit waits its 260 ms after the reply left (an upper bound would
    // only measure this machine's load).
    EXPECT_GE(after, std::chrono::milliseconds(200));
}

}  // namespace
}  // namespace vh::web_server::test
