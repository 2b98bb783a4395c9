#!/usr/bin/env bash
# scripts/run.sh as a person meets it: with no arguments it hosts with a PIN
# (given through VH_PIN or --pin, else a random six-digit one) and, once
# hosting, prints how to reach the host; other arguments replace that role.
# Runs the built program (no build step) with private per-user folders.
# Usage: run_script_test.sh <build folder>
set -u
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
export APPDATA="$sandbox/appdata" LOCALAPPDATA="$sandbox/local" HOME="$sandbox/home"
export XDG_RUNTIME_DIR="$sandbox/runtime" VH_RUN_INSIDE=1 VH_BUILD_DIR="$build"
mkdir -p "$APPDATA" "$LOCALAPPDATA" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

passed=0 failed=0
expect() {  # description, then a command that must succeed
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $what" >&2
    sed 's/^/  | /' "$out" >&2
  fi
}
has_line() { grep -qxF -- "$1" "$out"; }
has_match() { grep -qxE -- "$1" "$out"; }

# Starts run.sh in a process group of its own, waits for `ready` in its
# output, then stops it: with SIGTERM to the script as a service manager
# would, or with $stop=INT to the whole group as Ctrl-C in a terminal does.
# Records its exit code in $code.
n=0
stop=TERM
run() {
  local ready=$1
  shift
  n=$((n + 1))
  out="$sandbox/out.$n"
  set -m
  "$top/scripts/run.sh" "$@" >"$out" 2>&1 &
  local pid=$!
  set +m
  for _ in $(seq 150); do grep -qF -- "$ready" "$out" && break; sleep 0.1; done
  if [ "$stop" = INT ]; then kill -INT -- "-$pid" 2>/dev/null; else kill -TERM "$pid" 2>/dev/null; fi
  wait "$pid"
  code=$?
}

VH_PIN=482913 run "vellharbor --connect 10"
host_code=$(tr -d '[:space:]' <"$APPDATA/VellHarbor/host_code.txt")
lan=${VH_HOST_ADDR:-10.251.0.1}
expect "ends with 0 when stopped" test "$code" = 0
expect "the program's own start line" has_line "VellHarbor Host active on HTTP/WS :9790 & UDP :9792"
expect "the PIN from VH_PIN" has_line "run.sh: hosting with PIN 482913"
expect "the page" has_line "  Page:        http://127.0.0.1:9790"
expect "the LAN address" has_line "  LAN address: $lan:9790"
expect "the short code with the PIN" has_line "  Short code:  $host_code#482913"
expect "the connect line by code" has_line "    vellharbor --connect '$host_code#482913'"
expect "the connect line on the LAN" has_line "    vellharbor --connect $lan:9790 --pin '482913'"

run "vellharbor --connect 10"
expect "a random six-digit PIN" has_match "run\.sh: hosting with PIN [0-9]{6}"
pin=$(sed -n 's/^run\.sh: hosting with PIN //p' "$out")
expect "the same PIN in the code" has_line "  Short code:  $host_code#$pin"

stop=INT run "vellharbor --connect 10" --pin 2468
expect "the PIN from --pin" has_line "run.sh: hosting with PIN 2468"
expect "Ctrl-C ends it with 0" test "$code" = 0

run "Relay Server listening" --relay --port 0
expect "other arguments replace the role" has_match "VellHarbor Double-NAT Relay Server listening on 0\.0\.0\.0:[1-9][0-9]*"
expect "no hosting without the default role" test "$(grep -c "hosting with PIN" "$out")" = 0
relay_port=$(sed -n 's/^VellHarbor Double-NAT Relay Server listening on 0\.0\.0\.0://p' "$out")
gone() { for _ in $(seq 30); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null || return 0; sleep 0.1; done; return 1; }
expect "the program does not outlive the script" gone "$relay_port"

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
