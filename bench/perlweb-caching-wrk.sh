#!/usr/bin/env bash
# What seeing edits costs: requests per second and server CPU time per request of the Perl
# demo's pages served by vantleperl with run_application's default (caching => 0: a changed
# template or Perl file is read by the next request) against the same server with caching => 1
# (files read once). Two pages: the main page asked for anew (a new session, a new page each
# time) and one kept page shown again (Reload). One server process each, on $SERVER_CPU, wrk
# on $CLIENT_CPUS (bench/server-bench.sh); the runs alternate and the ratios are what to quote.
#
#   bench/perlweb-caching-wrk.sh [build-dir] [seconds-per-run] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-5}
. bench/server-bench.sh
bench_wrk_options=(-c8)

for caching in 0 1; do
  bench_start "caching$caching" "$build/bin/vantleperl" -MVantle::Web -e 'exit !Vantle::run_application(
      dir => "examples/vantle-demo/Guestbook", port => 0, no_host_lookup => 1, session_timeout => 30,
      caching => $ARGV[0])' "$caching"
  printf -v "pid$caching" '%s' "$bench_pid"
done
for caching in 0 1; do
  base=$(bench_serving "caching$caching")
  printf -v "new$caching" '%s' "$base/Main"
  # A kept page: the main page's own address in its session (its action links without the element).
  kept=$(curl -sf "$base/Main" | sed -n 's|.*href="\(/Guestbook/Main/[0-9a-f]*/[0-9]*\)/[^"]*".*|\1|p' | head -1)
  [ -n "$kept" ] || { echo "no kept page's address on the main page" >&2; exit 1; }
  printf -v "kept$caching" '%s' "${base%/Guestbook}$kept"
done

# The kept page first: the new pages' sessions would push its session out.
echo "== a kept page"
bench_compare edits-seen "$pid0" "$kept0" read-once "$pid1" "$kept1"
echo "== the main page, new"
bench_compare edits-seen "$pid0" "$new0" read-once "$pid1" "$new1"
