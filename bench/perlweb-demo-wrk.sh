#!/usr/bin/env bash
# Requests per second of the Perl demo's main page served by vantleperl (one process, the
# framework's request loop calling the page's Perl package) against the same page rendered
# by a Mojolicious::Lite application (one process, bench/perlweb-demo-mojo.pl). wrk with
# keep-alive; runs are interleaved and the ratios are what to quote.
#
#   bench/perlweb-demo-wrk.sh [build-dir] [seconds-per-run] [rounds]
#
# Needs wrk and libmojolicious-perl (scripts/install-deps). Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-3}
conns=16

tmp=$(mktemp -d)
vantle_pid=""; mojo_pid=""
cleanup() {
  [ -n "$vantle_pid" ] && kill "$vantle_pid" 2>/dev/null && wait "$vantle_pid" 2>/dev/null
  [ -n "$mojo_pid" ] && kill "$mojo_pid" 2>/dev/null && wait "$mojo_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1:0")->sockport'; }

"$build/bin/vantleperl" -MVantle::Web -e 'exit !Vantle::run_application(dir => "examples/vantle-demo/Guestbook",
    port => 0, options => ["--no-host-lookup", "--session-timeout", 30])' >"$tmp/vantle.out" 2>"$tmp/vantle.err" &
vantle_pid=$!
for _ in $(seq 100); do grep -q serving "$tmp/vantle.out" && break; sleep 0.1; done
base=$(sed -n 's/^veltrane: serving //p' "$tmp/vantle.out")
[ -n "$base" ] || { cat "$tmp/vantle.err" >&2; exit 1; }

mojo_port=$(free_port)
perl bench/perlweb-demo-mojo.pl daemon -l "http://127.0.0.1:$mojo_port" >"$tmp/mojo.out" 2>&1 &
mojo_pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$mojo_port/Guestbook/Main" >/dev/null && break; sleep 0.1; done

# The two pages differ only in the action link's URL.
curl -sf "$base/Main" | sed 's|href="/Guestbook/Main/[^"]*"|href="LINK"|' >"$tmp/vantle.html"
curl -sf "http://127.0.0.1:$mojo_port/Guestbook/Main" | sed 's|href="/Guestbook/Main/sign"|href="LINK"|' >"$tmp/mojo.html"
diff -u "$tmp/vantle.html" "$tmp/mojo.html" >&2 || { echo "the two pages differ" >&2; exit 1; }

rps() { wrk -t1 -c"$conns" -d"${secs}s" "$1" | awk '/^Requests\/sec:/ {print $2}'; }
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "run  vantleperl-req/s  mojolicious-req/s  ratio"
: >"$tmp/v"; : >"$tmp/m"; : >"$tmp/r"
for round in $(seq "$rounds"); do
  v=$(rps "$base/Main"); m=$(rps "http://127.0.0.1:$mojo_port/Guestbook/Main")
  r=$(awk -v a="$v" -v b="$m" 'BEGIN {printf "%.2f", a / b}')
  echo "$v" >>"$tmp/v"; echo "$m" >>"$tmp/m"; echo "$r" >>"$tmp/r"
  printf "%3s  %16s  %17s  %5s\n" "$round" "$v" "$m" "$r"
done
printf "med  %16s  %17s  %5s\n" "$(median <"$tmp/v")" "$(median <"$tmp/m")" "$(median <"$tmp/r")"
