"""Figures for the request workbench, each beside its anchor from the same run."""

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
SEQUENTIAL = int(os.environ.get("SEQUENTIAL", "2000"))
CONCURRENT = int(os.environ.get("CONCURRENT", "200"))
SLOW_SECONDS = 3


class Target(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path.startswith("/slow"):
            time.sleep(SLOW_SECONDS)
        body = b'{"ok":true,"items":[1,2,3]}'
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
    form = {"url": url, "seltype": "get", "parms": "", "ck": "", "header": "", "proxy": "", "code": "utf8",
            "cy": "1", "ct": "", "bkv": "kv", "hcid": "area", "cookcid": "area", "jieya": "1", "newenv": "-1"}
    c = http.client.HTTPConnection("127.0.0.1", 9090, timeout=60)
    c.request("POST", "/tool/ajaxpost", body=urllib.parse.urlencode(form),
              headers={"Content-Type": "application/x-www-form-urlencoded"})
    reply = json.loads(c.getresponse().read())
    c.close()
    return reply["code"]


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

        # (a) Sequential latency.
        ours = []
        for _ in range(SEQUENTIAL):
            t0 = time.perf_counter()
            assert submit(base + "/fast") == 1
            ours.append((time.perf_counter() - t0) * 1000)
        curl = []
        for _ in range(min(SEQUENTIAL, 500)):
            out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{time_total}", base + "/fast"],
                                 capture_output=True, text=True, check=True)
            curl.append(float(out.stdout) * 1000)

        # (b) Many submissions waiting on a slow target, a page fetched meanwhile.
        codes = []
        lock = threading.Lock()

        def one():
            code = submit(base + "/slow")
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
        c.getresponse().read()
        page_ms = (time.perf_counter() - p0) * 1000
        for t in threads:
            t.join()
        total = time.perf_counter() - t0
    finally:
        proc.terminate()
        proc.wait()
        target.shutdown()
        shutil.rmtree(work, ignore_errors=True)

    print("\n%-48s %12s %12s" % ("workbench", "wickmere", "curl direct"))
    print("%-48s %12.2f %12.2f" % ("median ms (%d sequential ajaxpost / 500 curl)" % SEQUENTIAL,
                                    statistics.median(ours), statistics.median(curl)))
    print("%-48s %12.2f %12.2f" % ("99th percentile ms", percentile(ours, 99), percentile(curl, 99)))
    print("%-48s %12.2f" % ("added median ms (target < 2)", statistics.median(ours) - statistics.median(curl)))
    print("%-48s %12.2f" % ("%d concurrent to a %d s target: total s (< 5)" % (CONCURRENT, SLOW_SECONDS), total))
    print("%-48s %12d" % ("  of which answered code 1 (all)", codes.count(1)))
    print("%-48s %12.2f" % ("static page meanwhile ms (< 50)", page_ms))
    print("\ncurl's figure is its own time_total for the transfer; ours is the full exchange seen by a Python client.")


main()
