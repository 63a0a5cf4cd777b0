"""The load tester through /tool/inter, end to end: the real binary driving
real local targets (nginx, and a small target server of this test for 404s,
slow answers, cookies, redirects, gzip and refused connections)."""

import gzip
import http.server
import json
import zlib
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest
from urllib.parse import parse_qs, unquote, urlsplit

from harness import ServerTest
from ws_client import Closed, WsClient


def gzip_of_zeros(mib):
    """A gzip stream that decodes to `mib` MiB of zero bytes (about 1 KiB per MiB)."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    out = [z.compress(block) for _ in range(mib)]
    out.append(z.flush())
    return b"".join(out)


class Target:
    """A threaded HTTP/1.0 target on 127.0.0.1 recording every request."""

    BOMB = None  # gzip_of_zeros(300), made when first asked for

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.served = 0
        target = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *a):
                pass

            def answer(self, status, body, headers=()):
                self.send_response(status)
                for k, v in headers:
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.command != "HEAD":
                    self.wfile.write(body)

            def handle_any(self):
                n = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(n) if n else b""
                url = urlsplit(self.path)
                q = {k: v[0] for k, v in parse_qs(url.query).items()}
                with target.lock:
                    target.served += 1
                    serial = target.served
                    target.requests.append({"path": url.path, "query": url.query, "method": self.command,
                                            "headers": dict(self.headers.items()), "body": body,
                                            "port": self.client_address[1]})
                if url.path == "/ok":
                    self.answer(200, b"hello")
                elif url.path == "/serial":
                    self.answer(200, b"body-%d" % serial)
                elif url.path == "/404":
                    self.answer(404, b"<p>missing & gone</p>")
                elif url.path == "/slow":
                    time.sleep(int(q.get("ms", "1000")) / 1000)
                    self.answer(200, b"late")
                elif url.path == "/cookie":
                    self.answer(200, b"c", [("Set-Cookie", "sid=s%d; Path=/" % serial)])
                elif url.path == "/echo":
                    self.answer(200, body)
                elif url.path == "/redirect":
                    left = int(q.get("n", "1"))
                    to = "/redirect?n=%d&code=%s" % (left - 1, q.get("code", "302")) if left > 1 else "/echo"
                    self.answer(int(q.get("code", "302")), b"moved", [("Location", to)])
                elif url.path == "/to":
                    self.answer(302, b"moved", [("Location", q["to"])])
                elif url.path == "/big":
                    self.answer(200, b"a" * (int(q.get("kib", "1")) << 10))
                elif url.path == "/bomb":
                    self.answer(200, target.bomb(), [("Content-Encoding", "gzip")])
                elif url.path == "/gzip":
                    plain = b"zipped text " * 100
                    if "gzip" in (self.headers.get("Accept-Encoding") or ""):
                        self.answer(200, gzip.compress(plain), [("Content-Encoding", "gzip")])
                    else:
                        self.answer(200, plain)
                else:
                    self.answer(500, b"?")

            do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = handle_any

        class Server(http.server.ThreadingHTTPServer):
            request_queue_size = 256
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def bomb(self):
        with self.lock:
            if Target.BOMB is None:
                Target.BOMB = gzip_of_zeros(300)
            return Target.BOMB

    def take(self):
        with self.lock:
            out, self.requests = self.requests, []
            return out

    def count(self):
        with self.lock:
            return len(self.requests)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class RawTarget:
    """A listener answering every connection with fixed bytes, then holding
    the connection open (HTTP/1.1 peers need not close after an answer)."""

    def __init__(self, answer, tls=None):
        self.answer = answer
        self.tls = tls
        self.accepted = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        self.held = []
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                data += chunk
            conn.sendall(self.answer)
            self.held.append(conn)
        except OSError:
            conn.close()

    def close(self):
        self.sock.close()
        for c in self.held:
            c.close()


def refused_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Nginx:
    """nginx with its own configuration in a temporary folder, serving one small file."""

    BODY = b"<html>small file for the load tester</html>\n"

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="wickmere-lt-nginx-")
        os.makedirs(os.path.join(self.dir, "www"))
        os.makedirs(os.path.join(self.dir, "logs"))
        with open(os.path.join(self.dir, "www", "small.html"), "wb") as f:
            f.write(self.BODY)
        self.port = refused_port()
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""worker_processes 1;
%spid %s/nginx.pid;
error_log %s/logs/error.log;
events { worker_connections 1024; }
http {
  access_log %s/logs/access.log;
  keepalive_timeout 0;
  server {
    listen 127.0.0.1:%d backlog=1024;
    root %s/www;
  }
}
""" % (user, self.dir, self.dir, self.dir, self.port, self.dir))
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", self.dir, "-g", "daemon off;"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("nginx did not start")
                time.sleep(0.05)

    def access_lines(self):
        with open(os.path.join(self.dir, "logs", "access.log")) as f:
            return f.read().splitlines()

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


# Requests of the shorter run of the memory test; the longer one makes 20
# times as many.
SMALL_RUN = 20000


