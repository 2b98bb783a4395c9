#!/usr/bin/env bash
# Builds VellHarbor and runs its main job: hosting this machine's display.
# With no X display present it starts a virtual one (Xvfb) first.
#
# With no arguments (or only `--pin P`) it hosts with `--host --no-ui` and a
# PIN: the one given by --pin or $VH_PIN, else a random six-digit one. Once
# hosting it prints the page's address, the LAN address, the short code with
# the PIN, and the line that connects another machine.
# Any other arguments replace the default role and are passed on as they are.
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
program="$build/src/app/vellharbor"

hosting=0
pin=${VH_PIN:-}
if [ $# -eq 0 ]; then
  hosting=1
elif [ $# -eq 2 ] && [ "$1" = --pin ]; then
  hosting=1
  pin=$2
fi
if [ "$hosting" = 1 ]; then
  if [ -z "$pin" ]; then
    # Six digits from the kernel's random source, leading zeros kept.
    pin=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
    pin=$(printf '%06d' $((pin % 1000000)))
  fi
  set -- --host --no-ui --pin "$pin"
fi

xvfb_pid=""
child_pid=""
cleanup() {
  [ -n "$child_pid" ] && kill "$child_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  [ -n "${fifo_dir:-}" ] && rm -rf "$fifo_dir"
  return 0
}
trap cleanup EXIT
if [ -z "${DISPLAY:-}" ]; then
  fd_file=$(mktemp)
  # -noreset: a reset between two clients would leave the next one waiting for ever.
  Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 3>"$fd_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.05; done
  export DISPLAY=":$(tr -d '[:space:]' <"$fd_file")"
  rm -f "$fd_file"
  echo "run.sh: no X display found, started a virtual one on $DISPLAY"
fi

# Starts the program in a process group of its own (job control on for this
# one start), so a Ctrl-C in the terminal reaches only this script, which
# passes it on once; a TERM to the script is passed on too, so the program
# never outlives it. Output goes where $1 says.
start_program() {
  local output=$1
  shift
  set -m
  "$program" "$@" >"$output" &
  child_pid=$!
  set +m
  trap 'kill -INT "$child_pid" 2>/dev/null || true' INT
  trap 'kill -TERM "$child_pid" 2>/dev/null || true' TERM
}

# The program's exit code; a signal passed on interrupts `wait`, so it waits
# again until the program has ended.
wait_for_program() {
  local status=0
  while :; do
    wait "$child_pid" && status=0 || status=$?
    kill -0 "$child_pid" 2>/dev/null || break
  done
  child_pid=""
  return "$status"
}

if [ "$hosting" = 0 ]; then
  start_program /dev/stdout "$@"
  wait_for_program && status=0 || status=$?
  exit "$status"
fi

# What the running host says about itself, from its own status page, as
# lines: the short code, then the LAN addresses.
host_facts() {
  python3 - "$1" <<'EOF'
import json, sys, urllib.request
# Straight to the local server, never through a configured proxy.
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
with opener.open("http://127.0.0.1:%s/api/status" % sys.argv[1], timeout=2) as r:
    t = json.load(r)["telemetry"]
print(t.get("short_code", ""))
for ip in t.get("local_ips", []):
    print(ip)
EOF
}

print_how_to_connect() {
  local port=$1 facts code lan
  for _ in $(seq 50); do
    facts=$(host_facts "$port" 2>/dev/null) && break
    facts=""
    sleep 0.1
  done
  code=$(printf '%s\n' "$facts" | sed -n 1p)
  lan=$(printf '%s\n' "$facts" | sed -n 2p)
  echo "run.sh: hosting with PIN $pin"
  echo "  Page:        http://127.0.0.1:$port"
  if [ -n "$lan" ]; then
    echo "  LAN address: $lan:$port"
  else
    echo "  LAN address: none (no network interface with an address)"
  fi
  [ -n "$code" ] && echo "  Short code:  $code#$pin"
  echo "  On another machine:"
  [ -n "$code" ] && echo "    vellharbor --connect '$code#$pin'"
  [ -n "$lan" ] && echo "    vellharbor --connect $lan:$port --pin '$pin'"
  return 0
}

# The program's own lines pass through; its start line tells the port.
fifo_dir=$(mktemp -d)
pipe="$fifo_dir/out"
mkfifo "$pipe"
start_program "$pipe" "$@"
while IFS= read -r line; do
  printf '%s\n' "$line"
  case $line in
    "VellHarbor Host active on HTTP/WS :"*)
      port=${line#VellHarbor Host active on HTTP/WS :}
      print_how_to_connect "${port%% *}"
      ;;
  esac
done <"$pipe"
rm -rf "$fifo_dir"
wait_for_program && status=0 || status=$?
exit "$status"
