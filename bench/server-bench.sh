# What the server benchmarks share; sourced by the bench/*.sh scripts that start servers.
#
# On sourcing: a temporary directory ($tmp) and a trap that, however the script ends (normal
# end, a failed command under set -e, Ctrl-C, SIGTERM), stops every process started through
# bench_start and bench_run (each with the processes it forked) and removes $tmp.
#
# Servers run on the CPUs in $SERVER_CPU (a taskset list, default 1) and the client on those in
# $CLIENT_CPUS (default 2,3; $CLIENT_CPU is read when CLIENT_CPUS is unset), so that the client
# never takes the servers' time. Servers that cannot bind port 0 and say which port they took
# get a free port of $BENCH_PORTS (a range "LOW-HIGH", default any free port); when another
# program takes it before the server binds it, the server is started again on another one. Each run reports the server's requests per second and its own
# CPU time per request (user and system time of the server and every process it forked, which
# is less moved by other work on the machine than the rate).

command -v taskset >/dev/null || { echo "taskset is needed (util-linux)" >&2; exit 2; }
command -v wrk >/dev/null || { echo "wrk is needed (scripts/install-deps)" >&2; exit 2; }

server_cpus=${SERVER_CPU:-1}
client_cpus=${CLIENT_CPUS:-${CLIENT_CPU:-2,3}}

