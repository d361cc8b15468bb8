#!/usr/bin/env bash
# Download engine against curl and aria2c on a loopback nginx mirror, hashing against sha256sum and
# openssl, extraction against bsdtar. Every case runs three times; prints the medians of time, throughput,
# CPU seconds per GiB and peak resident memory, and the ratios ours / theirs.
#   bench/download_bench.sh [build-dir]        (BIG_MIB=2048 SMALL_COUNT=2000 SMALL_KIB=256 CONNECTIONS=16)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-bench}"
BIG_MIB="${BIG_MIB:-2048}"
SMALL_COUNT="${SMALL_COUNT:-2000}"
SMALL_KIB="${SMALL_KIB:-256}"
CONNECTIONS="${CONNECTIONS:-16}"

source "$here/bench/common.sh"
bench_require nginx curl aria2c sha256sum openssl bsdtar python3
bench_program "$build" download_bench
bench_workdir orv-dl-bench

echo "generating ${BIG_MIB} MiB and ${SMALL_COUNT} x ${SMALL_KIB} KiB in $work"
mkdir -p "$work/www/small"
python3 - "$work" "$BIG_MIB" "$SMALL_COUNT" "$SMALL_KIB" <<'PY'
import hashlib, os, sys
work, big_mib, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
lines_big, lines_small = [], []
h = hashlib.sha256()
block = os.urandom(1 << 20)
with open(f"{work}/www/big.bin", "wb") as f:
    for i in range(big_mib):
        b = bytes([i & 255]) + block[1:]
        h.update(b); f.write(b)
lines_big.append(f"big.bin {big_mib << 20} {h.hexdigest()}")
for i in range(count):
    b = os.urandom(kib << 10)
    name = f"small/f{i:05d}.bin"
    with open(f"{work}/www/{name}", "wb") as f:
        f.write(b)
    lines_small.append(f"{name} {len(b)} {hashlib.sha256(b).hexdigest()}")
open(f"{work}/big.list", "w").write("\n".join(lines_big) + "\n")
open(f"{work}/small.list", "w").write("\n".join(lines_small) + "\n")
import zipfile
with zipfile.ZipFile(f"{work}/small.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(count):
        z.write(f"{work}/www/small/f{i:05d}.bin", f"small/f{i:05d}.bin")
PY

port="$(bench_free_port)"
bench_nginx "server { listen 127.0.0.1:$port; root $work/www; }"
for _ in $(seq 100); do curl -sf -o /dev/null -r 0-0 "http://127.0.0.1:$port/big.bin" && break; sleep 0.1; done
base="http://127.0.0.1:$port"


# measure NAME BYTES CMD...: wall seconds, CPU seconds (user + system) and peak resident memory of the command
# (for a shell wrapper, the largest of its children)
measure() {
  local name="$1" bytes="$2"; shift 2
  python3 - "$name" "$bytes" "$@" <<'PY'
import os, subprocess, sys, time
name, nbytes, cmd = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
t0 = time.monotonic()
child = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
_, status, ru = os.wait4(child.pid, 0)
err = child.stderr.read()
if status != 0:
    sys.exit(f"{name} failed: {err.decode(errors='replace').strip()}")
wall = time.monotonic() - t0
cpu = ru.ru_utime + ru.ru_stime
gib = nbytes / (1 << 30)
print(f"{name} {wall:.3f} {cpu:.3f} {nbytes / wall / (1 << 20):.1f} {cpu / gib if gib else 0:.2f} {ru.ru_maxrss / 1024:.0f}")
PY
}

big_bytes=$((BIG_MIB << 20))
small_bytes=$((SMALL_COUNT * (SMALL_KIB << 10)))
results="$work/results"
: > "$results"
fresh() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }
sed "s|^\([^ ]*\) .*|$base/\1|" "$work/small.list" > "$work/small.urls"
limit_files=$(( (40 << 20) / (SMALL_KIB << 10) ))
head -n "$limit_files" "$work/small.list" > "$work/limit.list"
limit_bytes=$(( limit_files * (SMALL_KIB << 10) ))