def bodies_of(report):
    """The body text after the distribution lines."""
    after = report.split("[time max sec] <br/>", 1)[1]
    after = re.sub(r"^(\d+%  \d+\.\d{6}~\d+\.\d{6}  <br/>)*", "", after)
    assert after.startswith("<br/><br/>"), after[:200]
    return after[len("<br/><br/>"):]


def field(report, name):
    m = re.search(re.escape(name) + r":(-?\d+)", report)
    return int(m.group(1)) if m else None


class LoadTestBase(ServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = Target()

    @classmethod
    def tearDownClass(cls):
        cls.target.close()
        super().tearDownClass()

    def setUp(self):
        self.target.take()
        self.ws = WsClient("/tool/inter", timeout=30)

    def tearDown(self):
        self.ws.close()

    def run_test(self, msg, ws=None):
        """Sends one test and returns (rate values, final message text)."""
        ws = ws or self.ws
        ws.send_json(msg)
        rates = []
        while True:
            m = ws.recv_json()
            self.assertEqual(sorted(m), ["Msg", "Type"])
            if m["Type"] == "rate":
                rates.append(int(m["Msg"]))
                continue
            self.assertEqual(m["Type"], "S", m)
            return rates, m["Msg"]


class EngineThroughEndpointTest(LoadTestBase):
    def test_only_url_uses_the_defaults(self):
        _, msg = self.run_test({"url": self.target.url("/ok")})
        self.assertTrue(msg.startswith("命令行参数参考： -c 1 -n 10 <br/>Time Total:"), msg)
        self.assertEqual(field(msg, "Success Num"), 10)
        self.assertEqual(field(msg, "Fail Num"), 0)
        self.assertIn("Response Size:50 bytes<br/>", msg)
        self.assertIn("Time Fastest:", msg)
        self.assertEqual(len(re.findall(r"\d+%  \d+\.\d{6}~\d+\.\d{6}  <br/>", msg)), 10, msg)
        reqs = self.target.take()
        self.assertEqual(len(reqs), 10)
        for r in reqs:
            self.assertEqual(r["method"], "GET")
            self.assertEqual(r["headers"].get("Connection"), "close")
            self.assertNotIn("Cookie", r["headers"])
        self.assertEqual(len({r["port"] for r in reqs}), 10, "a new connection for every request")

    def test_exactly_n_requests_are_sent(self):
        for c, n in ((3, 10), (1, 10), (8, 5), (4, 4), (7, 100)):
            with self.subTest(c=c, n=n):
                _, msg = self.run_test({"url": self.target.url("/ok"), "C": c, "N": n, "newenv": "-1"})
                self.assertTrue(msg.startswith("命令行参数参考： -c %d -n %d <br/>" % (c, n)), msg)
                self.assertEqual(field(msg, "Success Num"), n)
                self.assertEqual(field(msg, "Fail Num"), 0)
                self.assertEqual(self.target.count(), n)
                self.assertEqual(len(re.findall(r"\d+%  ", msg)), 10 if n >= 10 else 0)
                self.target.take()

    def test_status_classes_sizes_and_bodies(self):
        body404 = "&lt;p&gt;missing &amp; gone&lt;/p&gt;<br/>"
        cases = [
            # path, C, N, result (IsDis), success, fail, size, bodies shown
            ("/404", 2, 6, 3, 0, 6, 6 * 21, [body404] * 6),
            ("/404", 2, 6, 2, 0, 6, 6 * 21, []),   # min(C, Success) = 0
            ("/404", 2, 6, 1, 0, 6, 6 * 21, []),
            ("/ok", 3, 9, 2, 9, 0, 45, ["hello<br/>"] * 3),
            ("/ok", 2, 4, 3, 4, 0, 20, ["hello<br/>"] * 4),
        ]
        for path, c, n, result, success, fail, size, bodies in cases:
            with self.subTest(path=path, result=result):
                _, msg = self.run_test({"url": self.target.url(path), "C": c, "N": n, "result": result,
                                        "newenv": "-1"})
                self.assertEqual(field(msg, "Success Num"), success)
                self.assertEqual(field(msg, "Fail Num"), fail)
                self.assertEqual(field(msg, "Response Size"), size)
                self.assertIn("Time Fastest:", msg, "non-2xx answers are sampled too")
                self.assertEqual(bodies_of(msg), "".join(bodies))

    def test_isdis_two_shows_the_first_c_bodies(self):
        _, msg = self.run_test({"url": self.target.url("/serial"), "C": 3, "N": 12, "result": 2})
        tail = bodies_of(msg)
        shown = tail.split("<br/>")[:-1]
        self.assertEqual(len(shown), 3, tail)
        self.assertEqual(len(set(shown)), 3)
        for b in shown:
            self.assertRegex(b, r"^body-\d+$")

    def test_refused_connections_fail_without_samples(self):
        url = "http://127.0.0.1:%d/x" % refused_port()
        _, msg = self.run_test({"url": url, "C": 2, "N": 6, "result": 3})
        self.assertEqual(field(msg, "Success Num"), 0)
        self.assertEqual(field(msg, "Fail Num"), 6)
        self.assertIn("Response Size:0 bytes<br/>", msg)
        self.assertNotIn("Time Fastest", msg)
        self.assertIn("Requests per second:0.000000 [#/sec]", msg)
        self.assertEqual(bodies_of(msg), "")

    def test_cookies_are_sent_once_and_set_cookie_is_not_kept(self):
        _, msg = self.run_test({"url": self.target.url("/cookie"), "C": 1, "N": 4, "ck": "a=1; b= 2 ",
                                "seltype": "GET"})
        self.assertIn(" -c a=1; b= 2  <br/>", msg)
        reqs = self.target.take()
        self.assertEqual(len(reqs), 4)
        for r in reqs:
            self.assertEqual(r["headers"].get("Cookie"), "a=1;  b=2")

    def test_bodies_methods_and_headers(self):
        cases = [
            # seltype, cy, ct, parms, header, expected method, body, content type
            ("post", "1", "", "a=1&b=2", "", "POST", b"a=1&b=2", "application/x-www-form-urlencoded"),
            ("put", "2", "application/json", '{"k":1}', "", "PUT", b'{"k":1}', "application/json"),
            ("post", "2", "custom", "raw", "", "POST", b"raw", None),
            ("post", "2", "custom", "raw", "Content-Type:text/x", "POST", b"raw", "text/x"),
            ("get", "1", "", "a=1", "", "GET", b"", "application/x-www-form-urlencoded"),
            ("delete", "", "", "", "", "DELETE", b"", None),
        ]
        for seltype, cy, ct, parms, header, method, body, ctype in cases:
            with self.subTest(seltype=seltype, cy=cy, ct=ct):
                self.run_test({"url": self.target.url("/echo"), "seltype": seltype, "cy": cy, "ct": ct,
                               "parms": parms, "header": header, "C": 2, "N": 3})
                reqs = self.target.take()
                self.assertEqual(len(reqs), 3)
                for r in reqs:
                    self.assertEqual(r["method"], method)
                    self.assertEqual(r["body"], body)
                    self.assertEqual(r["headers"].get("Content-Type"), ctype)

    def test_multipart_copies_carry_the_same_form(self):
        _, msg = self.run_test({"url": self.target.url("/echo"), "seltype": "POST", "cy": "3",
                                "parms": "a=1&b=two", "C": 2, "N": 4})
        reqs = self.target.take()
        self.assertEqual(len(reqs), 4)
        self.assertEqual(len({r["body"] for r in reqs}), 1)
        self.assertEqual(len({r["headers"]["Content-Type"] for r in reqs}), 1)
        self.assertTrue(reqs[0]["headers"]["Content-Type"].startswith("multipart/form-data; boundary="))
        self.assertIn(b'name="b"\r\n\r\ntwo\r\n', reqs[0]["body"])
        self.assertIn(" -p a=1&amp;b=two %s<br/><br/>" % self.target.url("/echo"), msg)  # shown as "&"

    def test_repeated_header_keeps_the_last_value_untrimmed(self):
        self.run_test({"url": self.target.url("/ok"), "header": "X-Twice: 1\nX-Twice:2\nno colon", "N": 2})
        for r in self.target.take():
            self.assertEqual(r["headers"].get("X-Twice"), "2")

    def test_redirects_up_to_ten(self):
        cases = [(3, "302", 1, 0, "GET"), (10, "302", 1, 0, "GET"), (11, "302", 0, 1, None),
                 (2, "307", 1, 0, "POST")]
        for hops, code, success, fail, final_method in cases:
            with self.subTest(hops=hops, code=code):
                _, msg = self.run_test({"url": self.target.url("/redirect?n=%d&code=%s" % (hops, code)),
                                        "seltype": "POST", "parms": "p=1", "N": 1})
                self.assertEqual(field(msg, "Success Num"), success)
                self.assertEqual(field(msg, "Fail Num"), fail)
                reqs = self.target.take()
                if final_method:
                    self.assertEqual(reqs[-1]["path"], "/echo")
                    self.assertEqual(reqs[-1]["method"], final_method)
                    self.assertEqual(reqs[-1]["body"], b"p=1" if final_method == "POST" else b"")

    def test_gzip_is_asked_for_and_decoded(self):
        _, msg = self.run_test({"url": self.target.url("/gzip"), "N": 2, "result": 3})
        self.assertIn("Response Size:2400 bytes<br/>", msg)
        self.assertIn("zipped text zipped text", msg)
        for r in self.target.take():
            self.assertIn("gzip", r["headers"].get("Accept-Encoding", ""))
        # A job that names its own Accept-Encoding gets the bytes as sent.
        _, msg = self.run_test({"url": self.target.url("/gzip"), "N": 1, "header": "Accept-Encoding:gzip"})
        self.assertLess(field(msg, "Response Size"), 1200)

    def test_kept_bodies_stop_at_their_allowance(self):
        # 80 bodies of 1 MiB: those beyond 64 MiB are left out whole and counted.
        _, msg = self.run_test({"url": self.target.url("/big?kib=1024"), "C": 2, "N": 80, "result": 3})
        self.assertEqual(field(msg, "Success Num"), 80)
        self.assertEqual(field(msg, "Response Size"), 80 << 20)
        tail = bodies_of(msg)
        m = re.search(r"另有 (\d+) 个响应体超出 64 MiB 的保留上限，未输出<br/>$", tail)
        self.assertTrue(m, tail[-200:])
        shown = tail.split("<br/>")[:-2]
        self.assertTrue(all(b == "a" * (1 << 20) for b in shown))
        self.assertEqual(len(shown) + int(m.group(1)), 80)
        self.assertLessEqual(len(shown), 63)
        self.assertGreaterEqual(len(shown), 40)

    def test_decoded_bodies_are_cut_at_the_limit(self):
        # Each answer decodes to 300 MiB: counted up to 256 MiB, and said so.
        self.target.bomb()  # made before the clock runs
        _, msg = self.run_test({"url": self.target.url("/bomb"), "C": 1, "N": 2, "result": 1})
        self.assertEqual(field(msg, "Success Num"), 2)
        self.assertEqual(field(msg, "Fail Num"), 0)
        self.assertIn("Response Size:%d bytes<br/>其中 2 个响应体解压后超过 256 MiB，只读取并计入了前 256 MiB<br/>"
                      "Requests per second:" % (2 * (256 << 20)), msg)

    def test_summary_shows_the_texts_as_text(self):
        _, msg = self.run_test({"url": self.target.url("/echo?a=<b>"), "seltype": "POST", "N": 1,
                                "parms": "q=<img src=x onerror=alert(1)>", "ck": "k=<i>", "header": "X-A:<u>"})
        summary = msg.split("<br/>Time Total:", 1)[0]
        self.assertEqual(summary, "命令行参数参考： -c 1 -n 1  -c k=&lt;i&gt; <br/> -h X-A:&lt;u&gt; <br/>"
                                  " -p q=&lt;img src=x onerror=alert(1)&gt; %s<br/><br/>"
                                  % self.target.url("/echo?a=&lt;b&gt;"))

    def test_placeholders_stay_with_newenv_minus_one(self):
        self.run_test({"url": self.target.url("/ok?v={{name}}"), "newenv": "-1", "N": 1})
        self.assertEqual(unquote(self.target.take()[0]["query"]), "v={{name}}")

    def test_slow_target_sends_rate_messages_then_the_report(self):
        rates, msg = self.run_test({"url": self.target.url("/slow?ms=700"), "C": 1, "N": 4})
        self.assertGreaterEqual(len(rates), 1)
        self.assertEqual(rates, sorted(rates))
        self.assertTrue(all(0 <= v < 4 for v in rates), rates)
        self.assertEqual(field(msg, "Success Num"), 4)

    def test_answers_after_five_seconds_fail(self):
        _, msg = self.run_test({"url": self.target.url("/slow?ms=6000"), "C": 1, "N": 1})
        self.assertEqual(field(msg, "Success Num"), 0)
        self.assertEqual(field(msg, "Fail Num"), 1)
        self.assertNotIn("Time Fastest", msg)

    def test_unbuildable_request_still_reports(self):
        _, msg = self.run_test({"url": self.target.url("/ok"), "seltype": "GE T", "N": 3})
        self.assertIn("Time Total:0.000000 sec", msg)
        self.assertIn("Requests per second:NaN [#/sec]", msg)
        self.assertTrue(self.server.wait_line(" error"), self.server.lines[-5:])
        self.assertEqual(self.target.count(), 0)

    def test_closed_page_stops_its_test(self):
        ws = WsClient("/tool/inter", timeout=30)
        ws.send_json({"url": self.target.url("/slow?ms=300"), "C": 2, "N": 400})
        self.assertEqual(ws.recv_json()["Type"], "rate")
        ws.close()
        # Once the relay's writes fail the run stops; the count then stays put.
        deadline = time.time() + 20
        last = -1
        while time.time() < deadline:
            time.sleep(2)
            now = self.target.count()
            if now == last:
                break
            last = now
        self.assertEqual(self.target.count(), last)
        self.assertLess(last, 400)
        self.assertTrue(self.server.wait_line("outpipe finish"))


class ClientPathsTest(LoadTestBase):
    def test_answer_ends_with_its_framing_not_the_close(self):
        cases = [
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n3;x=1\r\nabc\r\n0\r\n\r\n", 8),
            (b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nmade", 4),
            (b"HTTP/1.1 204 No Content\r\nContent-Length: 99\r\n\r\n", 0),
        ]
        for answer, size in cases:
            with self.subTest(answer=answer[:40]):
                target = RawTarget(answer)
                try:
                    started = time.time()
                    _, msg = self.run_test({"url": "http://127.0.0.1:%d/" % target.port, "seltype": "GET",
                                            "N": 3, "C": 1, "result": 3})
                    self.assertEqual(field(msg, "Success Num"), 3, msg)
                    self.assertEqual(field(msg, "Response Size"), 3 * size)
                    self.assertLess(time.time() - started, 4)  # not waiting for the 5 s limit
                    self.assertEqual(target.accepted, 3)
                finally:
                    target.close()

    def test_https_hops_go_through_tls_with_verification(self):
        import ssl
        d = tempfile.mkdtemp()
        try:
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                            "-subj", "/CN=127.0.0.1", "-keyout", d + "/k.pem", "-out", d + "/c.pem"],
                           check=True, capture_output=True)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(d + "/c.pem", d + "/k.pem")
            tls = RawTarget(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", tls=ctx)
            try:
                https_url = "https://127.0.0.1:%d/" % tls.port
                # A certificate no authority vouches for fails every request,
                # whether the run starts there or is redirected there.
                for url, n in ((https_url, 3), (self.target.url("/to?to=" + https_url), 2)):
                    with self.subTest(url=url):
                        before = tls.accepted
                        _, msg = self.run_test({"url": url, "seltype": "GET", "N": n})
                        self.assertEqual(field(msg, "Fail Num"), n, msg)
                        self.assertEqual(field(msg, "Success Num"), 0)
                        self.assertEqual(tls.accepted - before, n)
                self.assertEqual(len(self.target.take()), 2)
            finally:
                tls.close()
        finally:
            shutil.rmtree(d)


class MessagesTest(LoadTestBase):
    def test_malformed_messages_close_without_reply(self):
        for text in ("not json", '{"url": 5}', '{"C": "5"}', '{"N": 1.5}', "[1]", '{"url":"x","N":1e30}'):
            with self.subTest(text=text):
                ws = WsClient("/tool/inter")
                ws.send(text)
                self.assertTrue(ws.closed_by_server())
                ws.close()

    def test_answers_that_keep_the_connection_open(self):
        cases = [
            ({"url": ""}, "url或者参数为空，请检查"),
            ({"url": self.target.url("/ok"), "C": -1}, "并发数和请求数不能为负数，请检查"),
            ({"url": self.target.url("/ok"), "N": -5}, "并发数和请求数不能为负数，请检查"),
            ({"url": self.target.url("/ok"), "C": 20000}, "并发数不能超过10000，请检查"),
        ]
        for msg, answer in cases:
            with self.subTest(msg=msg):
                self.ws.send_json(msg)
                self.assertEqual(self.ws.recv_json(), {"Type": "", "Msg": answer})
        # The same connection then runs a corrected test.
        _, report = self.run_test({"url": self.target.url("/ok"), "N": 2})
        self.assertEqual(field(report, "Success Num"), 2)
        self.assertEqual(self.target.count(), 2)

    def test_bad_url_answers_and_closes(self):
        self.ws.send_json({"url": "http://[::1/"})
        self.assertEqual(self.ws.recv_json(), {"Type": "", "Msg": "url 错误"})
        self.assertTrue(self.ws.closed_by_server())

    def test_foreign_origin_is_refused(self):
        with self.assertRaises(Closed):
            WsClient("/tool/inter", origin="http://evil.example")
        WsClient("/tool/inter", origin="http://127.0.0.1:9090").close()


class NginxTest(LoadTestBase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nginx = Nginx()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()
        super().tearDownClass()

    def test_many_workers_against_nginx(self):
        url = "http://127.0.0.1:%d/small.html" % self.nginx.port
        before = len(self.nginx.access_lines())
        _, msg = self.run_test({"url": url, "C": 300, "N": 3000})
        self.assertEqual(field(msg, "Success Num"), 3000)
        self.assertEqual(field(msg, "Fail Num"), 0)
        self.assertEqual(field(msg, "Response Size"), 3000 * len(Nginx.BODY))
        self.assertEqual(len(re.findall(r"\d+%  ", msg)), 10)
        time.sleep(0.2)
        self.assertEqual(len(self.nginx.access_lines()) - before, 3000)

    def test_the_server_closes_first(self):
        # nginx closes after each answer; the client's close follows it, so
        # the connections' wait states stay on nginx's side (the client may
        # close first only the connections still open when the run ends).
        def client_side_waits():
            with open("/proc/net/tcp") as f:
                rows = [line.split() for line in f.read().splitlines()[1:]]
            return sum(1 for r in rows if r[3] == "06" and int(r[2].split(":")[1], 16) == self.nginx.port)

        url = "http://127.0.0.1:%d/small.html" % self.nginx.port
        before = client_side_waits()
        _, msg = self.run_test({"url": url, "C": 20, "N": 2000})
        self.assertEqual(field(msg, "Success Num"), 2000)
        self.assertLessEqual(client_side_waits() - before, 20)

    def test_memory_does_not_grow_with_the_number_of_requests(self):
        # The peak resident size of a run 20 times longer stays where it was
        # (each request used to hold its time sample until the report).
        url = "http://127.0.0.1:%d/small.html" % self.nginx.port
        status = "/proc/%d/status" % self.server.proc.pid

        def peak_kib(n):
            with open("/proc/%d/clear_refs" % self.server.proc.pid, "w") as f:
                f.write("5")  # restarts the peak from the current size
            _, msg = self.run_test({"url": url, "C": 50, "N": n, "newenv": "-1"})
            self.assertEqual(field(msg, "Success Num"), n)
            with open(status) as f:
                return int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))

        peak_kib(SMALL_RUN)  # threads and allocator arenas settle
        small = peak_kib(SMALL_RUN)
        large = peak_kib(20 * SMALL_RUN)
        self.assertLess(large - small, 3 * 1024, "peak %d KiB after N=%d, %d KiB after N=%d"
                        % (small, SMALL_RUN, large, 20 * SMALL_RUN))



