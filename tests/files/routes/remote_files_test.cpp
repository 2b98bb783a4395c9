// The control center's remote listing and download: against a second
// instance of the program, and against a stub host for the answers a real
// instance never gives.

#include <gtest/gtest.h>

#include "file_instances.hpp"
#include "files/file_ids.hpp"
#include "stub_host.hpp"

namespace vh::web_server::test {
namespace {

class RemoteFiles : public ::testing::Test {
  protected:
    vh::test::EnvGuard env;
    Instance a{env};
    Instance b{env};
    StubHost stub;

    std::string b_target() const { return std::string(kRemoteIp) + ":" + std::to_string(b.port()); }
    std::string stub_target() const { return "127.0.0.1:" + std::to_string(stub.port()); }
};

TEST_F(RemoteFiles, ListAndFetchFromAnotherInstance) {
    b.share(true, "4321");
    std::ofstream(b.shared() / "hello.txt") << "hi";

    auto list =
        post_json(a, "/api/client/files/remote_list", {{"target", b_target()}, {"pin", " 4321 "}});
    ASSERT_EQ(list["ok"], true) << list.dump();
    EXPECT_EQ(list["endpoint"], b_target());
    ASSERT_EQ(list["files"].size(), 1u);
    const auto entry = list["files"][0];
    EXPECT_EQ(entry["name"], "hello.txt");
    EXPECT_EQ(entry["source"], "received");
    EXPECT_EQ(entry.size(), 5u);

    auto refused =
        post_json(a, "/api/client/files/remote_list", {{"target", b_target()}, {"pin", "1"}});
    EXPECT_EQ(refused,
              (nlohmann::json{{"ok", false},
                              {"error", "Sai mã PIN hoặc máy chủ đang tắt chia sẻ file"}}));

    // Names from elsewhere are made safe before they touch the disk.
    const nlohmann::json fetch = {{"target", b_target()},
                                  {"pin", "4321"},
                                  {"file_id", entry["id"]},
                                  {"file_name", "../../evil.txt"}};
    EXPECT_EQ(post_json(a, "/api/client/files/download_remote", fetch),
              (nlohmann::json{{"ok", true}}));
    auto record = newest_settled(*a.state);
    EXPECT_EQ(record.state, "done") << record.error;
    EXPECT_EQ(record.name, "evil.txt");
    EXPECT_EQ(record.direction, "download");
    EXPECT_EQ(record.done_bytes, 2u);
    EXPECT_EQ(record.saved_path, (a.shared() / "evil.txt").string());
    EXPECT_EQ(read_file(a.shared() / "evil.txt"), "hi");

    nlohmann::json unnamed = fetch;
    unnamed.erase("file_name");
    for (const char* lands_as : {"downloaded_file.bin", "downloaded_file (1).bin"}) {
        const std::size_t before = a.state->files->transfers.copy().size();
        post_json(a, "/api/client/files/download_remote", unnamed);
        EXPECT_EQ(newest_settled(*a.state, before + 1).state, "done");
        EXPECT_EQ(read_file(a.shared() / lands_as), "hi") << lands_as;
    }
    for (const std::string& name : names_in(a.shared())) EXPECT_FALSE(name.ends_with(".part"));

    auto state = json_of(request("GET", kAdminIp, a.port(), "/api/files/local_state"));
    EXPECT_EQ(state["ok"], true);
    EXPECT_EQ(state["folder"], a.shared().string());
    EXPECT_EQ(state["files"].size(), 3u);
    ASSERT_EQ(state["transfers"].size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [key, value] : state["transfers"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"direction", "done_bytes", "error", "id", "name",
                                              "saved_path", "speed_mbps", "state", "total_bytes"}));
    EXPECT_EQ(request("GET", kRemoteIp, a.port(), "/api/files/local_state").status, 403);
}

TEST_F(RemoteFiles, ListingAnswersThatAreNoList) {
    const auto list = [&](const std::string& pin = "") {
        return post_json(a, "/api/client/files/remote_list",
                         {{"target", stub_target()}, {"pin", pin}});
    };
    const auto error_of = [&](StubAnswer answer) {
        stub.answer(std::move(answer));
        return list()["error"].get<std::string>();
    };
    EXPECT_EQ(error_of({404, "", {}}), "Máy chủ trả về lỗi HTTP 404 (cần máy chủ bản v2.1.0+)");
    EXPECT_EQ(error_of({403, "", {}}), "Sai mã PIN hoặc máy chủ đang tắt chia sẻ file");
    EXPECT_TRUE(error_of({200, "<html>", {}}).starts_with("JSON file list lỗi: "));
    EXPECT_EQ(
        error_of({200, R"({"files":[{"id":"box_1","name":"a","size":1,"modified_ms":2}]})", {}}),
        "Parse danh sách file lỗi: missing field `source`");
    EXPECT_TRUE(
        error_of({200,
                  R"({"files":[{"id":"box_1","name":"a","size":-1,"modified_ms":2,"source":"x"}]})",
                  {}})
            .starts_with("Parse danh sách file lỗi: "));
    EXPECT_TRUE(error_of({200, R"({"files":{}})", {}}).starts_with("Parse danh sách file lỗi: "));

    for (const char* empty : {"{}", R"({"other":1})", "[1,2]"}) {
        stub.answer({200, empty, {}});
        EXPECT_EQ(list()["files"], nlohmann::json::array()) << empty;
    }
    stub.answer({201,
                 R"({"files":[["box_1","a",1,2,"received"],)"
                 R"({"id":"box_2","name":"b","size":3,"modified_ms":4,"source":"staged","x":1}]})",
                 {}});
    const auto files = list()["files"];
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0], (nlohmann::json{{"id", "box_1"},
                                        {"name", "a"},
                                        {"size", 1},
                                        {"modified_ms", 2},
                                        {"source", "received"}}));
    EXPECT_EQ(files[1].size(), 5u);

    // The PIN goes out trimmed, and not at all when it is blank.
    list("  ");
    list(" a b ");
    const auto targets = stub.targets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[targets.size() - 2], "/api/files/list");
    EXPECT_EQ(targets.back(), "/api/files/list?pin=a%20b");

    EXPECT_EQ(post_json(a, "/api/client/files/remote_list", {{"target", " # 12"}})["error"],
              "Thiếu địa chỉ hoặc Mã VellCode");
}

