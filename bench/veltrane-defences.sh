#!/usr/bin/env bash
# Requests per second of a plain page (the demo's Static page: one thread, keep-alive) served
# by two builds of the framework: a baseline build (for example one made from an older commit)
# and this one. Runs alternate between the two; the ratio this/baseline is what to quote.
#
#   bench/veltrane-defences.sh BASELINE-BUILD-DIR [build-dir] [seconds-per-run] [rounds]
#
# Each build directory needs bin/veltrane-launch and lib/libvltdemo.so. Needs wrk (installed
# with apt-get when missing and running as root). Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=${1:?usage: bench/veltrane-defences.sh BASELINE-BUILD-DIR [build-dir] [seconds] [rounds]}
build=${2:-build}
secs=${3:-5}
rounds=${4:-5}
conns=16

if ! command -v wrk >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "wrk is missing" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

start() {  # build-dir name: starts the launcher, sets url to the page's URL
  "$1/bin/veltrane-launch" --load "$1/lib/libvltdemo.so" --dir examples/veltrane-demo/Demo \
    --port 0 --no-host-lookup --session-timeout 30 >"$tmp/$2.out" 2>"$tmp/$2.err" &
  pids+=($!)
  for _ in $(seq 50); do grep -q serving "$tmp/$2.out" && break; sleep 0.1; done
  local base
  base=$(sed -n 's/^veltrane: serving //p' "$tmp/$2.out")
  [ -n "$base" ] || { cat "$tmp/$2.err" >&2; exit 1; }
  url="$base/Static"
}
start "$baseline" baseline; old_url=$url
start "$build" this; new_url=$url

rps() { wrk -t2 -c"$conns" -d"${secs}s" "$1" | awk '/^Requests\/sec:/ {print $2}'; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "round  baseline-req/s  this-req/s  this/baseline"
: >"$tmp/r"; : >"$tmp/o"; : >"$tmp/n"
for round in $(seq "$rounds"); do
  # Alternate which build goes first, so that a drift of the machine's speed favours neither.
  if [ $((round % 2)) -eq 1 ]; then o=$(rps "$old_url"); n=$(rps "$new_url"); else n=$(rps "$new_url"); o=$(rps "$old_url"); fi
  r=$(awk -v a="$n" -v b="$o" 'BEGIN {printf "%.3f", a / b}')
  echo "$o" >>"$tmp/o"; echo "$n" >>"$tmp/n"; echo "$r" >>"$tmp/r"
  printf "%5s  %14s  %10s  %13s\n" "$round" "$o" "$n" "$r"
done
printf "  med  %14s  %10s  %13s\n" "$(median <"$tmp/o")" "$(median <"$tmp/n")" "$(median <"$tmp/r")"
