#!/usr/bin/env bash
# Builds everything and runs the whole test suite inside the test environment
# (loopback-only network, virtual X display, private PulseAudio with a null sink).
# Fails when an include crosses a forbidden folder edge (scripts/check-includes.py),
# when any test fails or when no test ran. Then every fuzz target runs for a
# few seconds ($VH_FUZZ_SMOKE_SECONDS, default 4; 0 skips them), so that none
# rots; skipped with a note where clang's libFuzzer runtime is missing.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python3 "$top/scripts/check-includes.py" "$top"
"$top/scripts/build.sh" "$@"
build=${VH_BUILD_DIR:-$top/build}
cd "$build"
"$top/scripts/test-env.sh" ctest --output-on-failure --no-tests=error -j "$(nproc)" ${VH_CTEST_ARGS:-}

smoke_seconds=${VH_FUZZ_SMOKE_SECONDS:-4}
if [ "$smoke_seconds" -gt 0 ]; then
  if command -v clang++ >/dev/null 2>&1 &&
      dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; then
    VH_FUZZ_JOBS=${VH_FUZZ_JOBS:-4} "$top/scripts/fuzz.sh" "$smoke_seconds"
  else
    echo "test.sh: fuzz targets skipped (clang++ or libclang-rt-14-dev missing)"
  fi
fi
