#pragma once
// The game-controller mapping database (SDL's text format) that the poller hands
// to the game-controller library as additional mappings.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vh::gamepads {

struct MappingDb {
    std::string text;
    uint32_t mapping_lines = 0;
};

// A line is a mapping when, trimmed, it is not empty, is not a comment and
// holds a comma.
uint32_t count_mapping_lines(std::string_view text);

// The places looked at, in order: assets/ and the executable's own folder,
// <local application data>/Programs/VellHarbor/assets/, assets/ and the
// current folder, and the system-wide copy.
std::vector<std::filesystem::path> mapping_db_candidates();

// The first candidate that reads as UTF-8 and holds at least one mapping line;
// an empty text and 0 when none does.
MappingDb load_sdl_gamecontroller_db();
MappingDb load_sdl_gamecontroller_db_from(const std::vector<std::filesystem::path>& candidates);

}  // namespace vh::gamepads