class FaultTarget:
    """A listener that reads each request head, answers with fixed bytes (or
    nothing) and closes, with a reset when asked. Counts connections."""

    def __init__(self, answer, reset=False):
        self.answer = answer
        self.reset = reset
        self.accepted = 0
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._run, daemon=True).start()

    def _run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        try:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                data += chunk
            if self.answer:
                conn.sendall(self.answer)
            if self.reset:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        except OSError:
            pass
        finally:
            conn.close()

    def close(self):
        self.sock.close()


class KeepAliveTarget:
    """An HTTP/1.1 target that keeps connections open, recording for every
    request its arrival time, the client port and its Connection header."""

    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        target = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                with target.lock:
                    target.requests.append({"at": time.time(), "port": self.client_address[1],
                                            "connection": self.headers.get("Connection")})
                url = urlsplit(self.path)
                q = {k: v[0] for k, v in parse_qs(url.query).items()}
                if "ms" in q:
                    time.sleep(int(q["ms"]) / 1000)
                body = b"alive"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            request_queue_size = 256
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def take(self):
        with self.lock:
            out, self.requests = self.requests, []
            return out

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def detail_field(report, name):
    m = re.search(re.escape(name) + r":([\d.]+)", report)
    return float(m.group(1)) if m else None


def failures_of(report):
    m = re.search(r"Failures: ([^<]*)<br/>", report)
    return {k: int(v) for k, v in (p.rsplit("=", 1) for p in m.group(1).split(", "))}


