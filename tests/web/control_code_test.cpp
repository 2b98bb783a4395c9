// The code regeneration route: a fresh code in the file, the engine, the
// telemetry and the publisher's flag, with and without a PIN.

#include <gtest/gtest.h>

#include <fstream>

#include "control_fixture.hpp"
#include "reach/shortcode_codes.hpp"

namespace vh::web_server::test {
namespace {

class RegenerateCode : public ControlApiTest {
  protected:
    std::string code_file() {
        std::ifstream in(tmp.path() / "roaming" / "VellHarbor" / "host_code.txt", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

TEST_F(RegenerateCode, WithAPinTheLongCodeCarriesItAsStored) {
    engine->config->with([](host::HostConfig& c) { c.pin = " 4711"; });
    engine->code_republish->store(false);
    const JsonReply r = post("/api/host/regenerate_code", "ignored", {});
    ASSERT_EQ(r.status, 200);
    const auto reply = nlohmann::ordered_json::parse(r.body);
    std::vector<std::string> keys;
    for (const auto& item : reply.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "short_code", "vell_code"}));
    EXPECT_EQ(reply["ok"], true);

    const std::string code = reply["short_code"];
    ASSERT_EQ(code.size(), 9u);
    EXPECT_EQ(code[4], '-');
    EXPECT_EQ(shortcode::normalize_short_vellcode(code).value_or(""),
              code.substr(0, 4) + code.substr(5));
    EXPECT_NE(code, "ABCD-EFGH");
    EXPECT_EQ(reply["vell_code"], code + "# 4711");
    EXPECT_EQ(code_file(), code);
    EXPECT_EQ(engine->host_code->copy(), code);
    const host::HostTelemetry t = engine->telemetry->copy();
    EXPECT_EQ(t.short_code, code);
    EXPECT_EQ(t.vell_code, code + "# 4711");
    EXPECT_TRUE(engine->code_republish->load());
}

TEST_F(RegenerateCode, WithoutAPinTheLongCodeIsTheCodeAndEachCallDrawsAnew) {
    const auto first = post_ok("/api/host/regenerate_code", "");
    EXPECT_EQ(first["vell_code"], first["short_code"]);
    const auto second = post_ok("/api/host/regenerate_code", "");
    EXPECT_NE(second["short_code"], first["short_code"]);
    EXPECT_EQ(code_file(), second["short_code"].get<std::string>());
}

TEST_F(RegenerateCode, AnUnwritableCodeFileStillGivesTheCodeForThisRun) {
    const auto folder = tmp.path() / "roaming" / "VellHarbor";
    std::filesystem::create_directories(folder.parent_path());
    std::ofstream(folder) << "not a folder";
    const auto reply = post_ok("/api/host/regenerate_code", "");
    EXPECT_EQ(reply["ok"], true);
    EXPECT_EQ(engine->host_code->copy(), reply["short_code"].get<std::string>());
}

}  // namespace
}  // namespace vh::web_server::test
