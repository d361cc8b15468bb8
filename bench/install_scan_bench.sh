#!/usr/bin/env bash
# Install-job figures: rescanning a stamped install against `find -printf '%s %T@'`, repair hashing against
# `xargs -P$(nproc) sha256sum`, and one flush of many pending stamps. Page cache warm for both sides.
#   bench/install_scan_bench.sh [build-dir]      (RESCAN_FILES=20000 REPAIR_FILES=32 REPAIR_MIB=64 FLUSH_FILES=100000)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-bench}"
RESCAN_FILES="${RESCAN_FILES:-20000}"
REPAIR_FILES="${REPAIR_FILES:-32}"
REPAIR_MIB="${REPAIR_MIB:-64}"
FLUSH_FILES="${FLUSH_FILES:-100000}"

source "$here/bench/common.sh"
bench_require find xargs sha256sum
bench_program "$build" install_scan_bench
bench_workdir orv-install-scan-bench

best_ms() {  # best of 5 wall-clock runs of "$@", in ms
  local best=""
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N); "$@" >/dev/null; t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

echo "rescan: $RESCAN_FILES stamped files of 4 KiB"
ours=$("$bench" rescan "$work/rescan" "$RESCAN_FILES" | awk '/rescan_ms/ {print $2}')
theirs=$(best_ms find "$work/rescan" -type f -printf '%s %T@\n')
echo "  launcher scan ${ours} ms, find ${theirs} ms"

echo "repair: $REPAIR_FILES files of $REPAIR_MIB MiB, $(nproc) processors"
ours=$("$bench" repair "$work/repair" "$REPAIR_FILES" "$REPAIR_MIB" | awk '/repair_mb_s/ {print $2}')
bytes=$(( REPAIR_FILES * REPAIR_MIB * 1048576 ))
ms=$(best_ms sh -c "find '$work/repair' -type f -print0 | xargs -0 -n1 -P$(nproc) sha256sum")
theirs=$(awk -v b="$bytes" -v ms="$ms" 'BEGIN { printf "%.1f", b / 1e6 / (ms / 1e3) }')
echo "  launcher ${ours} MB/s, sha256sum ${theirs} MB/s"

echo "flush: $FLUSH_FILES pending stamps into a fresh state"
"$bench" flush "$work/flush" "$FLUSH_FILES" | sed 's/^/  /'
