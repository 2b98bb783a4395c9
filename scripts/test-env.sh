#!/usr/bin/env bash
# Runs a command inside the test environment:
#   - a network namespace with only loopback, so nothing a test sends leaves the machine;
#   - an Xvfb display on a free display number (DISPLAY is exported);
#   - a private PulseAudio daemon whose default sink is a null sink (PULSE_SERVER
#     is exported), with its own runtime folder so that two runs never collide;
#   - a second namespace joined to this one by a veth pair, standing in for a
#     machine on the LAN that is not this one: VH_PEER_NETNS names it (a path
#     setns(2) takes), VH_PEER_ADDR is its address and VH_HOST_ADDR ours on
#     that link. Tests of who may reach the program open their sockets there.
# Both servers are stopped when the command ends; the command's exit code is kept.
# Usage: scripts/test-env.sh <command> [args...]
set -euo pipefail

if [ -z "${VH_TEST_ENV_INSIDE:-}" ]; then
  export VH_TEST_ENV_INSIDE=1
  # Root may make a network namespace directly; otherwise (or where a container
  # withholds that right) a user namespace provides one.
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    exec unshare --net -- "$0" "$@"
  elif unshare --net --map-root-user true 2>/dev/null; then
    exec unshare --net --map-root-user -- "$0" "$@"
  fi
  echo "test-env: cannot make a loopback-only network namespace (unshare --net refused)" >&2
  exit 1
fi

ip link set lo up

work=$(mktemp -d "${TMPDIR:-/tmp}/vh-testenv.XXXXXX")
xvfb_pid=""
pulse_pid=""
peer_pid=""
cleanup() {
  [ -n "$peer_pid" ] && kill "$peer_pid" 2>/dev/null || true
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display number itself and writes it to the given descriptor.
# -noreset: when one test process's last client leaves, a reset would make the
# next process that connects meanwhile wait for ever in XOpenDisplay.
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 +extension XFIXES +extension DAMAGE \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "test-env: Xvfb did not start" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$work/display")"

# PulseAudio in user mode with nothing but a native socket and a null sink.
mkdir -p -m 700 "$work/pulse" "$work/pulse-state"
cat >"$work/pulse.pa" <<PA
load-module module-native-protocol-unix auth-anonymous=1 socket=$work/pulse/native
load-module module-null-sink sink_name=vh_null sink_properties=device.description=VellHarborTestSink
set-default-sink vh_null
PA
PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse-state" \
  pulseaudio -n -F "$work/pulse.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  --disallow-exit=no --log-target=file:"$work/pulse.log" >/dev/null 2>&1 &
pulse_pid=$!
export PULSE_SERVER="unix:$work/pulse/native"
for _ in $(seq 100); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
if ! pactl info >/dev/null 2>&1; then
  echo "test-env: PulseAudio did not start" >&2
  cat "$work/pulse.log" >&2 || true
  exit 1
fi

# The peer machine: a process that only holds a namespace of its own, with the
# far end of a veth pair. Nothing is routed beyond the pair.
unshare --net sleep infinity &
peer_pid=$!
peer_ns=/proc/$peer_pid/ns/net
for _ in $(seq 100); do
  [ "$(readlink "$peer_ns" 2>/dev/null)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.02
done
if ip link add vh-host type veth peer name vh-peer netns "$peer_pid" 2>"$work/veth.log"; then
  ip addr add 10.251.0.1/24 dev vh-host
  ip link set vh-host up
  nsenter --net="$peer_ns" sh -c 'ip link set lo up; ip addr add 10.251.0.2/24 dev vh-peer; ip link set vh-peer up'
  export VH_PEER_NETNS=$peer_ns VH_PEER_ADDR=10.251.0.2 VH_HOST_ADDR=10.251.0.1
else
  echo "test-env: no veth pair ($(cat "$work/veth.log")); tests from another machine will skip" >&2
fi

set +e
"$@"
rc=$?
set -e
exit $rc
