"""Figures for the request workbench, each beside its anchor from the same run.

(a) Added latency: ROUNDS rounds; in each, SEQUENTIAL submissions through
/tool/ajaxpost and SEQUENTIAL direct requests for the same target, both sent
by one curl process per side and timed by curl itself (time_total),
alternating which side goes first. The submissions share one kept-alive
connection to us; each direct request has a connection of its own to the
target, as each submission's own client has. Prints each round's
medians, the added time and the ratio, then the median and spread over the
rounds. The target counts what each side asked of it: both must have made
SEQUENTIAL requests, every answer 200, every submission answering code 1 with
the target's body (checked on a sample of replies kept whole).
(b) CONCURRENT submissions to a target that answers after 3 seconds, with a
static page requested meanwhile (no anchor: how long it takes and whether
the page still answers at once).
Exits 1 when any request on either side failed or brought back other content.
The machine is shared, so single rounds are noisy.
BENCH_QUICK=1: 3 rounds of 300 and 50 concurrent submissions."""

import collections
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
ROUNDS = int(os.environ.get("ROUNDS", "3"))
SEQUENTIAL = int(os.environ.get("SEQUENTIAL", "300" if QUICK else "2000"))
CONCURRENT = int(os.environ.get("CONCURRENT", "50" if QUICK else "200"))
BODY = b'{"ok":true,"items":[1,2,3]}'
SLOW_SECONDS = 3
HITS = collections.Counter()
HITS_LOCK = threading.Lock()


class Target(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        # The head and the body leave in separate writes: without this, a
        # kept-alive client waits for the delayed acknowledgement each time.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def do_GET(self):
        with HITS_LOCK:
            HITS[self.path] += 1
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


def form(url):
    return {"url": url, "seltype": "get", "parms": "", "ck": "", "header": "", "proxy": "", "code": "utf8",
            "cy": "1", "ct": "", "bkv": "kv", "hcid": "area", "cookcid": "area", "jieya": "1", "newenv": "-1"}


def submit(url):
    """One submission through the workbench: True when it answered code 1
    with the target's body."""
    c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=60)
    c.request("POST", "/tool/ajaxpost", body=urllib.parse.urlencode(form(url)),
              headers={"Content-Type": "application/x-www-form-urlencoded"})
    reply = json.loads(c.getresponse().read())
    c.close()
    return reply.get("code") == 1 and reply.get("data", {}).get("response") == BODY.decode()


def curl_times(work, name, url, n, post=None, keep=(), extra=""):
    """Sends n requests with one curl process; returns the milliseconds of
    each and the number that did not answer 200. Replies numbered in `keep`
    are saved whole as <work>/<name>-<i>; `extra` goes into each request's
    options."""
    config = os.path.join(work, name + ".curl")
    with open(config, "w") as f:
        for i in range(n):
            if i:
                f.write("next\n")
            f.write('url = "%s"\n' % url)
            if post is not None:
                f.write('data = "%s"\n' % post)
            f.write('output = "%s"\n' % (os.path.join(work, "%s-%d" % (name, i)) if i in keep else "/dev/null"))
            f.write('write-out = "%{http_code} %{time_total}\\n"\nsilent\n' + extra)
    out = subprocess.run(["curl", "-K", config], capture_output=True, text=True, check=False).stdout.split()
    codes, times = out[0::2], [float(t) * 1000 for t in out[1::2]]
    return times, sum(1 for c in codes if c != "200") + (n - len(codes))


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
        post = urllib.parse.urlencode(form(base + "/via-wickmere"))
        keep = (0, SEQUENTIAL // 2, SEQUENTIAL - 1)
        print("\n%-6s %-9s %12s %12s %10s %8s" % ("round", "first", "ajaxpost ms", "curl ms", "added ms", "ratio"))
        rounds, failed = [], 0
        for r in range(ROUNDS):
            with HITS_LOCK:
                HITS.clear()
            sides = ["ours", "direct"] if r % 2 == 0 else ["direct", "ours"]
            got = {}
            for side in sides:
                if side == "ours":
                    got[side] = curl_times(work, "ajaxpost", "http://127.0.0.1:9090/tool/ajaxpost", SEQUENTIAL, post, keep)
                else:
                    # A connection of its own for each, as each submission's client makes.
                    got[side] = curl_times(work, "direct", base + "/direct", SEQUENTIAL,
                                           extra='header = "Connection: close"\n')
            (ours, f1), (theirs, f2) = got["ours"], got["direct"]
            with HITS_LOCK:
                hits = (HITS["/via-wickmere"], HITS["/direct"])
            sample_ok = True
            for i in keep:
                with open(os.path.join(work, "ajaxpost-%d" % i), "rb") as f:
                    reply = json.loads(f.read())
                sample_ok = sample_ok and reply.get("code") == 1 and reply["data"]["response"] == BODY.decode()
            if f1 or f2 or hits != (SEQUENTIAL, SEQUENTIAL) or not sample_ok:
                print("round %d: %d submissions and %d direct requests failed; the target saw %d and %d; "
                      "sampled replies %s" % (r + 1, f1, f2, hits[0], hits[1], "fine" if sample_ok else "wrong"))
                failed += 1
                break
            rounds.append((statistics.median(ours), statistics.median(theirs)))
            o, t = rounds[-1]
            print("%-6d %-9s %12.3f %12.3f %10.3f %8.2f" % (r + 1, "ajaxpost" if sides[0] == "ours" else "curl",
                                                           o, t, o - t, o / t))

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
    added = sorted(o - t for o, t in rounds)
    ratios = sorted(o / t for o, t in rounds)
    print("\nworkbench, %d rounds of %d sequential requests (the machine is shared, so rounds are noisy)" % (
        len(rounds), SEQUENTIAL))
    print("%-48s median %.3f  spread %.3f..%.3f  (target <= 1)" % (
        "added ms per request, ajaxpost - curl alone", statistics.median(added), added[0], added[-1]))
    print("%-48s median %.2f  spread %.2f..%.2f" % ("ratio ajaxpost / curl alone", statistics.median(ratios),
                                                    ratios[0], ratios[-1]))
    print("%-48s %12.2f" % ("%d concurrent to a %d s target: total s (< 5)" % (CONCURRENT, SLOW_SECONDS), total))
    print("%-48s %12d" % ("  of which answered code 1 with the body", codes.count(1)))
    print("%-48s %12.2f" % ("static page meanwhile ms (< 50)", page_ms))
    if codes.count(1) != CONCURRENT:
        print("workbench: %d of %d concurrent submissions failed" % (CONCURRENT - codes.count(1), CONCURRENT))
        sys.exit(1)


main()
