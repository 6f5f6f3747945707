#!/usr/bin/env python3
"""Requests per second of a page behind HTTP Basic authentication, within one session, against
the same page served without Portcull, and the servers' own CPU time per request.

    bench/portcull_auth.py [build-dir] [rounds] [seconds-per-run]

Two launchers serve the Gate example side by side: one with PortcullApplication (Members asks
for ann's password, certified against a crypt() hash on every request), one with the plain
VLApplication. The client is wrk: each of its threads keeps one connection and a session of
its own, following Members' "stay" link again and again and sending the Authorization header
each time as browsers do; it can send far more requests than either server answers, so the
servers set the pace. The servers run on one CPU and wrk on others ($SERVER_CPU, default 1;
$CLIENT_CPUS, default 2,3, one thread each). The servers are
asked in turns, round after round; the summary gives the medians of the rounds' ratios, of the
request rates and of the servers' CPU time per request (less moved by other work on the
machine).
"""
import base64
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 2  # whole seconds, as wrk takes them
server_cpu = os.environ.get("SERVER_CPU", "1")
client_cpus = os.environ.get("CLIENT_CPUS", "2,3")
threads = len(client_cpus.split(","))
gate = os.path.join(root, "examples", "portcull-gate", "Gate")
authorization = "Basic " + base64.b64encode(b"ann:pass:word").decode()

# Each thread (one connection) starts a session of its own and follows the first link of every
# page.
WRK_SCRIPT = r"""
local path = "/Gate/Members"
wrk.headers["Authorization"] = "%s"
request = function() return wrk.format("GET", path) end
response = function(status, headers, body)
  local link = body:match('href="([^"]+)"')
  if link then path = link end
end
""" % authorization

for tool in ("wrk", "taskset"):
    if not shutil.which(tool):
        sys.exit(f"{tool} is needed (scripts/install-deps)")


def start(app_class, libraries):
    args = ["taskset", "-c", server_cpu, os.path.join(build, "bin", "veltrane-launch")]
    for lib in libraries:
        args += ["--load", os.path.join(build, "lib", lib)]
    args += ["--class", app_class, "--dir", ".", "--port", "0", "--no-host-lookup"]
    # The example names its user file relative to the directory it is started in.
    proc = subprocess.Popen(args, cwd=gate, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = proc.stdout.readline()
    port = re.search(r"127\.0\.0\.1:(\d+)/", line)
    if not port:
        proc.kill()
        sys.exit("the launcher printed no URL: " + line)
    return proc, int(port.group(1))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run(port, proc, script):
    """Requests per second and server CPU microseconds per request of one run."""
    before = cpu_seconds(proc.pid)
    out = subprocess.run(["taskset", "-c", client_cpus, "wrk", f"-t{threads}", f"-c{threads}", f"-d{seconds}s",
                          "-s", script, f"http://127.0.0.1:{port}"],
                         capture_output=True, text=True, check=True).stdout
    used = cpu_seconds(proc.pid) - before
    if "Non-2xx" in out:
        sys.exit("refused requests:\n" + out)
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    rate = float(re.search(r"Requests/sec:\s*([\d.]+)", out).group(1))
    return rate, used * 1e6 / requests if requests else 0.0


# Whatever ends the run (a failure, Ctrl-C, SIGTERM), the servers are stopped and the
# temporary directory removed.
signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
servers = []
work = tempfile.mkdtemp()
try:
    guarded, guarded_port = start("PortcullApplication", ["libPortcull.so", "libportcullgate.so"])
    servers.append(guarded)
    plain, plain_port = start("VLApplication", ["libportcullgate.so"])
    servers.append(plain)
    script = os.path.join(work, "follow.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT)
    run(guarded_port, guarded, script), run(plain_port, plain, script)  # warm up both
    ratios, cpu_ratios = [], []
    for r in range(rounds):
        # in turns, each round starting with the other server
        if r % 2:
            (without, cpu_without), (with_auth, cpu_with) = run(plain_port, plain, script), run(guarded_port, guarded, script)
        else:
            (with_auth, cpu_with), (without, cpu_without) = run(guarded_port, guarded, script), run(plain_port, plain, script)
        ratios.append(with_auth / without)
        cpu_ratios.append(cpu_with / cpu_without if cpu_without else 0.0)
        print(f"round {r + 1}: Basic-protected {with_auth:.0f}/s {cpu_with:.1f} us cpu/req, "
              f"plain {without:.0f}/s {cpu_without:.1f} us cpu/req, ratio {ratios[-1]:.3f}")
    print(f"median req/s ratio protected/plain: {statistics.median(ratios):.3f} "
          f"({min(ratios):.3f}-{max(ratios):.3f})")
    print(f"median cpu-per-request ratio protected/plain: {statistics.median(cpu_ratios):.3f} "
          f"({min(cpu_ratios):.3f}-{max(cpu_ratios):.3f})")
finally:
    for proc in servers:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    shutil.rmtree(work, ignore_errors=True)