def codes_of(report):
    m = re.search(r"Status Codes: ([^<]*)<br/>", report)
    if m.group(1) == "-":
        return {}
    return {int(k): int(v) for k, v in (p.split("=") for p in m.group(1).split(", "))}


class DetailBase(LoadTestBase):
    def run_detail(self, msg):
        """Sends one test asking for detail; returns (rates, lives, report JSON, final text)."""
        msg = dict(msg, detail=True, newenv="-1")
        self.ws.send_json(msg)
        rates, lives, full = [], [], None
        while True:
            m = self.ws.recv_json()
            if m["Type"] == "rate":
                rates.append(int(m["Msg"]))
            elif m["Type"] == "live":
                lives.append(json.loads(m["Msg"]))
            elif m["Type"] == "report":
                self.assertIsNone(full, "one report message")
                full = json.loads(m["Msg"])
            else:
                self.assertEqual(m["Type"], "S", m)
                self.assertIsNotNone(full, "the report message comes before S")
                return rates, lives, full, m["Msg"]


class DetailTest(DetailBase):
    def test_the_specified_report_comes_first_unchanged(self):
        _, _, _, text = self.run_detail({"url": self.target.url("/ok"), "C": 2, "N": 10, "result": 2})
        plain, detail = text.split("hello<br/>hello<br/><br/>Latency Mean:", 1)
        self.assertTrue(plain.startswith("命令行参数参考： -c 2 -n 10 <br/>Time Total:"), plain)
        self.assertIn("<br/>Latency Stddev:", "<br/>Latency Mean:" + detail)

    def test_failures_by_kind_match_what_the_targets_saw(self):
        cases = [
            # answer, reset, kind
            (None, False, "reset"),
            (None, True, "reset"),
            (b"NOT HTTP AT ALL\r\n\r\n", False, "malformed answer"),
            (b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", False, "body cut short"),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", False, "malformed answer"),
        ]
        for answer, reset, kind in cases:
            with self.subTest(answer=answer, reset=reset):
                target = FaultTarget(answer, reset)
                try:
                    _, _, full, text = self.run_detail({"url": "http://127.0.0.1:%d/" % target.port, "C": 2, "N": 6})
                    fails = failures_of(text)
                    self.assertEqual(fails[kind], 6, text)
                    self.assertEqual(sum(fails.values()), 6, text)
                    self.assertEqual(full["failures"][kind], 6)
                    self.assertEqual(target.accepted, 6)
                    self.assertEqual(codes_of(text), {})
                finally:
                    target.close()
        _, _, _, text = self.run_detail({"url": "http://127.0.0.1:%d/" % refused_port(), "N": 3})
        self.assertEqual(failures_of(text)["connection refused"], 3, text)
        _, _, _, text = self.run_detail({"url": self.target.url("/slow?ms=6000"), "N": 1})
        self.assertEqual(failures_of(text)["time-out"], 1, text)

    def test_status_codes_latency_and_bytes(self):
        _, _, full, text = self.run_detail({"url": self.target.url("/serial"), "C": 1, "N": 4})
        reqs = self.target.take()
        self.assertEqual(len(reqs), 4)
        self.assertEqual(codes_of(text), {200: 4})
        for path, code in (("/404", 404), ("/nothing", 500)):
            _, _, full, text = self.run_detail({"url": self.target.url(path), "C": 3, "N": 9})
            self.assertEqual(codes_of(text), {code: 9})
            self.assertEqual(full["codes"], {str(code): 9})
            self.assertEqual(full["success"] + full["fail"], 9)
            self.assertEqual(self.target.count(), 9)
            self.target.take()
        _, _, full, text = self.run_detail({"url": self.target.url("/slow?ms=300"), "C": 2, "N": 4})
        lat = full["latency"]
        self.assertEqual(lat["count"], 4)
        self.assertGreaterEqual(lat["mean"], 0.29)
        self.assertLess(lat["stddev"], 0.5)
        order = [lat["min"], lat["p50"], lat["p90"], lat["p95"], lat["p99"], lat["p99.9"], lat["max"]]
        self.assertEqual(order, sorted(order), lat)
        self.assertAlmostEqual(detail_field(text, "Latency Mean"), lat["mean"], places=5)
        self.assertAlmostEqual(detail_field(text, "Bytes per second"), 16 / full["seconds"], delta=0.01)
        self.assertEqual(sum(c for _, c in full["histogram"]), 4)
        self.assertEqual(sum(s[1] for s in full["per_second"]), 4)

    def test_live_messages_while_a_test_runs(self):
        rates, lives, full, _ = self.run_detail({"url": self.target.url("/slow?ms=250"), "C": 1, "N": 10})
        self.assertGreaterEqual(len(lives), 1)
        for live in lives:
            self.assertEqual(live["total"], 10)
            self.assertLessEqual(live["done"], 10)
            self.assertGreaterEqual(live["elapsed"], 1)
            self.assertGreater(live["left"], -0.001)
            self.assertLessEqual(live["rps"], 5)
        self.assertEqual(sum(s[1] for s in full["per_second"]), 10)
        self.assertEqual([s[0] for s in full["per_second"]], list(range(len(full["per_second"]))))


