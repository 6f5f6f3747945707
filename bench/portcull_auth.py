#!/usr/bin/env python3
"""Requests per second of a page behind HTTP Basic authentication, within one session, against
the same page served without Portcull.

    bench/portcull_auth.py [build-dir] [rounds] [seconds-per-run]

Two launchers serve the Gate example side by side: one with PortcullApplication (Members asks
for ann's password, certified against a crypt() hash on every request), one with the plain
VLApplication. A keep-alive client follows Members' "stay" link again and again, sending the
Authorization header each time as browsers do; the servers are asked in turns, round after
round, and the summary gives the median of the rounds' ratios.
"""
import base64
import http.client
import os
import re
import statistics
import subprocess
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 2.0
gate = os.path.join(root, "examples", "portcull-gate", "Gate")
auth = {"Authorization": "Basic " + base64.b64encode(b"ann:pass:word").decode()}


def start(app_class, libraries):
    args = [os.path.join(build, "bin", "veltrane-launch")]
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


def rate(port):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", "/Gate/Members", headers=auth)
    body = conn.getresponse().read().decode()
    done, end = 0, time.monotonic() + seconds
    while time.monotonic() < end:
        link = re.search(r'href="([^"]+)"', body).group(1)
        conn.request("GET", link, headers=auth)
        reply = conn.getresponse()
        body = reply.read().decode()
        if reply.status != 200:
            sys.exit(f"status {reply.status} from {link}")
        done += 1
    conn.close()
    return done / seconds


guarded, guarded_port = start("PortcullApplication", ["libPortcull.so", "libportcullgate.so"])
plain, plain_port = start("VLApplication", ["libportcullgate.so"])
try:
    ratios = []
    for r in range(rounds):
        with_auth, without = rate(guarded_port), rate(plain_port)
        ratios.append(with_auth / without)
        print(f"round {r + 1}: Basic-protected {with_auth:.0f}/s, plain {without:.0f}/s, ratio {ratios[-1]:.3f}")
    print(f"median ratio protected/plain: {statistics.median(ratios):.3f}")
finally:
    for proc in (guarded, plain):
        proc.terminate()
        proc.wait()
