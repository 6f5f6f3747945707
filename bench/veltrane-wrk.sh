#!/usr/bin/env bash
# Requests per second of the framework's HTTP server (one thread, keep-alive) against nginx
# (one worker) serving the same rendered HTML as static files, for a page without dynamic
# elements and for a page with a 100-item repetition. Runs are interleaved; the ratios are
# what to quote.
#
#   bench/veltrane-wrk.sh [build-dir] [seconds-per-run] [rounds]
#
# Needs a build with the demo library (build/lib/libvltdemo.so), wrk and nginx; installs the
# last two with apt-get when they are missing and it runs as root. Only 127.0.0.1 is used.
#
# The servers run on one CPU and wrk on others ($SERVER_CPU, default 1; $CLIENT_CPUS, default
# 2,3 for wrk's two threads), so that the client never takes the servers' time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
server_cpu=${SERVER_CPU:-1}
client_cpus=${CLIENT_CPUS:-2,3}
command -v taskset >/dev/null || { echo "taskset is needed (util-linux)" >&2; exit 1; }
secs=${2:-5}
rounds=${3:-3}
conns=16

for tool in wrk nginx; do
  if ! command -v "$tool" >/dev/null && ! [ -x "/usr/sbin/$tool" ]; then
    [ "$(id -u)" -eq 0 ] || { echo "$tool is missing" >&2; exit 1; }
    pkg=$tool; [ "$tool" = nginx ] && pkg=nginx-light
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$pkg" >/dev/null
  fi
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d)
launcher_pid=""; nginx_pid=""
cleanup() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

taskset -c "$server_cpu" "$build/bin/veltrane-launch" --load "$build/lib/libvltdemo.so" --dir examples/veltrane-demo/Demo \
  --port 0 --no-host-lookup --session-timeout 30 >"$tmp/launcher.out" 2>"$tmp/launcher.err" &
launcher_pid=$!
for _ in $(seq 50); do grep -q serving "$tmp/launcher.out" && break; sleep 0.1; done
base=$(sed -n 's/^veltrane: serving //p' "$tmp/launcher.out")
[ -n "$base" ] || { cat "$tmp/launcher.err" >&2; exit 1; }

# The same HTML, rendered once, as nginx's files.
mkdir -p "$tmp/html/Demo" "$tmp/logs"
curl -sf "$base/Static" >"$tmp/html/Demo/Static"
curl -sf "$base/Items" >"$tmp/html/Demo/Items"
nginx_port=$(free_port)
cat >"$tmp/nginx.conf" <<CONF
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
    listen 127.0.0.1:$nginx_port;
    root $tmp/html;
  }
}
CONF
taskset -c "$server_cpu" "$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" &
nginx_pid=$!
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$nginx_port/Demo/Static" >/dev/null && break; sleep 0.1; done

rps() {  # url -> requests/second
  taskset -c "$client_cpus" wrk -t2 -c"$conns" -d"${secs}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}
median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

echo "page       size  run  veltrane-req/s  nginx-req/s  ratio"
for page in Static Items; do
  size=$(wc -c <"$tmp/html/Demo/$page")
  : >"$tmp/$page.v"; : >"$tmp/$page.n"; : >"$tmp/$page.r"
  for round in $(seq "$rounds"); do
    v=$(rps "$base/$page"); n=$(rps "http://127.0.0.1:$nginx_port/Demo/$page")
    r=$(awk -v a="$v" -v b="$n" 'BEGIN {printf "%.3f", a / b}')
    echo "$v" >>"$tmp/$page.v"; echo "$n" >>"$tmp/$page.n"; echo "$r" >>"$tmp/$page.r"
    printf "%-9s %5s  %3s  %14s  %11s  %5s\n" "$page" "$size" "$round" "$v" "$n" "$r"
  done
  printf "%-9s %5s  med  %14s  %11s  %5s\n" "$page" "$size" "$(median <"$tmp/$page.v")" \
    "$(median <"$tmp/$page.n")" "$(median <"$tmp/$page.r")"
done
