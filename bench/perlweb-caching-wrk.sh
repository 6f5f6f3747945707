#!/usr/bin/env bash
# What seeing edits costs: requests per second of the Perl demo's pages served by vantleperl
# with run_application's default (caching => 0: a changed template or Perl file is read by the
# next request) against the same server with caching => 1 (files read once). Two pages: the
# main page asked for anew (a new session, a new page each time) and one kept page shown again
# (Reload). wrk with keep-alive; one server process each, the runs alternate and the ratios are
# what to quote.
#
#   bench/perlweb-caching-wrk.sh [build-dir] [seconds-per-run] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-5}
conns=8

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT

for caching in 0 1; do
  "$build/bin/vantleperl" -MVantle::Web -e 'exit !Vantle::run_application(dir => "examples/vantle-demo/Guestbook",
      port => 0, no_host_lookup => 1, session_timeout => 30, caching => $ARGV[0])' "$caching" \
      >"$tmp/out$caching" 2>"$tmp/err$caching" &
  pids+=($!)
done
for caching in 0 1; do
  for _ in $(seq 100); do grep -q serving "$tmp/out$caching" && break; sleep 0.1; done
  base=$(sed -n 's/^veltrane: serving //p' "$tmp/out$caching")
  [ -n "$base" ] || { cat "$tmp/err$caching" >&2; exit 1; }
  echo "$base" >"$tmp/base$caching"
  # A kept page: the main page's own address in its session (its action links without the element).
  curl -sf "$base/Main" | sed -n 's|.*href="\(/Guestbook/Main/[0-9a-f]*/[0-9]*\)/[^"]*".*|\1|p' | head -1 >"$tmp/kept$caching"
done

rps() { wrk -t1 -c"$conns" -d"${secs}s" "$1" | awk '/^Requests\/sec:/ {print $2}'; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

for page in new kept; do
  echo "$page page: run  edits-seen-req/s  read-once-req/s  seen/once"
  : >"$tmp/s"; : >"$tmp/o"; : >"$tmp/r"
  for round in $(seq "$rounds"); do
    urls=()
    for caching in 0 1; do
      base=$(cat "$tmp/base$caching")
      if [ "$page" = new ]; then urls+=("$base/Main"); else urls+=("${base%/Guestbook}$(cat "$tmp/kept$caching")"); fi
    done
    if [ $((round % 2)) -eq 1 ]; then
      s=$(rps "${urls[0]}"); o=$(rps "${urls[1]}")
    else
      o=$(rps "${urls[1]}"); s=$(rps "${urls[0]}")
    fi
    r=$(awk -v a="$s" -v b="$o" 'BEGIN {printf "%.2f", a / b}')
    echo "$s" >>"$tmp/s"; echo "$o" >>"$tmp/o"; echo "$r" >>"$tmp/r"
    printf "          %3s  %16s  %15s  %9s\n" "$round" "$s" "$o" "$r"
  done
  printf "          med  %16s  %15s  %9s\n" "$(median <"$tmp/s")" "$(median <"$tmp/o")" "$(median <"$tmp/r")"
done
