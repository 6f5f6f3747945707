#!/usr/bin/env bash
# Requests per second and server CPU time per request of a page whose bindings are a Perl
# package (PerlPage: the Perl component controller) against the same page and template served
# by a compiled component class (CompiledPage, bench/perlweb_compiled_page.cpp), both from one
# vantleperl process on 127.0.0.1. The server runs on $SERVER_CPU and wrk on $CLIENT_CPUS
# (bench/server-bench.sh); the two pages alternate round by round and the ratios are what to
# quote.
#
#   bench/perlweb-controller-wrk.sh [build-dir] [seconds-per-run] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-5}
library=$(ls "$build"/lib/libperlweb_bench_pages.so)
. bench/server-bench.sh

bench_start vantle "$build/bin/vantleperl" bench/perlweb-pages/serve.pl "$library" --max-sessions 1000
pid=$bench_pid
base=$(bench_serving vantle)

curl -sf "$base/PerlPage" >"$tmp/perl.html"
curl -sf "$base/CompiledPage" >"$tmp/compiled.html"
diff -u "$tmp/perl.html" "$tmp/compiled.html" >&2 || { echo "the two pages differ" >&2; exit 1; }
grep -q '<li>epsilon</li>' "$tmp/perl.html" || { cat "$tmp/perl.html" "$tmp/vantle.err" >&2; exit 1; }

bench_compare perl-page "$pid" "$base/PerlPage" compiled-page "$pid" "$base/CompiledPage"
