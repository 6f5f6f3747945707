#!/usr/bin/env bash
# Requests per second and server CPU time per request of a plain page (the demo's Static page:
# one thread, keep-alive) served by two builds of the framework: a baseline build (for example
# one made from an older commit) and this one. The servers run on $SERVER_CPU and wrk on
# $CLIENT_CPUS (bench/server-bench.sh); the runs alternate between the two and the ratios
# this/baseline are what to quote.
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

if ! command -v wrk >/dev/null; then
  [ "$(id -u)" -eq 0 ] || { echo "wrk is missing" >&2; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends wrk >/dev/null
fi
. bench/server-bench.sh

start() {  # build-dir name: starts the launcher; sets pid and url (the page's URL)
  bench_start "$2" "$1/bin/veltrane-launch" --load "$1/lib/libvltdemo.so" --dir examples/veltrane-demo/Demo \
    --port 0 --no-host-lookup --session-timeout 30
  pid=$bench_pid
  url="$(bench_serving "$2")/Static"
}
start "$baseline" baseline; old_pid=$pid old_url=$url
start "$build" this; new_pid=$pid new_url=$url

bench_compare this "$new_pid" "$new_url" baseline "$old_pid" "$old_url"
