#!/usr/bin/env bash
# Requests per second of a page whose bindings are a Perl package (PerlPage: the Perl component
# controller) against the same page and template served by a compiled component class
# (CompiledPage, bench/perlweb_compiled_page.cpp), both from one vantleperl process on
# 127.0.0.1. wrk with keep-alive; the two pages alternate round by round and the ratios are
# what to quote.
#
#   bench/perlweb-controller-wrk.sh [build-dir] [seconds-per-run] [rounds]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-5}
conns=16
library=$(ls "$build"/lib/libperlweb_bench_pages.so)

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/bin/vantleperl" bench/perlweb-pages/serve.pl "$library" --max-sessions 1000 >"$tmp/out" 2>"$tmp/err" &
pid=$!
for _ in $(seq 100); do grep -q serving "$tmp/out" && break; sleep 0.1; done
base=$(sed -n 's/^veltrane: serving //p' "$tmp/out")
[ -n "$base" ] || { cat "$tmp/err" >&2; exit 1; }

curl -sf "$base/PerlPage" >"$tmp/perl.html"
curl -sf "$base/CompiledPage" >"$tmp/compiled.html"
diff -u "$tmp/perl.html" "$tmp/compiled.html" >&2 || { echo "the two pages differ" >&2; exit 1; }
grep -q '<li>epsilon</li>' "$tmp/perl.html" || { cat "$tmp/perl.html" "$tmp/err" >&2; exit 1; }

rps() { wrk -t1 -c"$conns" -d"${secs}s" "$1" | awk '/^Requests\/sec:/ {print $2}'; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "run  perl-page-req/s  compiled-page-req/s  perl/compiled"
: >"$tmp/p"; : >"$tmp/c"; : >"$tmp/r"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    p=$(rps "$base/PerlPage"); c=$(rps "$base/CompiledPage")
  else
    c=$(rps "$base/CompiledPage"); p=$(rps "$base/PerlPage")
  fi
  r=$(awk -v a="$p" -v b="$c" 'BEGIN {printf "%.2f", a / b}')
  echo "$p" >>"$tmp/p"; echo "$c" >>"$tmp/c"; echo "$r" >>"$tmp/r"
  printf "%3s  %15s  %19s  %13s\n" "$round" "$p" "$c" "$r"
done
printf "med  %15s  %19s  %13s\n" "$(median <"$tmp/p")" "$(median <"$tmp/c")" "$(median <"$tmp/r")"
