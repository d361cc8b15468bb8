#!/usr/bin/env bash
# The upstream install against curl on a loopback nginx serving one build as two CDN hosts.
# Installs with max_connections 48, replays the same requests with curl -Z --parallel-max 48,
# then reruns the install on the finished folder. Prints wall time, peak RSS and their ratios.
#   bench/install_bench.sh [build-dir]        (BLOBS=5000 SEED=16 CONNECTIONS=48)
set -euo pipefail

here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-bench}"
BLOBS="${BLOBS:-5000}"
SEED="${SEED:-16}"
CONNECTIONS="${CONNECTIONS:-48}"
product=orvbench

source "$here/bench/common.sh"
bench_require nginx curl python3
bench_program "$build" install_bench
bench_workdir orv-install-bench

port_a="$(bench_free_port)"
port_b="$(bench_free_port)"
echo "generating $BLOBS blobs in $work"
read -r build_config cdn_config largest < <(BENCH_HOSTS="127.0.0.1:$port_a 127.0.0.1:$port_b" \
  "$bench" generate "$work/www" "$product" "$BLOBS" "$SEED")
du -sh "$work/www" | sed 's/^/served: /'

NGINX_HTTP="log_format req '\$server_port \$request_uri \$http_range'; access_log $work/logs/access.log req;" \
  bench_nginx "server { listen 127.0.0.1:$port_a; root $work/www; } server { listen 127.0.0.1:$port_b; root $work/www; }"
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$port_a/$product/cdns" && break; sleep 0.1; done
: > "$work/logs/access.log"

sync
read -r ours_secs ours_rss < <("$bench" install "http://127.0.0.1:$port_a" "$product" "$build_config" "$cdn_config" \
  "$work/root" "$CONNECTIONS")
first_requests=$(wc -l < "$work/logs/access.log")

# The same requests, ranges included, with curl.
python3 - "$work/logs/access.log" "$work/curl.cfg" <<'PY'
import sys
out = open(sys.argv[2], "w")
for i, line in enumerate(open(sys.argv[1])):
    port, uri, rng = (line.rstrip("\n").split(" ") + ["-"])[:3]
    # One option group per request; "next" only between groups.
    out.write(("next\n" if i else "") + f'url = "http://127.0.0.1:{port}{uri}"\noutput = "/dev/null"\n')
    if rng.startswith("bytes="):
        out.write(f'range = "{rng[6:]}"\n')
PY
read -r curl_secs curl_rss < <(python3 - "$work/curl.cfg" "$CONNECTIONS" <<'PY'
import resource, subprocess, sys, time
t0 = time.monotonic()
done = subprocess.run(["curl", "-sf", "-Z", "--parallel-max", sys.argv[2], "-K", sys.argv[1]],
                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
if done.returncode != 0:
    sys.exit("curl failed: " + done.stderr.decode(errors="replace").strip())
wall = time.monotonic() - t0
print(f"{wall:.3f} {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}")
PY
)

: > "$work/logs/access.log"
read -r rerun_secs _ < <("$bench" install "http://127.0.0.1:$port_a" "$product" "$build_config" "$cdn_config" \
  "$work/root" "$CONNECTIONS")
rerun_requests=$(wc -l < "$work/logs/access.log")

python3 - "$ours_secs" "$ours_rss" "$curl_secs" "$curl_rss" "$largest" "$CONNECTIONS" "$first_requests" \
  "$rerun_secs" "$rerun_requests" <<'PY'
import sys
ours_s, ours_rss, curl_s, curl_rss, largest, w, reqs, rerun_s, rerun_reqs = sys.argv[1:]
ours_s, curl_s, rerun_s = float(ours_s), float(curl_s), float(rerun_s)
ours_rss, curl_rss, largest, w = int(ours_rss), int(curl_rss), int(largest), int(w)
print(f"{'run':18} {'seconds':>9} {'peak RSS MiB':>13}")
print(f"{'tact_install':18} {ours_s:9.2f} {ours_rss / 1024:13.1f}")
print(f"{'curl -Z':18} {curl_s:9.2f} {curl_rss / 1024:13.1f}")
print(f"{'rerun':18} {rerun_s:9.2f} {'':>13}")
print()
print(f"requests: {reqs} first run, {rerun_reqs} rerun")
print(f"time / curl: x{ours_s / curl_s:.2f}; peak RSS / curl: x{ours_rss / max(curl_rss, 1):.2f}")
print(f"peak RSS / ({w} x largest blob {largest / 1048576:.2f} MiB): x{ours_rss * 1024 / (w * largest):.2f}")
PY
