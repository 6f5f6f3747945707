#!/usr/bin/env bash
# Requests per second and server CPU time per request of the framework's HTTP server (one
# thread, keep-alive) against nginx (one worker) serving the same rendered HTML as static files,
# for a page without dynamic elements and for a page with a 100-item repetition. The servers run
# on $SERVER_CPU and wrk on $CLIENT_CPUS (bench/server-bench.sh); the runs alternate and the
# ratios are what to quote.
#
#   bench/veltrane-wrk.sh [build-dir] [seconds-per-run] [rounds] [baseline-build-dir]
#
# With a baseline build (another checkout's build, say main's before a change), its server runs
# too, on the same application directory, in the same rounds: both are quoted against nginx.
#
# Needs a build with the demo library (build/lib/libvltdemo.so), wrk and nginx; installs the
# last two with apt-get when they are missing and it runs as root. Only 127.0.0.1 is used.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
secs=${2:-5}
rounds=${3:-3}
baseline=${4:-}

for tool in wrk nginx; do
  if ! command -v "$tool" >/dev/null && ! [ -x "/usr/sbin/$tool" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "$tool is missing" >&2; exit 1; }
    pkg=$tool; [ "$tool" = nginx ] && pkg=nginx-light
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
. bench/server-bench.sh

bench_start launcher "$build/bin/veltrane-launch" --load "$build/lib/libvltdemo.so" \
  --dir examples/veltrane-demo/Demo --port 0 --no-host-lookup --session-timeout 30
launcher_pid=$bench_pid
base=$(bench_serving launcher)
if [ -n "$baseline" ]; then
  bench_start before "$baseline/bin/veltrane-launch" --load "$baseline/lib/libvltdemo.so" \
    --dir examples/veltrane-demo/Demo --port 0 --no-host-lookup --session-timeout 30
  before_pid=$bench_pid
  before_base=$(bench_serving before)
fi

# The same HTML, rendered once, as nginx's files.
mkdir -p "$tmp/html/Demo" "$tmp/logs"
chmod 755 "$tmp"  # nginx's worker, another user when started as root, reads the files
curl -sf "$base/Static" >"$tmp/html/Demo/Static"
curl -sf "$base/Items" >"$tmp/html/Demo/Items"
# The port is put in when nginx starts (bench_start_on_port may need another one).
cat >"$tmp/nginx.conf.in" <<CONF
daemon off;
worker_processes 1;
error_log $tmp/logs/error.log;
pid $tmp/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  default_type text/html;
  keepalive_requests 100000000;
  server {
    listen 127.0.0.1:@PORT@;
    root $tmp/html;
  }
}
CONF
bench_start_on_port nginx Demo/Static bash -c 'sed "s/@PORT""@/$1/" "$2.in" >"$2" && exec "$3" -p "$4" -c "$2"' \
  nginx @PORT@ "$tmp/nginx.conf" "$nginx_bin" "$tmp"
nginx_pid=$bench_pid
nginx_port=$bench_port

for page in Static Items; do
  echo "== $page, $(wc -c <"$tmp/html/Demo/$page") bytes"
  if [ -n "$baseline" ]; then
    [ "$(curl -sf "$before_base/$page" | wc -c)" = "$(wc -c <"$tmp/html/Demo/$page")" ] ||
      { echo "the baseline's $page is not as long as this build's" >&2; exit 1; }
    bench_compare_all veltrane "$launcher_pid" "$base/$page" before "$before_pid" "$before_base/$page" \
      nginx "$nginx_pid" "http://127.0.0.1:$nginx_port/Demo/$page"
  else
    bench_compare veltrane "$launcher_pid" "$base/$page" nginx "$nginx_pid" "http://127.0.0.1:$nginx_port/Demo/$page"
  fi
done