# run NAME BYTES CMD...: one case on a fresh output folder
run() { local name="$1" bytes="$2"; shift 2; fresh; measure "$name" "$bytes" "$@" >> "$results"; }
small_curl="cd '$work/out' && curl -sf -Z --parallel-max $CONNECTIONS --remote-name-all \$(cat '$work/small.urls')"
ours_big() { run ours_big "$big_bytes" "$bench" fetch "$base" "$work/big.list" "$work/out" "$CONNECTIONS"; }
curl_big() { run curl_big "$big_bytes" curl -sf -o "$work/out/big.bin" "$base/big.bin"; }
# the peers again with a SHA-256 of what they wrote: the same work as ours, which verifies every file
curl_big_verified() {
  run curl_big_verified "$big_bytes" sh -c \
    "curl -sf -o '$work/out/big.bin' '$base/big.bin' && openssl dgst -sha256 '$work/out/big.bin' >/dev/null"
}
aria2_big() { run aria2_big "$big_bytes" aria2c -q -x16 -s16 -k1M --file-allocation=none -d "$work/out" "$base/big.bin"; }
ours_small() { run ours_small "$small_bytes" "$bench" fetch "$base" "$work/small.list" "$work/out" "$CONNECTIONS"; }
curl_small() { run curl_small "$small_bytes" sh -c "$small_curl"; }
curl_small_verified() { run curl_small_verified "$small_bytes" sh -c "$small_curl && openssl dgst -sha256 *.bin >/dev/null"; }
aria2_small() { run aria2_small "$small_bytes" aria2c -q -j"$CONNECTIONS" --file-allocation=none -d "$work/out" -i "$work/small.urls"; }
ours_hash() { measure ours_hash "$big_bytes" "$bench" hash "$work/www/big.bin" >> "$results"; }
sha256sum_hash() { measure sha256sum "$big_bytes" sha256sum "$work/www/big.bin" >> "$results"; }
openssl_hash() { measure openssl_sha256 "$big_bytes" openssl dgst -sha256 "$work/www/big.bin" >> "$results"; }
ours_extract() { run ours_extract "$small_bytes" "$bench" extract "$work/small.zip" "$work/out"; }
bsdtar_extract() { run bsdtar_extract "$small_bytes" bsdtar -xf "$work/small.zip" -C "$work/out"; }

# Every case three times, the order turned round each time, so that no case always runs first or last.
cases=(ours_big curl_big curl_big_verified aria2_big ours_small curl_small curl_small_verified aria2_small
       ours_hash sha256sum_hash openssl_hash ours_extract bsdtar_extract)
for round in 1 2 3; do
  echo "round $round of 3"
  order=("${cases[@]}")
  if [ "$round" -eq 2 ]; then order=(); for c in "${cases[@]}"; do order=("$c" "${order[@]}"); done; fi
  for c in "${order[@]}"; do "$c"; done
done
# The speed limit, once: 4 MiB/s over 16 connections for about 10 s.
run ours_limit_4MiBps "$limit_bytes" "$bench" fetch "$base" "$work/limit.list" "$work/out" 16 4096

# Getting placed files to the disk: written by 16 threads, then each flushed, or the file system once.
for how in none fdatasync syncfs; do
  fresh; measure "place_$how" "$small_bytes" "$bench" flush "$work/out" "$SMALL_COUNT" "$SMALL_KIB" "$how" >> "$results"
done

python3 - "$results" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    name, *vals = line.split()
    runs.setdefault(name, []).append([float(v) for v in vals])
rows = {n: [statistics.median(col) for col in zip(*v)] for n, v in runs.items()}
print(f"{'run (median)':20} {'seconds':>9} {'MiB/s':>9} {'CPU s/GiB':>10} {'peak MiB':>9}")
for name, (wall, cpu, mibs, cpu_gib, rss) in rows.items():
    print(f"{name:20} {wall:9.2f} {mibs:9.1f} {cpu_gib:10.2f} {rss:9.0f}")
if "ours_limit_4MiBps" in rows:
    got = rows["ours_limit_4MiBps"][2]
    print(f"\nspeed limit 4.00 MiB/s held at {got:.2f} MiB/s ({(got / 4 - 1) * 100:+.1f} %)")
print("(ours_big and ours_small include the SHA-256 check of every file, as do the *_verified peers)")
print("\nratios ours / theirs: time below 1 means ours is faster, CPU per GiB below 1 means ours uses less")
for a, b in [("ours_big", "curl_big"), ("ours_big", "curl_big_verified"), ("ours_big", "aria2_big"),
             ("ours_small", "curl_small"), ("ours_small", "curl_small_verified"), ("ours_small", "aria2_small"),
             ("ours_hash", "sha256sum"), ("ours_hash", "openssl_sha256"), ("ours_extract", "bsdtar_extract"),
             ("place_fdatasync", "place_none"), ("place_syncfs", "place_none")]:
    if a in rows and b in rows:
        print(f"{a} / {b}: time x{rows[a][0] / rows[b][0]:.2f}, CPU per GiB x{rows[a][3] / max(rows[b][3], 1e-9):.2f}")
PY
