#!/usr/bin/env bash
# Builds VellHarbor and runs its main job: hosting this machine's display.
# With no X display present it starts a virtual one (Xvfb) first.
# Arguments replace the default `--host --no-ui`.
# VH_LOOPBACK_ONLY=1 runs it in a network namespace that has only loopback.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -z "${VH_RUN_INSIDE:-}" ]; then
  "$top/scripts/build.sh"
  if [ "${VH_LOOPBACK_ONLY:-0}" = 1 ]; then
    export VH_RUN_INSIDE=1
    exec unshare --net -- sh -c 'ip link set lo up; exec "$0" "$@"' "$0" "$@"
  fi
fi
build=${VH_BUILD_DIR:-$top/build}
[ $# -gt 0 ] || set -- --host --no-ui

xvfb_pid=""
if [ -z "${DISPLAY:-}" ]; then
  fd_file=$(mktemp)
  # -noreset: a reset between two clients would leave the next one waiting for ever.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
  export DISPLAY=":$(tr -d '[:space:]' <"$fd_file")"
  rm -f "$fd_file"
  echo "run.sh: no X display found, started a virtual one on $DISPLAY"
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
fi
"$build/src/app/vellharbor" "$@"
