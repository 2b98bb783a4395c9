// The native-client launcher: the request body, the viewer's argument list
// with its refusals, the route with a recording starter, and one real start
// of a probe program that reports what it was given.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "control_fixture.hpp"
#include "platform/process_spawn.hpp"
#include "web/control_routes.hpp"

namespace vh::web_server::test {
namespace {

using Args = std::vector<std::string>;

Result<Args> args_for(const std::string& body) {
    auto value = json::parse_strict(body);
    if (!value) return std::move(value).take_error();
    auto req = read_launch_native_req(*value);
    if (!req) return std::move(req).take_error();
    return native_client_args(*req);
}

TEST(LaunchNativeArgs, TheViewersCommandLineFromTheBody) {
    struct Case {
        const char* body;
        Args args;
    };
    const Case cases[] = {
        {R"({"target":"  192.168.1.20 ","pin":""})",
         {"--connect", "192.168.1.20", "--port", "9792"}},
        {R"({"host_ip":"ABCD-EFGH","udp_port":9800,"fullscreen":false})",
         {"--connect", "ABCD-EFGH", "--port", "9800", "--windowed"}},
        {R"({"target":"h","pin":"   "})", {"--connect", "h", "--port", "9792"}},
        {R"({"target":"h","pin":" 4711 "})", {"--connect", "h", "--port", "9792", "--pin", "4711"}},
        {R"({"target":"h","fullscreen":true})",
         {"--connect", "h", "--port", "9792", "--fullscreen"}},
        {R"({"target":"h","fullscreen":null,"udp_port":null,"pin":null})",
         {"--connect", "h", "--port", "9792"}},
        {R"({"target":"h","udp_port":0})", {"--connect", "h", "--port", "0"}},
        {R"({"target":"https://x.example/a b","udp_port":65535,"other":[1]})",
         {"--connect", "https://x.example/a b", "--port", "65535"}},
        {R"(["h",9800,"1 2",true])",
         {"--connect", "h", "--port", "9800", "--pin", "1 2", "--fullscreen"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto args = args_for(c.body);
        ASSERT_TRUE(args) << args.error();
        EXPECT_EQ(*args, c.args);
    }
}

TEST(LaunchNativeArgs, RefusedBodiesAndTargets) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"target":"a","host_ip":"b"})", "duplicate field `target`"},
        {R"({"host_ip":"b","target":"a"})", "duplicate field `target`"},
        {R"({"udp_port":9792})", "missing field `target`"},
        {R"({"target":null})", "invalid type: null, expected a string"},
        {R"({"host_ip":null})", "invalid type: null, expected a string"},
        {R"({"target":"a","udp_port":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"target":"   "})", "Thiếu địa chỉ kết nối"},
        {R"({"target":""})", "Thiếu địa chỉ kết nối"},
        {R"({"target":" --uninstall"})", "Địa chỉ kết nối không hợp lệ"},
        {R"({"target":"-h"})", "Địa chỉ kết nối không hợp lệ"},
        {R"({"target":"h","pin":" --uninstall "})", "Mã PIN không hợp lệ"},
        {R"({"target":"h","pin":"-1"})", "Mã PIN không hợp lệ"},
    };
    for (const auto& [body, error] : cases) {
        SCOPED_TRACE(body);
        const auto args = args_for(body);
        ASSERT_FALSE(args);
        EXPECT_EQ(args.error(), error);
    }
}

// The route with a starter that records what it would start.
class LaunchRoute : public ControlApiTest {
  protected:
    struct Started {
        std::string program;
        Args args;
    };
    std::shared_ptr<Locked<std::vector<Started>>> started =
        std::make_shared<Locked<std::vector<Started>>>();
    std::shared_ptr<Locked<std::string>> exe_error = std::make_shared<Locked<std::string>>();
    std::shared_ptr<Locked<std::string>> start_error = std::make_shared<Locked<std::string>>();

