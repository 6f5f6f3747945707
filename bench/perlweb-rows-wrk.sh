#!/usr/bin/env bash
# A Perl page of n rows with a link each (bench/perlweb-pages/Hello/Rows.vl: titles beyond
# ASCII, the rows kept with the page for its actions) served by two builds of vantleperl: a
# baseline build (for example one made from an older commit) and this one, one process each,
# for n = 10, 100 and 1,000. Every request starts a session that keeps its page. The servers
# run on $SERVER_CPU and wrk on $CLIENT_CPUS (bench/server-bench.sh); for each n the two
# alternate round by round, and the ratios this/baseline are what to quote.
#
#   bench/perlweb-rows-wrk.sh BASELINE-BUILD-DIR [build-dir] [seconds-per-run] [rounds] [sizes]
#
# Needs wrk. Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."
baseline=${1:?usage: bench/perlweb-rows-wrk.sh BASELINE-BUILD-DIR [build-dir] [seconds] [rounds] [sizes]}
build=${2:-build}
secs=${3:-5}
rounds=${4:-5}
sizes=${5:-10,100,1000}
. bench/server-bench.sh
bench_wrk_options=(--timeout 30s)

bench_start baseline "$baseline/bin/vantleperl" bench/perlweb-pages/serve.pl "" --max-sessions 1000
old_pid=$bench_pid
old_url="$(bench_serving baseline)/Rows"
bench_start this "$build/bin/vantleperl" bench/perlweb-pages/serve.pl "" --max-sessions 1000
new_pid=$bench_pid
new_url="$(bench_serving this)/Rows"

IFS=, read -r -a ns <<<"$sizes"
for n in "${ns[@]}"; do
  curl -sf "$new_url?n=$n" | grep -q "Les Misérables ✓ $n " || { echo "no row $n on the page" >&2; exit 1; }
  echo "== $n rows"
  bench_compare this "$new_pid" "$new_url?n=$n" baseline "$old_pid" "$old_url?n=$n"
done
