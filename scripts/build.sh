#!/usr/bin/env bash
# Installs the dependencies and builds everything into build/ (Release).
# Extra arguments go to the CMake configure step, e.g. -DVH_SANITIZE=ON.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$top/scripts/deps.sh"
build=${VH_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=${VH_BUILD_TYPE:-Release} "$@"
cmake --build "$build" -j "$(nproc)"
