#!/usr/bin/env bash
# Builds everything and runs the whole test suite inside the test environment
# (loopback-only network, virtual X display, private PulseAudio with a null sink).
# Fails when an include crosses a forbidden folder edge (scripts/check-includes.py),
# when any test fails or when no test ran.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python3 "$top/scripts/check-includes.py" "$top"
"$top/scripts/build.sh" "$@"
build=${VH_BUILD_DIR:-$top/build}
cd "$build"
"$top/scripts/test-env.sh" ctest --output-on-failure --no-tests=error -j "$(nproc)" ${VH_CTEST_ARGS:-}
