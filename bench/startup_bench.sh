#!/usr/bin/env bash
# Start-up benchmark on a private X display: bench/startup_bench.sh [build folder]
set -euo pipefail
build="${1:-build}"
exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  "$build/bench/startup_bench" "$build/src/app/orvellin-launcher" "$build/bench/bare_webview"
