#!/usr/bin/env bash
# File transfer figures: our upload and download between two instances on
# loopback, beside curl moving the same amount to and from a plain static
# server (Python's, with a streaming POST), and dd to the same disk; and the
# peak memory for growing sizes (it stays flat).
#   bench/files/transfer_figures.sh [build dir] [MiB] [folder]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
mib=${2:-2048}
dir=${3:-${TMPDIR:-/tmp}}
if [ -z "${VH_TEST_ENV_INSIDE:-}" ]; then
  exec "$top/scripts/test-env.sh" "$0" "$build" "$mib" "$dir"
fi
bench=$build/bench/files/file_transfer_bench
# Files need no display; the engine then opens no X connection at all.
unset DISPLAY
[ -x "$bench" ] || { echo "build file_transfer_bench first" >&2; exit 1; }

work=$(mktemp -d "$dir/vh-figures.XXXXXX")
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== this program, $mib MiB"
"$bench" "$mib" "$work"
for size in 64 512 "$mib"; do
  echo "== peak memory at $size MiB"
  "$bench" "$size" "$work" | sed 's/^/   /'
done

echo "== dd to the same disk"
head -c "$((mib * 1048576))" /dev/urandom >"$work/payload.bin"
dd if="$work/payload.bin" of="$work/dd.bin" bs=1M 2>&1 | tail -1
rm -f "$work/dd.bin"

mkdir -p "$work/static"
cat >"$work/static.py" <<'PY'
import http.server, os, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass
    def do_POST(self):
        left = int(self.headers['Content-Length'])
        with open(os.path.join(sys.argv[2], 'posted.bin'), 'wb') as out:
            while left > 0:
                piece = self.rfile.read(min(left, 65536))
                if not piece:
                    break
                out.write(piece)
                left -= len(piece)
        self.send_response(200)
        self.send_header('Content-Length', '0')
        self.end_headers()
os.chdir(sys.argv[2])
http.server.ThreadingHTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
PY
port=18765
python3 "$work/static.py" "$port" "$work/static" &
server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.05
done
mv "$work/payload.bin" "$work/static/payload.bin"
echo "== curl and a plain static server"
curl -s -T "$work/static/payload.bin" -X POST -o /dev/null \
  -w 'curl upload            %{size_upload} bytes, %{speed_upload} bytes/s\n' \
  "http://127.0.0.1:$port/upload"
curl -s -o "$work/fetched.bin" \
  -w 'curl download          %{size_download} bytes, %{speed_download} bytes/s\n' \
  "http://127.0.0.1:$port/payload.bin"
