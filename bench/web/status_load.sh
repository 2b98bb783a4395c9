#!/usr/bin/env bash
# The page's status poll under load: 32 keep-alive clients on /api/status for
# a bounded run while the telemetry is written at 144 Hz. Prints wrk's
# latency distribution and requests per second.
#   bench/web/status_load.sh [build dir] [seconds]
# Needs wrk (scripts/packages/web.txt). Runs inside the loopback-only test
# environment: nothing here needs the network.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
secs=${2:-10}
server=$build/bench/web/status_load_server

if [ -z "${VH_TEST_ENV_INSIDE:-}" ]; then
  exec "$top/scripts/test-env.sh" "$0" "$build" "$secs"
fi
command -v wrk >/dev/null || { echo "wrk is not installed (apt-get install wrk)" >&2; exit 1; }
[ -x "$server" ] || { echo "build status_load_server first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vh-status-load.XXXXXX")
mkfifo "$work/stdin"
"$server" <"$work/stdin" >"$work/out" &
server_pid=$!
exec 3>"$work/stdin"  # the server stops when this closes
cleanup() {
  exec 3>&- || true
  wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

for _ in $(seq 200); do
  grep -q '^port ' "$work/out" 2>/dev/null && break
  sleep 0.05
done
port=$(sed -n 's/^port //p' "$work/out")
[ -n "$port" ] || { echo "the server did not start" >&2; exit 1; }

wrk --threads 4 --connections 32 --duration "${secs}s" --timeout 2s --latency \
  "http://127.0.0.1:$port${VH_LOAD_PATH:-/api/status}"