TEST_F(RemoteFiles, DownloadsThatFailLeaveAnErrorRecordAndNoPartFile) {
    const nlohmann::json fetch = {
        {"target", stub_target()}, {"file_id", "box_1"}, {"pin", nullptr}};
    std::vector<std::pair<StubAnswer, std::string>> cases;
    cases.emplace_back(StubAnswer{206, "partial", {}}, "Tải file lỗi HTTP 206");
    cases.emplace_back(StubAnswer{404, "", {}}, "Tải file lỗi HTTP 404");
    cases.emplace_back(StubAnswer{200, "abc", 1000}, "Mất kết nối giữa chừng: ");
    std::size_t count = 0;
    for (const auto& [answer, error_starts] : cases) {
        stub.answer(answer);
        EXPECT_EQ(post_json(a, "/api/client/files/download_remote", fetch),
                  (nlohmann::json{{"ok", true}}));
        const auto record = newest_settled(*a.state, ++count);
        EXPECT_EQ(record.state, "error");
        EXPECT_TRUE(record.error.starts_with(error_starts)) << record.error;
        EXPECT_TRUE(names_in(a.shared()).empty());
    }
    EXPECT_EQ(stub.targets().back(), "/api/files/download/box_1");

    auto unreachable = post_json(a, "/api/client/files/download_remote",
                                 {{"target", "vellharbor://connect/"}, {"file_id", "x"}});
    EXPECT_EQ(unreachable["error"], "Thiếu địa chỉ hoặc Mã VellCode");
    EXPECT_EQ(a.state->files->transfers.copy().size(), count);
}

}  // namespace
}  // namespace vh::web_server::test