class ModesTest(DetailBase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.alive = KeepAliveTarget()

    @classmethod
    def tearDownClass(cls):
        cls.alive.close()
        super().tearDownClass()

    def test_keep_alive_reuses_one_connection_per_worker(self):
        for keepalive, connections in ((True, 2), (False, 20)):
            with self.subTest(keepalive=keepalive):
                self.alive.take()
                _, _, full, text = self.run_detail({"url": self.alive.url("/"), "C": 2, "N": 20,
                                                    "keepalive": keepalive})
                reqs = self.alive.take()
                self.assertEqual(len(reqs), 20)
                self.assertEqual(full["success"], 20)
                self.assertEqual(len({r["port"] for r in reqs}), connections)
                self.assertEqual(full["connections"], connections)
                self.assertEqual({r["connection"] for r in reqs}, {None} if keepalive else {"close"})

    def test_a_closed_kept_connection_is_replaced(self):
        # The HTTP/1.0 target closes after every answer: each request still succeeds.
        _, _, full, _ = self.run_detail({"url": self.target.url("/ok"), "C": 1, "N": 5, "keepalive": True})
        self.assertEqual(full["success"], 5)
        self.assertEqual(self.target.count(), 5)

    def test_duration_runs_for_its_time(self):
        started = time.time()
        rates, lives, full, text = self.run_detail({"url": self.alive.url("/?ms=100"), "C": 2, "N": 3,
                                                    "duration": 2.5, "keepalive": True})
        took = time.time() - started
        reqs = self.alive.take()
        self.assertGreaterEqual(took, 2.4)
        self.assertLess(took, 8)
        self.assertGreater(len(reqs), 10, "more than N: the duration ends the run")
        self.assertLess(len(reqs), 60)
        self.assertEqual(full["success"] + full["fail"], len(reqs))
        self.assertEqual(field(text, "Success Num"), len(reqs))
        self.assertIn("duration 2.5 sec", text)
        self.assertTrue(lives and all(l["total"] == 0 for l in lives))

    def test_rate_starts_requests_on_schedule(self):
        self.alive.take()
        _, _, full, text = self.run_detail({"url": self.alive.url("/"), "C": 4, "N": 20, "rps": 10})
        reqs = self.alive.take()
        self.assertEqual(len(reqs), 20)
        span = reqs[-1]["at"] - reqs[0]["at"]
        self.assertGreater(span, 1.6, "20 requests at 10 per second span about 1.9 s")
        self.assertLess(span, 4)

    def test_rate_times_requests_from_their_scheduled_start(self):
        # One worker, an answer in 0.3 s, a request due every 0.1 s: later
        # requests wait for the worker, and that wait is part of their time.
        self.alive.take()
        _, _, full, text = self.run_detail({"url": self.alive.url("/?ms=300"), "C": 1, "N": 8, "rps": 10})
        self.assertEqual(len(self.alive.take()), 8)
        self.assertGreater(full["latency"]["max"], 1.4, full["latency"])
        self.assertLess(full["latency"]["min"], 0.6)

    def test_a_rate_with_a_duration_sends_nothing_after_it(self):
        # 50 requests are due within the second, but one worker answers only
        # about four in it: the others are not sent late.
        self.alive.take()
        started = time.time()
        _, _, full, text = self.run_detail({"url": self.alive.url("/?ms=300"), "C": 1, "rps": 50, "duration": 1})
        took = time.time() - started
        reqs = self.alive.take()
        self.assertLess(took, 5)
        self.assertGreaterEqual(len(reqs), 2)
        self.assertLessEqual(len(reqs), 6)
        self.assertEqual(full["success"], len(reqs))

    def test_bad_mode_values(self):
        cases = [({"duration": -1}, "持续时间须在0到86400秒之间，请检查"),
                 ({"duration": 90000}, "持续时间须在0到86400秒之间，请检查"),
                 ({"rps": -2}, "每秒请求数须为0（不限速率）或在0.01到1000000之间，请检查"),
                 ({"rps": 0.001}, "每秒请求数须为0（不限速率）或在0.01到1000000之间，请检查"),
                 ({"rps": 1, "N": 100000}, "按这个速率发完全部请求要超过86400秒，请减少请求数或填写持续秒数")]
        for extra, answer in cases:
            with self.subTest(extra=extra):
                self.ws.send_json(dict({"url": self.target.url("/ok")}, **extra))
                self.assertEqual(self.ws.recv_json(), {"Type": "", "Msg": answer})
        for text in ('{"url":"x","keepalive":"yes"}', '{"url":"x","duration":"5"}', '{"url":"x","detail":[]}'):
            with self.subTest(text=text):
                ws = WsClient("/tool/inter")
                ws.send(text)
                self.assertTrue(ws.closed_by_server())
                ws.close()
        self.assertEqual(self.target.count(), 0)



class ProbeNginx:
    """nginx logging method, target, one header, cookie, content type and
    body of every request (the body is read by proxying to a second server
    block that answers "ok")."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="wickmere-lt-probe-")
        self.port, back = refused_port(), refused_port()
        user = "user root;\n" if os.geteuid() == 0 else ""
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""worker_processes 1;
%spid %s/nginx.pid;
error_log %s/error.log;
events { worker_connections 1024; }
http {
  log_format probe '$request_method $request_uri|$http_x_probe|$http_cookie|$content_type|$request_body';
  server { listen 127.0.0.1:%d; access_log %s/probe.log probe;
           location / { proxy_pass http://127.0.0.1:%d; } }
  server { listen 127.0.0.1:%d; access_log off; location / { return 200 "ok"; } }
}
""" % (user, self.dir, self.dir, self.port, self.dir, back, back))
        self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", self.dir, "-g", "daemon off;"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                break
            except OSError:
                if time.time() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("nginx did not start")
                time.sleep(0.05)

    def lines(self):
        path = os.path.join(self.dir, "probe.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return f.read().splitlines()

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        shutil.rmtree(self.dir, ignore_errors=True)


@unittest.skipUnless(shutil.which("tsung"), "tsung is not installed (scripts/install-deps)")
class TsungExportTest(DetailBase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.nginx = ProbeNginx()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.close()
        super().tearDownClass()

    def run_tsung(self, scenario):
        d = tempfile.mkdtemp(prefix="wickmere-lt-tsung-")
        try:
            path = os.path.join(d, "scenario.xml")
            with open(path, "w") as f:
                f.write(scenario)
            # tsung's Erlang starts a name daemon that outlives it: on a port of
            # this test's own, so that the test ends exactly that one.
            epmd_port = str(refused_port())
            env = dict(os.environ, HOME=d, ERL_EPMD_PORT=epmd_port)
            try:
                subprocess.run(["tsung", "-f", path, "-l", os.path.join(d, "log"), "start"], cwd=d,
                               env=env, check=True, timeout=180, capture_output=True)
            finally:
                subprocess.run(["epmd", "-port", epmd_port, "-kill"], env=env, capture_output=True, timeout=30)
        finally:
            shutil.rmtree(d, ignore_errors=True)

    def test_the_exported_scenario_makes_the_same_requests(self):
        cases = [
            # C, N, keep-alive, seltype, cy, parms, expected content type and body in the log
            (2, 5, False, "post", "1", "a=1&b=two words", "application/x-www-form-urlencoded", "a=1&b=two words"),
            (3, 3, True, "get", "", "", "-", "-"),
            (1, 2, False, "put", "2", '{"k": [1, 2]}', "application/json", '{\\x22k\\x22: [1, 2]}'),
        ]
        for c, n, keepalive, seltype, cy, parms, ctype, body in cases:
            with self.subTest(c=c, n=n, seltype=seltype):
                url = "http://127.0.0.1:%d/probe?q=1" % self.nginx.port
                before = len(self.nginx.lines())
                _, _, full, _ = self.run_detail({"url": url, "seltype": seltype, "parms": parms, "cy": cy,
                                                 "ct": ctype,
                                                 "header": "X-Probe: seen here", "ck": "k=v",
                                                 "C": c, "N": n, "keepalive": keepalive})
                ours = self.nginx.lines()[before:]
                self.assertEqual(len(ours), n)
                self.run_tsung(full["tsung"])
                theirs = self.nginx.lines()[before + n:]
                self.assertEqual(len(theirs), n, theirs)
                expected = "%s /probe?q=1|seen here|k=v|%s|%s" % (seltype.upper(), ctype, body)
                self.assertEqual(set(theirs), {expected})
                self.assertEqual(set(ours), {expected})


if __name__ == "__main__":
    unittest.main()
