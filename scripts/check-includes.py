#!/usr/bin/env python3
"""The folders of src/ and which of them each may include.

Each folder may include its own headers and those named in its row of
ALLOWED, nothing else. An entry is a whole folder ("reach") or one header of a
folder ("host/lan_discovered_host.hpp") where a folder needs only that piece
of a lower one; such a header may itself include only headers its users may
include, so the narrow edge stays narrow. The rows also fix the building
order: a folder may only name folders built before it in src/CMakeLists.txt,
so the arrows of the house all point down and the executable's folder (app)
is on top.

Prints every include that crosses a forbidden edge, with file and line, and
exits 1 when there is one (or when the table and the tree disagree).
"""

import pathlib
import re
import sys

# folder: the folders, or single headers of a folder, it may include (besides itself)
ALLOWED = {
    "util": [],
    "platform": ["util"],
    "protocol": ["util"],
    "reach": ["util", "platform", "protocol"],
    "media": ["util", "platform"],
    "gamepads": ["util", "platform"],
    "host": ["util", "platform", "protocol", "reach", "media", "gamepads"],
    "files": ["util", "platform", "reach", "host/lan_discovered_host.hpp"],
    "updater": ["util", "platform", "reach", "host/lan_discovered_host.hpp"],
    "web": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files",
            "updater"],
    "client": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files"],
    "diag": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files",
             "client", "web"],
    "app": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files",
            "updater", "web", "client", "diag"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"(([A-Za-z0-9_]+)/[^"]*)"', re.M)


def folder_of(entry: str) -> str:
    return entry.split("/", 1)[0]


def may_include(folder: str, header: str) -> bool:
    """Whether files of `folder` may include `header` ("reach/x.hpp")."""
    allowed = ALLOWED.get(folder, [])
    return folder_of(header) == folder or folder_of(header) in allowed or header in allowed


def includes_of(path: pathlib.Path):
    """(line, header, the include as written) of each project include in a file."""
    text = path.read_text(errors="replace")
    for match in INCLUDE.finditer(text):
        if match.group(2) in ALLOWED:
            yield text.count("\n", 0, match.start()) + 1, match.group(1), match.group(0).strip()


def building_order(src: pathlib.Path) -> list[str]:
    text = (src / "CMakeLists.txt").read_text()
    match = re.search(r"foreach\(dir ([^)]*)\)", text)
    return match.group(1).split() if match else []


def main() -> int:
    top = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parent.parent)
    src = top / "src"
    problems = []

    folders = sorted(p.name for p in src.iterdir() if p.is_dir())
    for folder in folders:
        if folder not in ALLOWED:
            problems.append(f"src/{folder}/: no row in the table of scripts/check-includes.py")
    order = building_order(src)
    rank = {name: i for i, name in enumerate(order)}
    for folder, allowed in ALLOWED.items():
        if folder not in rank:
            problems.append(f"src/CMakeLists.txt: {folder} is missing from the building order")
            continue
        for entry in allowed:
            lower = folder_of(entry)
            if rank.get(lower, len(order)) >= rank[folder]:
                problems.append(f"table: {folder} may include {entry}, "
                                "which src/CMakeLists.txt does not build before it")
            if entry != lower:
                header = src / entry
                if not header.is_file():
                    problems.append(f"table: {folder} may include {entry}, which does not exist")
                    continue
                # What a single allowed header pulls in must be allowed too.
                for line, included, written in includes_of(header):
                    if not may_include(folder, included):
                        problems.append(f"src/{entry}:{line}: {folder} may include this header, "
                                        f"but not what it includes ({written})")

    for folder in folders:
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h", ".inc"):
                continue
            for line, included, written in includes_of(path):
                if not may_include(folder, included):
                    problems.append(f"{path.relative_to(top)}:{line}: {folder} may not include "
                                    f"{included} ({written})")

    for problem in problems:
        print(problem)
    if problems:
        print(f"include rules: {len(problems)} problem(s)")
        return 1
    print(f"include rules: {len(folders)} folders, every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
