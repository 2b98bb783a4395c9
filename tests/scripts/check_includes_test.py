#!/usr/bin/env python3
"""scripts/check-includes.py on copies of src/ that break one rule each.

The real tree passes; a copy where a lower folder includes an engine header,
or where a header allowed on its own grows an include its users may not
make, fails with a line that names the file and the include.
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile

TOP = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                   pathlib.Path(__file__).resolve().parent.parent.parent)
SCRIPT = TOP / "scripts" / "check-includes.py"

# (what the copy changes: file under src/, the line added; a text the report must hold)
BROKEN = [
    ("files/tcp_probe.cpp", '#include "host/host_engine.hpp"',
     "src/files/tcp_probe.cpp:"),
    ("updater/updater_version.cpp", '#include "host/lan_discovery.hpp"',
     "updater may not include host/lan_discovery.hpp"),
    ("host/lan_discovered_host.hpp", '#include "host/lan_discovery.hpp"',
     "files may include this header, but not what it includes"),
    ("reach/base64url.cpp", '#include "files/safe_names.hpp"',
     "reach may not include files/safe_names.hpp"),
]


def run(tree: pathlib.Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(SCRIPT), str(tree)], capture_output=True,
                          text=True, check=False)


def main() -> int:
    failures = []
    whole = run(TOP)
    if whole.returncode != 0:
        failures.append(f"the real tree fails:\n{whole.stdout}")
    for file, line, expected in BROKEN:
        with tempfile.TemporaryDirectory() as tmp:
            copy = pathlib.Path(tmp)
            shutil.copytree(TOP / "src", copy / "src")
            with open(copy / "src" / file, "a", encoding="utf-8") as out:
                out.write("\n" + line + "\n")
            got = run(copy)
            if got.returncode != 1 or expected not in got.stdout:
                failures.append(f"{file} + {line}: exit {got.returncode}, wanted 1 and "
                                f"{expected!r} in:\n{got.stdout}")
    for failure in failures:
        print(failure)
    print(f"{len(BROKEN) + 1 - len(failures)} of {len(BROKEN) + 1} cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
