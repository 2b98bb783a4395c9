#!/usr/bin/env bash
# Slow and idle clients against the real router (status_load_server) while
# the local administrator polls /api/status: the server's peak threads and
# resident size, and the poll's latencies.
#   bench/web/slow_clients.sh [build dir] [uploads N SECONDS | idle N SECONDS]
# Defaults: both figures, 5000 trickled uploads for 40 s, then 20000 idle
# connections from one address for 20 s. Runs inside the loopback-only test
# environment.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
shift || true

if [ -z "${VH_TEST_ENV_INSIDE:-}" ]; then
  exec "$top/scripts/test-env.sh" "$0" "$build" "$@"
fi
server=$build/bench/web/status_load_server
client=$build/bench/web/slow_clients_bench
[ -x "$server" ] && [ -x "$client" ] || { echo "build status_load_server and slow_clients_bench first" >&2; exit 1; }
ulimit -n "$(ulimit -Hn)"

run() {
  local work
  work=$(mktemp -d "${TMPDIR:-/tmp}/vh-slow-clients.XXXXXX")
  mkfifo "$work/stdin"
  "$server" <"$work/stdin" >"$work/out" &
  local server_pid=$!
  exec 3>"$work/stdin"
  for _ in $(seq 400); do
    grep -q '^port ' "$work/out" 2>/dev/null && break
    sleep 0.05
  done
  local port
  port=$(sed -n 's/^port //p' "$work/out")
  "$client" "$port" "$server_pid" "$@"
  exec 3>&-
  wait "$server_pid" || true
  rm -rf "$work"
}

if [ $# -gt 0 ]; then
  run "$@"
else
  run uploads 5000 40
  run idle 20000 20
fi