# The number of CPUs in a taskset list ("1", "2,3", "0-3,6").
bench_cpu_count() {
  local n=0 part
  local IFS=,
  for part in $1; do
    if [[ $part == *-* ]]; then n=$((n + ${part#*-} - ${part%-*} + 1)); else n=$((n + 1)); fi
  done
  echo "$n"
}

tmp=$(mktemp -d)
bench_pids=()     # the servers
bench_client=""   # the wrk run in progress

# The process and its living descendants, parents first.
bench_tree() {
  local p
  echo "$1"
  for p in $(ps -o pid= --ppid "$1" 2>/dev/null); do bench_tree "$p"; done
}

bench_alive() { [ -e "/proc/$1" ] && [ "$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

# Stops a process this script started, with its descendants: SIGTERM, up to 5 seconds to end,
# then SIGKILL. A process that ended already is only reaped (its number may be another's now).
bench_stop() {
  local tree p
  [ "$(ps -o ppid= -p "$1" 2>/dev/null | tr -d ' ')" = "$$" ] || { wait "$1" 2>/dev/null || true; return 0; }
  tree=$(bench_tree "$1")
  kill -TERM $tree 2>/dev/null || true
  for _ in $(seq 50); do
    local left=0
    for p in $tree; do bench_alive "$p" && left=1; done
    [ "$left" = 0 ] && break
    sleep 0.1
  done
  kill -KILL $tree 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

bench_cleanup() {
  local p
  trap - EXIT INT TERM
  set +e
  [ -n "$bench_client" ] && bench_stop "$bench_client"
  for p in "${bench_pids[@]}"; do bench_stop "$p"; done
  rm -rf "$tmp"
}
trap bench_cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# bench_start NAME COMMAND...: runs a server on the server CPUs, its output in $tmp/NAME.out and
# $tmp/NAME.err; sets bench_pid to its process id.
bench_start() {
  local name=$1
  shift
  taskset -c "$server_cpus" "$@" >"$tmp/$name.out" 2>"$tmp/$name.err" &
  bench_pid=$!
  bench_pids+=("$bench_pid")
}

# bench_serving NAME: the URL a framework server started as NAME prints once it serves (it
# waits up to 10 seconds); fails showing the server's errors when there is none.
bench_serving() {
  local url=""
  for _ in $(seq 100); do
    url=$(sed -n 's/^veltrane: serving //p' "$tmp/$1.out")
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || { echo "$1 did not start:" >&2; cat "$tmp/$1.err" >&2; return 1; }
  echo "$url"
}

# bench_await URL: waits up to 10 seconds for the URL to answer.
bench_await() {
  for _ in $(seq 100); do curl -sf -o /dev/null "$1" && return 0; sleep 0.1; done
  echo "nothing answers $1" >&2
  return 1
}

# A port of 127.0.0.1 that nothing listens on now, within $BENCH_PORTS when it is set. Another
# program may still take it before a server binds it: bench_start_on_port starts again then.
bench_free_port() {
  perl -MIO::Socket::INET -e '
    my ($low, $high) = ($ENV{BENCH_PORTS} // "") =~ /\A(\d+)-(\d+)\z/ ? ($1, $2) : (0, 0);
    die "BENCH_PORTS must be LOW-HIGH within 1-65535\n" if ($ENV{BENCH_PORTS} // "") ne "" && !($low >= 1 && $high <= 65535 && $low <= $high);
    for (1 .. 500) {
      my $port = $high ? $low + int(rand($high - $low + 1)) : 0;
      my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1:$port", ReuseAddr => 1) or next;
      print $s->sockport;
      exit 0;
    }
    die "no free port in $ENV{BENCH_PORTS}\n";'
}

# bench_start_on_port NAME PATH COMMAND...: bench_start with a free port put in place of every
# "@PORT@" in the command's words, then waits for http://127.0.0.1:PORT/PATH to answer. When
# the server ends instead (its port was taken meanwhile), it starts again on another port, up
# to five times. Sets bench_pid and bench_port.
bench_start_on_port() {
  local name=$1 path=$2 try word
  shift 2
  for try in 1 2 3 4 5; do
    bench_port=$(bench_free_port)
    local -a command=()
    for word in "$@"; do command+=("${word//@PORT@/$bench_port}"); done
    bench_start "$name" "${command[@]}"
    for _ in $(seq 100); do
      curl -sf -o /dev/null "http://127.0.0.1:$bench_port/$path" && return 0
      bench_alive "$bench_pid" || break
      sleep 0.1
    done
    bench_stop "$bench_pid"
  done
  echo "$name did not start:" >&2
  cat "$tmp/$name.err" >&2
  return 1
}

# Clock ticks of user and system time used by a process and its descendants (living, and those
# reaped, which their parents' counts hold).
bench_cpu_ticks() {
  local total=0 p t
  for p in $(bench_tree "$1"); do
    t=$(awk '{sub(/.*\) /, ""); print $12 + $13 + $14 + $15}' "/proc/$p/stat" 2>/dev/null) || continue
    total=$((total + ${t:-0}))
  done
  echo "$total"
}

# bench_run PID URL [WRK-OPTIONS...]: one wrk run on the client CPUs against the server PID (a
# thread per client CPU, 16 connections unless the options say otherwise). Sets bench_rps to the
# requests per second and bench_cpu to the server's CPU microseconds per request. Fails on an
# error answer or a socket error.
bench_run() {
  local pid=$1 url=$2 before after
  shift 2
  before=$(bench_cpu_ticks "$pid")
  taskset -c "$client_cpus" wrk -t"$(bench_cpu_count "$client_cpus")" -c16 "$@" "$url" >"$tmp/wrk.out" &
  bench_client=$!
  wait "$bench_client"
  bench_client=""
  after=$(bench_cpu_ticks "$pid")
  if grep -q -e 'Non-2xx' -e 'Socket errors' "$tmp/wrk.out"; then
    echo "$url: errors in the run" >&2
    cat "$tmp/wrk.out" >&2
    return 1
  fi
  read -r bench_rps bench_cpu < <(awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /requests in/ { n = $1 } /Requests\/sec:/ { r = $2 }
    END { printf "%s %.2f\n", r, n ? t * 1e6 / hz / n : 0 }' "$tmp/wrk.out")
}

# bench_ratio A B: A / B with three decimals (0 when B is 0).
bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b ? a / b : 0 }'; }

# bench_summary FILE: "median (min-max)" of the numbers in FILE, one a line.
bench_summary() {
  sort -g "$1" | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.3f (%.3f-%.3f)", m, v[1], v[NR] }'
}

# bench_compare NAME PID URL BASE-NAME BASE-PID BASE-URL: $rounds rounds of a $secs-second run
# of each server (the first server first in odd rounds, the baseline first in even ones, so that
# a drift of the machine's speed favours neither), extra wrk options from the array
# bench_wrk_options. Prints a line a round and the medians of the rounds' ratios with their
# range: requests per second NAME/BASE-NAME, and server CPU time per request NAME/BASE-NAME.
bench_wrk_options=()
bench_compare() {
  local name=$1 pid=$2 url=$3 base=$4 base_pid=$5 base_url=$6 round a ua b ub
  printf "%5s  %14s %9s  %14s %9s  %11s  %9s\n" round "$name" "us/req" "$base" "us/req" "req/s ratio" "cpu ratio"
  : >"$tmp/rates"; : >"$tmp/cpus"
  for round in $(seq "$rounds"); do
    if ((round % 2)); then
      bench_run "$pid" "$url" -d"${secs}s" "${bench_wrk_options[@]}"; a=$bench_rps ua=$bench_cpu
      bench_run "$base_pid" "$base_url" -d"${secs}s" "${bench_wrk_options[@]}"; b=$bench_rps ub=$bench_cpu
    else
      bench_run "$base_pid" "$base_url" -d"${secs}s" "${bench_wrk_options[@]}"; b=$bench_rps ub=$bench_cpu
      bench_run "$pid" "$url" -d"${secs}s" "${bench_wrk_options[@]}"; a=$bench_rps ua=$bench_cpu
    fi
    bench_ratio "$a" "$b" >>"$tmp/rates"; echo >>"$tmp/rates"
    bench_ratio "$ua" "$ub" >>"$tmp/cpus"; echo >>"$tmp/cpus"
    printf "%5s  %14s %9s  %14s %9s  %11s  %9s\n" "$round" "$a" "$ua" "$b" "$ub" "$(tail -1 "$tmp/rates")" \
      "$(tail -1 "$tmp/cpus")"
  done
  echo "$name/$base: requests/s $(bench_summary "$tmp/rates"), CPU per request $(bench_summary "$tmp/cpus")"
}

# bench_compare_all NAME PID URL [NAME PID URL]... BASE-NAME BASE-PID BASE-URL: like
# bench_compare for several servers against one baseline (the last): $rounds rounds, each
# running every server once in an order that shifts by one from round to round. Prints a line a
# round, then for each server the medians of its ratios to the baseline with their range.
bench_compare_all() {
  local -a names=() pids=() urls=() rps=() cpu=()
  local n i k round
  while (($# >= 3)); do names+=("$1"); pids+=("$2"); urls+=("$3"); shift 3; done
  n=${#names[@]}
  local base=$((n - 1))
  for ((i = 0; i < base; i++)); do : >"$tmp/rates.$i"; : >"$tmp/cpus.$i"; done
  printf "%5s" round
  for ((i = 0; i < n; i++)); do printf "  %14s %9s" "${names[i]}" "us/req"; done
  for ((i = 0; i < base; i++)); do printf "  %9s" "${names[i]}"; done
  echo " (req/s ratios)"
  for round in $(seq "$rounds"); do
    for ((k = 0; k < n; k++)); do
      i=$(((k + round - 1) % n))
      bench_run "${pids[i]}" "${urls[i]}" -d"${secs}s" "${bench_wrk_options[@]}"
      rps[i]=$bench_rps cpu[i]=$bench_cpu
    done
    printf "%5s" "$round"
    for ((i = 0; i < n; i++)); do printf "  %14s %9s" "${rps[i]}" "${cpu[i]}"; done
    for ((i = 0; i < base; i++)); do
      bench_ratio "${rps[i]}" "${rps[base]}" >>"$tmp/rates.$i"; echo >>"$tmp/rates.$i"
      bench_ratio "${cpu[i]}" "${cpu[base]}" >>"$tmp/cpus.$i"; echo >>"$tmp/cpus.$i"
      printf "  %9s" "$(tail -1 "$tmp/rates.$i")"
    done
    echo
  done
  for ((i = 0; i < base; i++)); do
    echo "${names[i]}/${names[base]}: requests/s $(bench_summary "$tmp/rates.$i"), CPU per request $(bench_summary "$tmp/cpus.$i")"
  done
}
