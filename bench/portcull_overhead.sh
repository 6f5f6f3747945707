#!/usr/bin/env bash
# Requests per second through the framework's launcher for an allowed page (Gate's Main), with
# the plain VLApplication and with PortcullApplication, and the access check's overhead.
#
#   bench/portcull_overhead.sh [build-dir] [rounds] [seconds-per-run]
#
# Overhead is the extra time per request: plain/Portcull - 1 for the request rates, and the ratio
# of the servers' own CPU time per request - 1.
#
# Both servers run side by side on free ports over the same application directory and resolver
# table; wrk (8 keep-alive connections) asks them in turns, round after round, so that a slower
# or faster minute of the machine falls on both. Each line shows one round; the summary gives
# the medians of the rounds' ratios with their range. The servers run on $SERVER_CPU and wrk
# on $CLIENT_CPUS (bench/server-bench.sh). Gate is started from its own directory, as it is
# deployed, so that its relative paths are its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
rounds=${2:-15}
secs=${3:-2}
launcher=$build/bin/veltrane-launch
for f in "$launcher" "$build/lib/libPortcull.so" "$build/lib/libportcullgate.so"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 2; }
done
. bench/server-bench.sh
bench_wrk_options=(-c8)
echo "127.0.0.1 desk.example.com" > "$tmp/hosts"

# start NAME CLASS: serves Gate on a free port; sets PID_<NAME> and URL_<NAME>.
start() {
  local name=$1 class=$2 base
  bench_start "$name" env -C examples/portcull-gate/Gate "$launcher" --load "$build/lib/libPortcull.so" \
    --load "$build/lib/libportcullgate.so" --class "$class" --dir . --port 0 --hosts-table "$tmp/hosts"
  printf -v "PID_$name" '%s' "$bench_pid"
  base=$(bench_serving "$name")
  printf -v "URL_$name" '%s' "$base/Main"
}
start plain VLApplication
start portcull PortcullApplication

code=$(curl -s -o /dev/null -w '%{http_code}' "$URL_portcull")
[ "$code" = 200 ] || { echo "the page is not served through Portcull ($code)" >&2; exit 1; }
bench_run "$PID_plain" "$URL_plain" -d1s -c8; bench_run "$PID_portcull" "$URL_portcull" -d1s -c8  # warm up both

bench_compare Portcull "$PID_portcull" "$URL_portcull" plain "$PID_plain" "$URL_plain"
awk -v r="$(bench_summary "$tmp/rates")" -v c="$(bench_summary "$tmp/cpus")" 'BEGIN {
  printf "overhead: %.1f%% by the request rates, %.1f%% by CPU time per request\n", (1 / r - 1) * 100, (c - 1) * 100 }'
if [ -s "$tmp/portcull.err" ]; then echo "Portcull's log:"; head -5 "$tmp/portcull.err"; fi
