#!/usr/bin/env bash
# Download engine against curl and aria2c on a loopback nginx mirror, hashing against sha256sum,
# extraction against bsdtar. Prints throughput ratios and CPU seconds per GiB.
#   bench/download_bench.sh [build-dir]        (BIG_MIB=2048 SMALL_COUNT=2000 SMALL_KIB=256 CONNECTIONS=16)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-bench}"
BIG_MIB="${BIG_MIB:-2048}"
SMALL_COUNT="${SMALL_COUNT:-2000}"
SMALL_KIB="${SMALL_KIB:-256}"
CONNECTIONS="${CONNECTIONS:-16}"

source "$here/bench/common.sh"
bench_require nginx curl aria2c sha256sum bsdtar python3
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

# measure NAME BYTES CMD...: wall seconds and CPU seconds (user + system) of the command and its children
measure() {
  local name="$1" bytes="$2"; shift 2
  python3 - "$name" "$bytes" "$@" <<'PY'
import resource, subprocess, sys, time
name, nbytes, cmd = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
t0 = time.monotonic()
done = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
if done.returncode != 0:
    sys.exit(f"{name} failed: {done.stderr.decode(errors='replace').strip()}")
wall = time.monotonic() - t0
ru = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = ru.ru_utime + ru.ru_stime
gib = nbytes / (1 << 30)
print(f"{name} {wall:.3f} {cpu:.3f} {nbytes / wall / (1 << 20):.1f} {cpu / gib if gib else 0:.2f}")
PY
}

big_bytes=$((BIG_MIB << 20))
small_bytes=$((SMALL_COUNT * (SMALL_KIB << 10)))
results="$work/results"
: > "$results"
fresh() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }

fresh; measure ours_big "$big_bytes" "$bench" fetch "$base" "$work/big.list" "$work/out" "$CONNECTIONS" >> "$results"
fresh; measure curl_big "$big_bytes" curl -sf -o "$work/out/big.bin" "$base/big.bin" >> "$results"
fresh; measure aria2_big "$big_bytes" aria2c -q -x16 -s16 -k1M --file-allocation=none -d "$work/out" "$base/big.bin" >> "$results"

sed "s|^\([^ ]*\) .*|$base/\1|" "$work/small.list" > "$work/small.urls"
fresh; measure ours_small "$small_bytes" "$bench" fetch "$base" "$work/small.list" "$work/out" "$CONNECTIONS" >> "$results"
fresh; measure curl_small "$small_bytes" sh -c "cd '$work/out' && curl -sf -Z --parallel-max $CONNECTIONS --remote-name-all \$(cat '$work/small.urls')" >> "$results"
fresh; measure aria2_small "$small_bytes" aria2c -q -j"$CONNECTIONS" --file-allocation=none -d "$work/out" -i "$work/small.urls" >> "$results"

# The speed limit: 4 MiB/s over 16 connections for about 10 s.
limit_files=$(( (40 << 20) / (SMALL_KIB << 10) ))
head -n "$limit_files" "$work/small.list" > "$work/limit.list"
limit_bytes=$(( limit_files * (SMALL_KIB << 10) ))
fresh; measure ours_limit_4MiBps "$limit_bytes" "$bench" fetch "$base" "$work/limit.list" "$work/out" 16 4096 >> "$results"

measure ours_hash "$big_bytes" "$bench" hash "$work/www/big.bin" >> "$results"
measure sha256sum "$big_bytes" sha256sum "$work/www/big.bin" >> "$results"
fresh; measure ours_extract "$small_bytes" "$bench" extract "$work/small.zip" "$work/out" >> "$results"
fresh; measure bsdtar_extract "$small_bytes" bsdtar -xf "$work/small.zip" -C "$work/out" >> "$results"

# Getting placed files to the disk: written by 16 threads, then each flushed, or the file system once.
for how in none fdatasync syncfs; do
  fresh; measure "place_$how" "$small_bytes" "$bench" flush "$work/out" "$SMALL_COUNT" "$SMALL_KIB" "$how" >> "$results"
done

python3 - "$results" <<'PY'
import sys
rows = {}
for line in open(sys.argv[1]):
    name, wall, cpu, mibs, cpu_gib = line.split()
    rows[name] = (float(wall), float(cpu), float(mibs), float(cpu_gib))
print(f"{'run':16} {'seconds':>9} {'MiB/s':>9} {'CPU s/GiB':>10}")
for name, (wall, cpu, mibs, cpu_gib) in rows.items():
    print(f"{name:16} {wall:9.2f} {mibs:9.1f} {cpu_gib:10.2f}")
def ratio(a, b, what):
    if a in rows and b in rows:
        print(f"{a} / {b}: throughput x{rows[a][2] / rows[b][2]:.2f}, CPU per GiB x{rows[a][3] / max(rows[b][3], 1e-9):.2f}")
if "ours_limit_4MiBps" in rows:
    print(f"\nspeed limit 4.00 MiB/s held at {rows['ours_limit_4MiBps'][2]:.2f} MiB/s "
          f"({(rows['ours_limit_4MiBps'][2] / 4 - 1) * 100:+.1f} %)")
print("(ours_big and ours_small include the SHA-256 check of every file; curl and aria2c do not verify)")
print()
for a, b in [("ours_big", "curl_big"), ("ours_big", "aria2_big"), ("ours_small", "curl_small"),
             ("ours_small", "aria2_small"), ("ours_hash", "sha256sum"), ("ours_extract", "bsdtar_extract"),
             ("place_fdatasync", "place_none"), ("place_syncfs", "place_none")]:
    ratio(a, b, "")
PY
