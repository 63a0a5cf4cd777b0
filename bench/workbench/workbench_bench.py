"""Figures for the request workbench, each beside its anchor from the same run.

(a) Latency: ROUNDS rounds; in each, SEQUENTIAL submissions through
/tool/ajaxpost and SEQUENTIAL direct requests to the same target, both made
by the same Python client on a new connection each and timed by the same
clock, alternating which side goes first. Prints each round's medians and the
added time, then the median and spread over the rounds.
(b) CONCURRENT submissions to a target that answers after 3 seconds, with a
static page requested meanwhile.
Exits 1 when any request on either side failed or brought back other content.
BENCH_QUICK=1: 3 rounds of 100 and 50 concurrent submissions."""

import http.client
import http.server
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

BIN = sys.argv[1]
QUICK = os.environ.get("BENCH_QUICK", "0") not in ("", "0")
ROUNDS = int(os.environ.get("ROUNDS", "3" if QUICK else "5"))
SEQUENTIAL = int(os.environ.get("SEQUENTIAL", "100" if QUICK else "400"))
CONCURRENT = int(os.environ.get("CONCURRENT", "50" if QUICK else "200"))
BODY = b'{"ok":true,"items":[1,2,3]}'
SLOW_SECONDS = 3


class Target(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.startswith("/slow"):
            time.sleep(SLOW_SECONDS)
        body = BODY
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class TargetServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 512


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


def submit(url):
    """One submission through the workbench: True when it answered code 1
    with the target's body."""
    form = {"url": url, "seltype": "get", "parms": "", "ck": "", "header": "", "proxy": "", "code": "utf8",
            "cy": "1", "ct": "", "bkv": "kv", "hcid": "area", "cookcid": "area", "jieya": "1", "newenv": "-1"}
    c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=60)
    c.request("POST", "/tool/ajaxpost", body=urllib.parse.urlencode(form),
              headers={"Content-Type": "application/x-www-form-urlencoded"})
    reply = json.loads(c.getresponse().read())
    c.close()
    return reply.get("code") == 1 and BODY.decode() in json.dumps(reply, ensure_ascii=False).replace('\\"', '"')


def direct(url):
    """The same request made directly: True when it answered 200 with the body."""
    parts = urllib.parse.urlsplit(url)
    c = http.client.HTTPConnection(parts.hostname, parts.port, timeout=60)
    c.request("GET", parts.path)
    res = c.getresponse()
    ok = res.status == 200 and res.read() == BODY
    c.close()
    return ok


def timed(fn, url, n):
    """Milliseconds of each of n calls, and how many failed."""
    times, failed = [], 0
    for _ in range(n):
        t0 = time.perf_counter()
        if not fn(url):
            failed += 1
        times.append((time.perf_counter() - t0) * 1000)
    return times, failed


def main():
    target = TargetServer(("127.0.0.1", 0), Target)
    threading.Thread(target=target.serve_forever, daemon=True).start()
    base = "http://127.0.0.1:%d" % target.server_address[1]
    work = tempfile.mkdtemp(prefix="wickmere-bench-")
    proc = subprocess.Popen([BIN], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env={"PATH": "/usr/bin:/bin"})
    try:
        while True:
            try:
                socket.create_connection(("127.0.0.1", 9090), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.02)

        # (a) Sequential latency, the same client and clock for both sides.
        print("\n%-6s %-9s %12s %12s %10s" % ("round", "first", "ajaxpost ms", "direct ms", "added ms"))
        rounds, failed = [], 0
        for r in range(ROUNDS):
            if r % 2 == 0:
                ours, f1 = timed(submit, base + "/fast", SEQUENTIAL)
                theirs, f2 = timed(direct, base + "/fast", SEQUENTIAL)
            else:
                theirs, f2 = timed(direct, base + "/fast", SEQUENTIAL)
                ours, f1 = timed(submit, base + "/fast", SEQUENTIAL)
            failed += f1 + f2
            if f1 or f2:
                print("round %d: %d submissions and %d direct requests failed" % (r + 1, f1, f2))
                break
            rounds.append((statistics.median(ours), statistics.median(theirs), percentile(ours, 99),
                           percentile(theirs, 99)))
            print("%-6d %-9s %12.2f %12.2f %10.2f" % (r + 1, "ajaxpost" if r % 2 == 0 else "direct",
                                                     rounds[-1][0], rounds[-1][1], rounds[-1][0] - rounds[-1][1]))

        # (b) Many submissions waiting on a slow target, a page fetched meanwhile.
        codes = []
        lock = threading.Lock()

        def one():
            code = 1 if submit(base + "/slow") else 0
            with lock:
                codes.append(code)

        threads = [threading.Thread(target=one) for _ in range(CONCURRENT)]
        t0 = time.perf_counter()
        for t in threads:
            t.start()
        time.sleep(0.5)
        p0 = time.perf_counter()
        c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=30)
        c.request("GET", "/static/js/offcanvas.js")
        page = c.getresponse()
        page.read()
        if page.status != 200:
            failed += 1
            print("static page meanwhile: status %d" % page.status)
        page_ms = (time.perf_counter() - p0) * 1000
        for t in threads:
            t.join()
        total = time.perf_counter() - t0
    finally:
        proc.terminate()
        proc.wait()
        target.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    if failed:
        print("workbench: requests failed; no figures")
        sys.exit(1)
    added = sorted(o - t for o, t, _, _ in rounds)
    print("\n%-48s median %.2f  spread %.2f..%.2f  (%d rounds of %d)" % (
        "added median ms, ajaxpost - direct (target < 2)", statistics.median(added), added[0], added[-1],
        len(rounds), SEQUENTIAL))
    print("%-48s %12.2f %12.2f" % ("99th percentile ms, median over rounds (ours, direct)",
                                    statistics.median(r[2] for r in rounds), statistics.median(r[3] for r in rounds)))
    print("%-48s %12.2f" % ("%d concurrent to a %d s target: total s (< 5)" % (CONCURRENT, SLOW_SECONDS), total))
    print("%-48s %12d" % ("  of which answered code 1 with the body", codes.count(1)))
    print("%-48s %12.2f" % ("static page meanwhile ms (< 50)", page_ms))
    if codes.count(1) != CONCURRENT:
        print("workbench: %d of %d concurrent submissions failed" % (CONCURRENT - codes.count(1), CONCURRENT))
        sys.exit(1)


main()
