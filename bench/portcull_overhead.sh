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
# table; wrk (one thread, 8 keep-alive connections) asks them in turns, round after round, so
# that a slower or faster minute of the machine falls on both. Each line shows one round; the
# summary gives the medians of the rounds' ratios.
#
# The servers run on one CPU and wrk on another ($SERVER_CPU, default 1; $CLIENT_CPU, default
# 2), so that the client never takes the servers' time. Gate is started from its own directory,
# as it is deployed, so that its relative paths are its own.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
server_cpu=${SERVER_CPU:-1}
client_cpu=${CLIENT_CPU:-2}
rounds=${2:-15}
seconds=${3:-2}
launcher=$build/bin/veltrane-launch
for f in "$launcher" "$build/lib/libPortcull.so" "$build/lib/libportcullgate.so"; do
  [ -e "$f" ] || { echo "missing $f: build first (cmake --build $build)" >&2; exit 2; }
done
command -v wrk >/dev/null || { echo "wrk is needed (scripts/install-deps)" >&2; exit 2; }
command -v taskset >/dev/null || { echo "taskset is needed (util-linux)" >&2; exit 2; }

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
echo "127.0.0.1 desk.example.com" > "$work/hosts"

# start NAME CLASS: serves Gate on a free port; sets PORT_<NAME>.
start() {
  local name=$1 class=$2
  (cd examples/portcull-gate/Gate &&
    exec taskset -c "$server_cpu" "$launcher" --load "$build/lib/libPortcull.so" \
      --load "$build/lib/libportcullgate.so" --class "$class" --dir "$PWD" --port 0 --hosts-table "$work/hosts" \
      > "$work/$name.out" 2> "$work/$name.log") &
  pids+=($!)
  printf -v "PID_$name" '%s' "$!"
  for _ in $(seq 50); do
    grep -q "serving" "$work/$name.out" 2>/dev/null && break
    sleep 0.1
  done
  local port
  port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/$name.out")
  [ -n "$port" ] || { echo "$name did not start:" >&2; cat "$work/$name.log" >&2; exit 1; }
  printf -v "PORT_$name" '%s' "$port"
}
start plain VLApplication
start portcull PortcullApplication

# One run against a port: "requests/second cpu-microseconds-per-request", the second figure from
# the server's own user and system time (less moved by other work on the machine).
cputicks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
rps() {
  local port=$1 pid=$2 before after out
  before=$(cputicks "$pid")
  out=$(taskset -c "$client_cpu" wrk -t1 -c8 -d"${seconds}s" "http://127.0.0.1:$port/Gate/Main")
  after=$(cputicks "$pid")
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ { n = $1 } /Requests\/sec/ { r = $2 }
    END { printf "%s %.2f\n", r, n ? t * 1e6 / hz / n : 0 }' <<< "$out"
}
code=$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT_portcull/Gate/Main")
[ "$code" = 200 ] || { echo "the page is not served through Portcull ($code)" >&2; exit 1; }
rps "$PORT_plain" "$PID_plain" >/dev/null; rps "$PORT_portcull" "$PID_portcull" >/dev/null  # warm up both

ratios=() cpuratios=()
for r in $(seq "$rounds"); do
  # In turns, each round starting with the other server.
  if (( r % 2 )); then
    rps "$PORT_plain" "$PID_plain" > "$work/a"; rps "$PORT_portcull" "$PID_portcull" > "$work/b"
  else
    rps "$PORT_portcull" "$PID_portcull" > "$work/b"; rps "$PORT_plain" "$PID_plain" > "$work/a"
  fi
  read -r a ua < "$work/a"; read -r b ub < "$work/b"
  ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { print b / a }')")
  cpuratios+=("$(awk -v a="$ua" -v b="$ub" 'BEGIN { print a ? b / a : 0 }')")
  awk -v r="$r" -v a="$a" -v b="$b" -v ua="$ua" -v ub="$ub" 'BEGIN {
    printf "round %2d: plain %6.0f req/s %6.1f us cpu/req, Portcull %6.0f req/s %6.1f us cpu/req; req/s ratio %.3f\n", r, a, ua, b, ub, b / a }'
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mr=$(median "${ratios[@]}"); mc=$(median "${cpuratios[@]}")
awk -v r="$mr" -v c="$mc" 'BEGIN {
  printf "median req/s ratio Portcull/plain %.3f: overhead %.1f%%\n", r, (1 / r - 1) * 100
  printf "median cpu-per-request ratio Portcull/plain %.3f: overhead %.1f%%\n", c, (c - 1) * 100 }'
if [ -s "$work/portcull.log" ]; then echo "Portcull's log:"; head -5 "$work/portcull.log"; fi
