#!/usr/bin/env python3
"""The folders of src/ and which of them each may include.

Each folder may include its own headers and those of the folders named in its
row of ALLOWED, nothing else. The rows also fix the building order: a folder
may only name folders built before it in src/CMakeLists.txt, so the arrows of
the house all point down and the executable's folder (app) is on top.

Prints every include that crosses a forbidden edge, with file and line, and
exits 1 when there is one (or when the table and the tree disagree).
"""

import pathlib
import re
import sys

# folder: the folders it may include (besides itself)
ALLOWED = {
    "util": [],
    "platform": ["util"],
    "protocol": ["util"],
    "reach": ["util", "platform", "protocol"],
    "media": ["util", "platform"],
    "gamepads": ["util", "platform"],
    "host": ["util", "platform", "protocol", "reach", "media", "gamepads"],
    "files": ["util", "platform", "reach", "host"],
    "updater": ["util", "platform", "reach", "host"],
    "web": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files",
            "updater"],
    "client": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files"],
    "diag": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files",
             "client", "web"],
    "app": ["util", "platform", "protocol", "reach", "media", "gamepads", "host", "files",
            "updater", "web", "client", "diag"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([A-Za-z0-9_]+)/[^"]*"', re.M)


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
        for lower in allowed:
            if rank.get(lower, len(order)) >= rank[folder]:
                problems.append(f"table: {folder} may include {lower}, "
                                "which src/CMakeLists.txt does not build before it")

    for folder in folders:
        allowed = set(ALLOWED.get(folder, [])) | {folder}
        for path in sorted((src / folder).rglob("*")):
            if path.suffix not in (".cpp", ".hpp", ".h", ".inc"):
                continue
            text = path.read_text(errors="replace")
            for match in INCLUDE.finditer(text):
                target = match.group(1)
                if target in ALLOWED and target not in allowed:
                    line = text.count("\n", 0, match.start()) + 1
                    problems.append(f"{path.relative_to(top)}:{line}: {folder} may not include "
                                    f"{target} ({match.group(0).strip()})")

    for problem in problems:
        print(problem)
    if problems:
        print(f"include rules: {len(problems)} problem(s)")
        return 1
    print(f"include rules: {len(folders)} folders, every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
