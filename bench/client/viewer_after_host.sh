#!/bin/sh
# The viewer for the glass-to-glass harness's `view` mode, which starts the
# viewer half a second before the host: wait for the host first, so that the
# session runs on direct UDP as it does when a user connects to a running host
# (a viewer that finds no host within 700 ms moves to the WebSocket).
#   VIEWER="bench/client/viewer_after_host.sh build/bench/client/viewer_cli 127.0.0.1 --pin 4711 --fullscreen"
sleep "${VIEWER_DELAY:-2}"
exec "$@"
