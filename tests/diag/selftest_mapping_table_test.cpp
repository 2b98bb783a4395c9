// The mapping table check 5 counts: more than 500 mappings, every one with
// the platform field SDL reads it by, and SDL on this platform taking its own
// lines from it (a field without its closing comma makes SDL skip the line).

#include <SDL.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "gamepads/pad_mapping_db.hpp"

namespace vh::selftest {
namespace {

const char* const kTable = VH_ASSET_DIR "/gamecontrollerdb.txt";

TEST(MappingTable, EveryMappingNamesItsPlatform) {
    const auto db = gamepads::load_sdl_gamecontroller_db_from({kTable});
    EXPECT_GT(db.mapping_lines, 500u);
    std::map<std::string, int> per_platform;
    std::ifstream in(kTable);
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto at = line.rfind(",platform:");
        ASSERT_NE(at, std::string::npos) << line;
        ASSERT_TRUE(line.ends_with(",")) << line;
        ++per_platform[line.substr(at + 10, line.size() - at - 11)];
    }
    EXPECT_GT(per_platform["Linux"], 300);
    EXPECT_GT(per_platform["Windows"], 300);
    EXPECT_GT(per_platform["Mac OS X"], 100);
    EXPECT_GT(per_platform["Android"], 50);
}

TEST(MappingTable, SdlTakesThisPlatformsLines) {
    ASSERT_EQ(SDL_Init(0), 0) << SDL_GetError();
    const int before = SDL_GameControllerNumMappings();
    const int added = SDL_GameControllerAddMappingsFromFile(kTable);
    EXPECT_GT(added, 300) << SDL_GetError();
    EXPECT_GT(SDL_GameControllerNumMappings(), before);
    SDL_Quit();
}

}  // namespace
}  // namespace vh::selftest
