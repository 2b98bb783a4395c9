#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# Corpora and crash files stay in the build folder ($VH_FUZZ_BUILD_DIR,
# default build-fuzz/) so later runs continue where earlier ones stopped;
# fuzz/seeds/<target>/, where present, adds starting inputs. $VH_FUZZ_JOBS
# targets run at once (default 1), and the build uses $VH_FUZZ_BUILD_JOBS
# compilers (default 4: it shares the machine with the main build).
# scripts/test.sh runs it for a few seconds per target so that none rots.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(decode_packet frame_assembler json_messages hid_reports
  pad_records cursor_shape stun_answer mqtt_packets shortcode_record base64url tunnel_output
  adpcm_audio jpeg_decode access_unit update_files http_request ws_stream_text host_config
  udp_hello lan_beacon host_messages)
jobs=${VH_FUZZ_JOBS:-1}

"$top/scripts/deps.sh"
# libFuzzer's runtime is only a recommendation of clang, so the build's own
# package lists leave it out; fuzzing alone needs it.
if ! dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null | grep -q 'install ok installed'; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "fuzz.sh: libclang-rt-14-dev is missing; run as root to install it" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=300 libclang-rt-14-dev
fi
build=${VH_FUZZ_BUILD_DIR:-$top/build-fuzz}
cmake -S "$top/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "${VH_FUZZ_BUILD_JOBS:-4}" --target $(printf 'fuzz_%s ' "${targets[@]}")

# A hidraw descriptor is at most 4096 bytes and a report far less; a cursor
# shape is at most 9 + 64 x 64 x 4 bytes; an audio packet 487.
declare -A max_len=([decode_packet]=17000 [frame_assembler]=70000 [json_messages]=4096
  [hid_reports]=5000 [cursor_shape]=17000 [adpcm_audio]=2000 [jpeg_decode]=20000
  [access_unit]=20000 [update_files]=70000)
# Whole frames of many parity groups need long inputs from the start.
declare -A extra=([frame_assembler]="-len_control=0")
# One input taking longer than this is reported as a failure with its file
# (libFuzzer's own limit, 1200 s, would let a slow parser pass unnoticed).
input_timeout=10
run_one() {
  local target=$1
  local corpus="$build/corpus/$target"
  local artifacts="$build/artifacts/$target/"
  local seeds="$top/fuzz/seeds/$target"
  mkdir -p "$corpus" "$artifacts"
  [ -d "$seeds" ] || seeds=
  if ! "$build/fuzz_$target" "$corpus" $seeds -max_total_time="$seconds" -max_len="${max_len[$target]:-4096}" \
      -rss_limit_mb=2048 -timeout="$input_timeout" -artifact_prefix="$artifacts" -print_final_stats=1 ${extra[$target]:-} 2>"$build/$target.log"; then
    echo "fuzz_$target FAILED; see $build/$target.log and $artifacts" >&2
    return 1
  fi
}

report() {
  echo "== fuzz_$1"
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+.*DONE' "$build/$1.log" || true
}

status=0
running=0
echo "== ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
for target in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
  run_one "$target" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
for target in "${targets[@]}"; do report "$target"; done
exit $status
