#!/usr/bin/env bash
# How a Perl page scales with its size: a page of n items (bench/perlweb-pages/Hello/Items.vl,
# a repetition showing each item escaped) served by vantleperl against the same page from a
# Mojolicious::Lite application in production mode (bench/perlweb-items-mojo.pl), one process
# each, for n = 10, 100, 1,000 and 10,000. The servers run on $SERVER_CPU and wrk on
# $CLIENT_CPUS (bench/server-bench.sh); for each n the two alternate round by round, and the
# ratios of requests per second and of server CPU time per request are what to quote.
#
#   bench/perlweb-items-wrk.sh [build-dir] [seconds-per-run] [rounds] [sizes]
#
# sizes: a comma-separated list (default 10,100,1000,10000). Needs wrk and libmojolicious-perl
# (scripts/install-deps). Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-5}
sizes=${4:-10,100,1000,10000}
. bench/server-bench.sh
bench_wrk_options=(--timeout 30s)  # a page of 10,000 items takes long behind 15 others

bench_start vantle "$build/bin/vantleperl" bench/perlweb-pages/serve.pl "" --max-sessions 1000
vantle_pid=$bench_pid
vantle_url="$(bench_serving vantle)/Items"

bench_start_on_port mojo Hello/Items perl bench/perlweb-items-mojo.pl daemon -m production -r 1000000 \
  -l "http://127.0.0.1:@PORT@"
mojo_pid=$bench_pid
mojo_url="http://127.0.0.1:$bench_port/Hello/Items"

IFS=, read -r -a ns <<<"$sizes"
for n in "${ns[@]}"; do
  # The same page from both.
  curl -sf "$vantle_url?n=$n" >"$tmp/vantle.html"
  curl -sf "$mojo_url?n=$n" >"$tmp/mojo.html"
  diff -u "$tmp/vantle.html" "$tmp/mojo.html" >&2 || { echo "the two pages of $n items differ" >&2; exit 1; }
  grep -q "<li>item &lt;$n&gt;</li>" "$tmp/vantle.html" || { echo "no item $n on the page" >&2; exit 1; }
  echo "== $n items, $(wc -c <"$tmp/vantle.html") bytes"
  bench_compare vantleperl "$vantle_pid" "$vantle_url?n=$n" mojolicious "$mojo_pid" "$mojo_url?n=$n"
done
