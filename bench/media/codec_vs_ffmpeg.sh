#!/usr/bin/env bash
# Compares the host's capture-convert-encode path with the ffmpeg command-line tool
# doing the same job (x11grab, libx264 ultrafast, zerolatency, same bitrate and thread
# count) on the same private Xvfb, while a helper keeps the screen moving. Prints the
# frame rate and CPU use of both.
#   bench/media/codec_vs_ffmpeg.sh [build dir] [width] [height] [kbps] [seconds]
# Needs the ffmpeg package (not part of the build's package lists).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
w=${2:-1920}
h=${3:-1080}
kbps=${4:-12000}
secs=${5:-10}
bin=$build/bench/media/codec_pipeline_bench

if [ -z "${VH_COMPARE_INSIDE:-}" ]; then
  # Only loopback inside: nothing here needs the network.
  export VH_COMPARE_INSIDE=1
  exec unshare --net --map-root-user -- "$0" "$build" "$w" "$h" "$kbps" "$secs"
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg is not installed (apt-get install ffmpeg)" >&2; exit 1; }
[ -x "$bin" ] || { echo "build codec_pipeline_bench first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vh-compare.XXXXXX")
xvfb_pid=""
anim_pid=""
cleanup() {
  [ -n "$anim_pid" ] && kill "$anim_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 "${w}x${h}x24" +extension DAMAGE +extension XFIXES \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

threads=$(( $(nproc) / 2 )); [ "$threads" -gt 6 ] && threads=6; [ "$threads" -lt 1 ] && threads=1
"$bin" --animate $(( secs * 2 + 10 )) &
anim_pid=$!
sleep 1

echo "== ${w}x${h}, ${kbps} kbit/s, x264 threads ${threads}, ${secs} s each, moving content"
"$bin" --measure "$bin" --sustained "$secs" "$kbps"
"$bin" --measure "$bin" --sustained "$secs" "$kbps" ultrafast
"$bin" --measure ffmpeg -hide_banner -loglevel error -stats -f x11grab -draw_mouse 0 \
  -framerate 1000 -video_size "${w}x${h}" -i "$DISPLAY" -t "$secs" \
  -c:v libx264 -preset ultrafast -tune zerolatency -b:v "${kbps}k" -maxrate "${kbps}k" \
  -bufsize "${kbps}k" -threads "$threads" -f null - 2>"$work/ffmpeg.log"
frames=$(tr '\r' '\n' <"$work/ffmpeg.log" | grep -o 'frame= *[0-9]*' | tail -1 | grep -o '[0-9]*' || echo 0)
echo "ffmpeg ${w}x${h}: ${frames} frames in ${secs} s of stream time: $(awk "BEGIN{printf \"%.1f\", $frames/$secs}") fps"
