#!/usr/bin/env python3
"""Writes assets/gamecontrollerdb.txt from SDL's built-in mapping table.

SDL keeps its mappings in src/joystick/SDL_gamecontrollerdb.h, one C string
per mapping, grouped by `#if` blocks that say which platform's joystick
driver the block is for. The text format SDL reads from a file carries that
as a `platform:` field instead, and SDL adds only the lines of its own
platform, so every line written here ends with "platform:<name>," (SDL wants
the comma after the name). SDL's generic fallback ("hidapi,*,...", outside
every block) is left out: it is built into every SDL and has no platform.

Usage: from_sdl_source.py SDL_gamecontrollerdb.h > assets/gamecontrollerdb.txt
"""

import re
import sys

# The `#if` conditions of SDL 2.26.5's table and the platform names SDL's
# SDL_GetPlatform() returns on those systems.
PLATFORMS = {
    "SDL_JOYSTICK_XINPUT": "Windows",
    "SDL_JOYSTICK_WGI": "Windows",
    "SDL_JOYSTICK_DINPUT": "Windows",
    "defined(__MACOSX__)": "Mac OS X",
    "SDL_JOYSTICK_LINUX": "Linux",
    "defined(__OpenBSD__)": "OpenBSD",
    "defined(__ANDROID__)": "Android",
    "SDL_JOYSTICK_MFI": "iOS",
    "SDL_JOYSTICK_EMSCRIPTEN": "Emscripten",
    "SDL_JOYSTICK_PS2": "PlayStation 2",
    "SDL_JOYSTICK_PSP": "PlayStation Portable",
    "SDL_JOYSTICK_VITA": "PlayStation Vita",
    "SDL_JOYSTICK_N3DS": "Nintendo 3DS",
}

HEADER = """\
# Game controller mappings in SDL's text format, one mapping per line.
# SDL's own table of mappings for every platform (src/joystick/SDL_gamecontrollerdb.h
# of SDL 2.26.5, Debian 12's libsdl2 source package), each line with its
# platform field; SDL reads only the lines of the platform it runs on.
# Made by tools/gamecontrollerdb/from_sdl_source.py; see gamecontrollerdb.LICENSE.txt.
"""


def main(path):
    platform = None
    out = []
    for raw in open(path, encoding="utf-8"):
        line = raw.strip()
        if line.startswith("#if"):
            condition = line[3:].strip()
            if condition not in PLATFORMS:
                sys.exit("unknown block condition: " + condition)
            platform = PLATFORMS[condition]
            continue
        if line.startswith("#endif"):
            platform = None
            continue
        # A mapping, possibly with a C comment after it.
        match = re.fullmatch(r'"([^"]*)",\s*(/\*.*\*/)?', line)
        if not match:
            continue
        mapping = match.group(1)
        if "\\" in mapping:
            sys.exit("escaped text in a mapping: " + mapping)
        if platform is None:
            continue  # the generic fallback
        if not mapping.endswith(","):
            mapping += ","
        out.append(mapping + "platform:" + platform + ",")
    sys.stdout.write(HEADER)
    for mapping in out:
        sys.stdout.write(mapping + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
