#!/usr/bin/env bash
# Requests per second and server CPU time per request of the Perl demo's main page served by
# vantleperl (one process, the framework's request loop calling the page's Perl package)
# against the same page rendered by a Mojolicious::Lite application in production mode
# (bench/perlweb-demo-mojo.pl): one process, and prefork with a worker per CPU of
# $PREFORK_CPUS (a taskset list; default $SERVER_CPU when it has two CPUs or more, else
# $SERVER_CPU and the first CPU that neither the servers nor the client use): the multi-worker
# baseline. The single-process servers run on $SERVER_CPU and wrk on $CLIENT_CPUS
# (bench/server-bench.sh); each comparison alternates the two servers round by round, and the
# ratios are what to quote.
#
#   bench/perlweb-demo-wrk.sh [build-dir] [seconds-per-run] [rounds]
#
# Needs wrk and libmojolicious-perl (scripts/install-deps). Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-3}
. bench/server-bench.sh

# The CPUs of the prefork baseline: two or more.
prefork_cpus=${PREFORK_CPUS:-}
if [ -z "$prefork_cpus" ]; then
  prefork_cpus=$server_cpus
  if [ "$(bench_cpu_count "$server_cpus")" -lt 2 ]; then
    for ((cpu = 0; cpu < $(nproc); cpu++)); do
      # Skip a CPU that either list names (single CPUs and ranges).
      perl -e 'my ($c, @lists) = @ARGV; for (map { split /,/ } @lists) {
        my ($a, $b) = /-/ ? split /-/ : ($_, $_); exit 1 if $c >= $a && $c <= $b } exit 0' \
        "$cpu" "$server_cpus" "$client_cpus" || continue
      prefork_cpus="$server_cpus,$cpu"
      break
    done
  fi
fi
workers=$(bench_cpu_count "$prefork_cpus")

bench_start vantle "$build/bin/vantleperl" -MVantle::Web -e 'exit !Vantle::run_application(
    dir => "examples/vantle-demo/Guestbook", port => 0, options => ["--no-host-lookup", "--session-timeout", 30])'
vantle_pid=$bench_pid
vantle_url="$(bench_serving vantle)/Main"

bench_start_on_port mojo Guestbook/Main perl bench/perlweb-demo-mojo.pl daemon -m production -r 1000000 \
  -l "http://127.0.0.1:@PORT@"
mojo_pid=$bench_pid
mojo_url="http://127.0.0.1:$bench_port/Guestbook/Main"
server_cpus_single=$server_cpus
server_cpus=$prefork_cpus
bench_start_on_port prefork Guestbook/Main perl bench/perlweb-demo-mojo.pl prefork -m production -r 1000000 \
  -w "$workers" -s 0 -P "$tmp/prefork.pid" -l "http://127.0.0.1:@PORT@"
server_cpus=$server_cpus_single
prefork_pid=$bench_pid
prefork_url="http://127.0.0.1:$bench_port/Guestbook/Main"

# The pages differ only in the action link's URL.
curl -sf "$vantle_url" | sed 's|href="/Guestbook/Main/[^"]*"|href="LINK"|' >"$tmp/vantle.html"
for baseline in mojo prefork; do
  url=${baseline}_url
  curl -sf "${!url}" | sed 's|href="/Guestbook/Main/sign"|href="LINK"|' >"$tmp/$baseline.html"
  diff -u "$tmp/vantle.html" "$tmp/$baseline.html" >&2 || { echo "the pages of vantleperl and $baseline differ" >&2; exit 1; }
done

echo "== one Mojolicious process"
bench_compare vantleperl "$vantle_pid" "$vantle_url" mojolicious "$mojo_pid" "$mojo_url"
echo "== Mojolicious prefork, $workers workers on CPUs $prefork_cpus (vantleperl: one process on CPU(s) $server_cpus)"
bench_compare vantleperl "$vantle_pid" "$vantle_url" prefork "$prefork_pid" "$prefork_url"