    Router router() override {
        NativeLauncher launcher;
        launcher.own_executable = [e = exe_error]() -> Result<std::string> {
            const std::string error = e->copy();
            if (!error.empty()) return fail(error);
            return std::string("/opt/vellharbor/vellharbor");
        };
        launcher.start = [s = started, e = start_error](const std::string& program,
                                                        const Args& args) -> Status {
            const std::string error = e->copy();
            if (!error.empty()) return fail(error);
            s->with([&](auto& list) { list.push_back({program, args}); });
            return {};
        };
        std::vector<Route> routes;
        add_control_routes(routes, state, std::move(launcher));
        return make_router(std::move(routes));
    }
};

TEST_F(LaunchRoute, StartsTheViewerOrSaysWhyNot) {
    EXPECT_EQ(post("/api/client/launch_native", R"({"target":" 192.168.1.20 ","pin":""})").body,
              R"({"ok":true})");
    auto list = started->copy();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].program, "/opt/vellharbor/vellharbor");
    EXPECT_EQ(list[0].args, (Args{"--connect", "192.168.1.20", "--port", "9792"}));

    const std::pair<const char*, const char*> refused[] = {
        {R"({"target":"  "})", R"({"error":"Thiếu địa chỉ kết nối","ok":false})"},
        {R"({"target":"--uninstall"})", R"({"error":"Địa chỉ kết nối không hợp lệ","ok":false})"},
        {R"({"target":"h","pin":"--selftest"})", R"({"error":"Mã PIN không hợp lệ","ok":false})"},
    };
    for (const auto& [body, reply] : refused) {
        SCOPED_TRACE(body);
        const JsonReply r = post("/api/client/launch_native", body);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, reply);
    }
    EXPECT_EQ(post("/api/client/launch_native", R"({"target":"a","host_ip":"b"})").status, 422);
    EXPECT_EQ(post("/api/client/launch_native", R"({"target":"a","udp_port":65536})").status, 422);
    EXPECT_EQ(
        post("/api/client/launch_native", R"({"target":"a"})", {{"Host", "example.com"}}).status,
        403);

    exe_error->set("No such file or directory");
    EXPECT_EQ(
        post("/api/client/launch_native", R"({"target":"a"})").body,
        R"({"error":"Không tìm thấy tệp thực thi VellHarbor: No such file or directory","ok":false})");
    exe_error->set("");
    start_error->set("Permission denied");
    EXPECT_EQ(post("/api/client/launch_native", R"({"target":"a"})").body,
              R"({"error":"Không thể mở Native Client: Permission denied","ok":false})");
    EXPECT_EQ(started->copy().size(), 1u) << "nothing else was started";
}

// The probe in place of this executable, started for real from the server.
class LaunchForReal : public ControlApiTest {
  protected:
    Router router() override {
        NativeLauncher launcher = NativeLauncher::system();
        launcher.own_executable = []() -> Result<std::string> {
            return std::string(VH_LAUNCH_PROBE);
        };
        std::vector<Route> routes;
        add_control_routes(routes, state, std::move(launcher));
        return make_router(std::move(routes));
    }
};

TEST_F(LaunchForReal, TheViewerGetsExactlyItsArgumentsOurFolderAndEnvironmentAndNoSocket) {
    const auto out = tmp.path() / "probe.txt";
    env.set("VH_LAUNCH_PROBE_OUT", out.string());
    const JsonReply r = post("/api/client/launch_native",
                             R"({"host_ip":" vellharbor://connect/ABCD-EFGH ","udp_port":9800,)"
                             R"("pin":" 12 34 ","fullscreen":false})");
    EXPECT_EQ(r.body, R"({"ok":true})");
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(out); }))
        << "the probe never wrote its report";

    std::ifstream in(out);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> expected = {
        "arg --connect",
        "arg vellharbor://connect/ABCD-EFGH",
        "arg --port",
        "arg 9800",
        "arg --pin",
        "arg 12 34",
        "arg --windowed",
        "fd 0",
        "fd 1",
        "fd 2",
        "cwd " + std::filesystem::current_path().string(),
    };
    EXPECT_EQ(lines, expected);
}

TEST(SpawnDetached, AMissingProgramIsTheSystemsText) {
    const Status started = platform::spawn_detached("/nonexistent/vellharbor", {"--connect", "h"});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), "No such file or directory");
}

}  // namespace
}  // namespace vh::web_server::test
