"""The capture proxy on 9999 against local targets: forwarding rules, bodies,
capture records delivered over /tool/ajaxproxy, CONNECT tunnels, the
handshake rule, wire-level bad input and the page. Only 127.0.0.1 traffic
(plus this machine's own LAN address for the access rule)."""

import gzip
import http.client
import http.server
import json
import os
import socket
import shutil
import socketserver
import ssl
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib
from collections import OrderedDict

from harness import PORT, ServerTest, Wickmere, get, port_open, raw_exchange
import ws_client
from test_portscan import WsClient
from concurrent.futures import ThreadPoolExecutor

PROXY = 9999
HP_KEYS = ["Uuid", "Url", "Protocol", "Host", "Method", "Path", "Param", "Code", "Header", "Body", "Ip", "State"]
BIG = bytes(range(256)) * 8192  # 2 MiB, over the capture limit
ORIGIN = "http://127.0.0.1:%d" % PORT


class Target(http.server.BaseHTTPRequestHandler):
    """Echoes what it received as JSON, or answers one of the fixed bodies."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            out = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b""):
                        pass
                    return out
                out += self.rfile.read(size)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length", "0")))

    def _send(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        if not any(k == "Transfer-Encoding" for k, _ in headers):
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _chunked(self, pieces):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for p in pieces:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(p), p))
        self.wfile.write(b"0\r\n\r\n")

    def handle_one(self):
        body = self._body()
        path = self.path.split("?")[0]
        if path == "/gzip":
            return self._send(200, gzip.compress("压缩的正文 gzip body".encode()), [("Content-Encoding", "gzip")])
        if path == "/chunked":
            return self._chunked([b"line one\r\nline two\r\n", b"third piece"])
        if path == "/length":
            return self._send(200, b"first line\r\nsecond line\r\n")
        if path == "/big":
            return self._send(200, BIG)
        if path == "/hop":
            return self._send(200, b"hop", [("Connection", "X-Drop"), ("X-Drop", "1"), ("Keep-Alive", "timeout=5"),
                                            ("X-Keep", "1")])
        if path.startswith("/status/"):
            return self._send(int(path[8:]), b"status page")
        if path == "/markup":
            return self._send(200, b"<b>\xff\xfebad utf8</b>", [("Content-Type", "text/html")])
        echo = {"method": self.command, "target": self.path, "headers": self.headers.items(),
                "body_len": len(body), "body_head": body[:64].decode("latin-1")}
        self._send(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_one


class TargetServer(http.server.ThreadingHTTPServer):
    daemon_threads = True


class Echo(socketserver.BaseRequestHandler):
    def handle(self):
        while True:
            data = self.request.recv(65536)
            if not data:
                return
            self.request.sendall(data)


class EchoServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def through_proxy(method, url, body=None, headers=None, encode_chunked=False):
    """One request through the proxy on a fresh connection: (status, headers, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", PROXY, timeout=30)
    try:
        conn.request(method, url, body=body, headers=headers or {}, encode_chunked=encode_chunked)
        res = conn.getresponse()
        return res.status, res.getheaders(), res.read()
    finally:
        conn.close()


def lan_address():
    """A non-loopback address of this machine, or None."""
    try:
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.connect(("10.255.255.255", 1))
            addr = s.getsockname()[0]
    except OSError:
        return None
    return None if addr.startswith("127.") else addr


class Nginx:
    """nginx on a free loopback port with its own configuration in a temporary
    folder; short keep-alive time-out; can be restarted on the same port."""

    def __init__(self, keepalive="2s"):
        self.dir = tempfile.mkdtemp(prefix="wickmere-cap-nginx-")
        os.makedirs(os.path.join(self.dir, "www"))
        os.makedirs(os.path.join(self.dir, "logs"))
        with open(os.path.join(self.dir, "www", "index.html"), "wb") as f:
            f.write(b"nginx page\n")
        self.port = closed_port()
        self.conf = os.path.join(self.dir, "nginx.conf")
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(self.conf, "w") as f:
            f.write("""worker_processes 1;
%spid %s/nginx.pid;
error_log %s/logs/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_timeout %s;
  keepalive_requests 100000;
  server { listen 127.0.0.1:%d backlog=1024; root %s/www; }
}
""" % (user, self.dir, self.dir, keepalive, self.port, self.dir))
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(["nginx", "-c", self.conf, "-p", self.dir, "-g", "daemon off;"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while not port_open(self.port):
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("nginx did not start")
            time.sleep(0.05)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)

    def close(self):
        if self.proc.poll() is None:
            self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class RawUpstream:
    """A loopback server that answers every connection with the same script:
    it reads the request head, then sends `answer` and closes (or, when
    `answer` is None, resets the connection)."""

    def __init__(self, answer):
        self.answer = answer
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(65536)
                    if not chunk:
                        break
                    head += chunk
                if self.answer is None:
                    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    continue
                try:
                    conn.sendall(self.answer)
                except OSError:
                    pass

    def close(self):
        self.sock.close()


def read_all(sock, limit=30):
    """Everything the peer sends until it closes; fails when it never does."""
    sock.settimeout(limit)
    chunks = []
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


_BOMB = []


def gzip_bomb():
    """About 1.2 MiB of gzip that expands to about 1.2 GiB of zeros."""
    if not _BOMB:
        z = zlib.compressobj(9, zlib.DEFLATED, 31)
        zeros = bytes(1 << 24)
        parts = []
        size = 0
        while size < 1200 << 10:
            out = z.compress(zeros)
            parts.append(out)
            size += len(out)
        parts.append(z.flush())
        _BOMB.append(b"".join(parts))
    return _BOMB[0]


class Page:
    """A capture page: a WebSocket on /tool/ajaxproxy whose messages keep their key order."""

    def __init__(self):
        self.ws = ws_client.WsClient("/tool/ajaxproxy", origin=ORIGIN)
        assert self.ws.status == 101, self.ws.status
        self.greetings = []

    def next_message(self):
        """The next message of any kind, its fragments joined."""
        try:
            text = self.ws.recv()
        except ws_client.Closed:
            raise AssertionError("page connection closed")
        return json.loads(text, object_pairs_hook=OrderedDict)

    def next(self):
        """The next Hp message; process greetings are kept aside."""
        while True:
            msg = self.next_message()
            if "State" in msg:
                return msg
            self.greetings.append(msg)

    def until(self, path, state):
        """Messages up to and including the one for `path` with `state`."""
        seen = []
        while True:
            msg = self.next()
            seen.append(msg)
            if msg["Path"] == path and msg["State"] == state:
                return seen

    def close(self):
        self.ws.close()


def listed(page, url):
    """`page` once it is known to be listed: probes through the proxy (to
    `url(path)`) until one of them arrives."""
    for i in range(100):
        path = "/sync-%d" % i
        through_proxy("GET", url(path))
        page.ws.sock.settimeout(0.3)
        try:
            msg = page.next()
        except socket.timeout:
            continue
        finally:
            page.ws.sock.settimeout(10)
        if msg["Path"] != path or msg["State"] != 2:
            page.until(path, 2)
        return page
    raise AssertionError("page never listed")


class CaptureTest(ServerTest):
    @classmethod
    def setUpClass(cls):
        cls.target = TargetServer(("127.0.0.1", 0), Target)
        cls.tport = cls.target.server_address[1]
        threading.Thread(target=cls.target.serve_forever, daemon=True).start()
        cls.echo = EchoServer(("127.0.0.1", 0), Echo)
        threading.Thread(target=cls.echo.serve_forever, daemon=True).start()
        super().setUpClass()
        deadline = time.time() + 10
        while not port_open(PROXY) and time.time() < deadline:
            time.sleep(0.05)

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.target.shutdown()
        cls.echo.shutdown()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.tport, path)

    def open_page(self):
        return listed(Page(), self.url)

    def exchange(self, page, method, path, **kw):
        """Sends one request through the proxy; returns (status, headers, body, request Hp, response Hp or None)."""
        status, headers, body = through_proxy(method, self.url(path), **kw)
        shown = urllib.parse.unquote(path.split("?")[0])
        req = page.until(shown, 1)[-1]
        res = page.until(shown, 2)[-1] if status != 502 else None
        return status, dict(headers), body, req, res

    def test_forwarding_rules_header_by_header(self):
        page = self.open_page()
        try:
            status, headers, body, req, res = self.exchange(page, "GET", "/echo?q=1", headers={
                "Host": "kept.example:81", "Connection": "X-Secret, keep-alive", "X-Secret": "s",
                "Proxy-Connection": "keep-alive", "Keep-Alive": "300", "Te": "trailers", "Trailer": "X-T",
                "Upgrade": "h2c", "Proxy-Authorization": "Basic eDp5", "X-Forwarded-For": "1.2.3.4",
                "X-Custom": "<kept>"})
            self.assertEqual(status, 200)
            echo = json.loads(body)
            seen = {k.lower(): v for k, v in echo["headers"]}
            self.assertEqual(echo["target"], "/echo?q=1")
            self.assertEqual(seen["host"], "kept.example:81")
            for gone in ["connection", "x-secret", "proxy-connection", "keep-alive", "te", "trailer", "upgrade",
                         "proxy-authorization", "user-agent"]:
                self.assertNotIn(gone, seen)
            self.assertEqual(seen["x-forwarded-for"], "1.2.3.4, 127.0.0.1")
            self.assertEqual(seen["x-custom"], "<kept>")
            # The capture shows the request as the client sent it.
            self.assertEqual(list(req.keys()), HP_KEYS)
            self.assertEqual(list(res.keys()), HP_KEYS)
            self.assertTrue(req["Header"].startswith("GET /echo?q=1 HTTP/1.1\r\nHost: kept.example:81\r\n"))
            self.assertIn("X-Secret: s\r\n", req["Header"])
            self.assertEqual((req["Url"], req["Protocol"], req["Host"], req["Method"], req["Code"], req["State"]),
                             ("127.0.0.1:%d" % self.tport, "http", "", "GET", 0, 1))
            self.assertEqual(req["Ip"], "127.0.0.1:%d" % self.tport)
            self.assertEqual((res["Uuid"], res["Method"], res["Param"], res["Ip"], res["Code"], res["State"]),
                             (req["Uuid"], "", "", "", 200, 2))
            # Hop-by-hop fields of the response stay behind too.
            status, headers, body, _, res = self.exchange(page, "GET", "/hop")
            self.assertEqual(body, b"hop")
            self.assertNotIn("X-Drop", headers)
            self.assertNotIn("Keep-Alive", headers)
            self.assertEqual(headers.get("X-Keep"), "1")
            self.assertIn("X-Drop: 1\r\n", res["Header"])
        finally:
            page.close()

    def test_bodies_forwarded_whole_and_captured(self):
        page = self.open_page()
        try:
            cases = [
                # (method, path, request body, chunked, expected response body, captured Body)
                ("POST", "/echo-form", b"a=1&b=2", False, None, None),
                ("POST", "/echo-lines", b"one\r\ntwo\r\nthree", False, None, None),
                ("PUT", "/echo-chunked", [b"part one\r\n", b"part two"], True, None, None),
                ("POST", "/echo-big", BIG, False, None, None),
                ("GET", "/chunked", None, False, b"line one\r\nline two\r\nthird piece",
                 "line one\r\nline two\r\nthird piece"),
                ("GET", "/length", None, False, b"first line\r\nsecond line\r\n", "first line\r\nsecond line\r\n"),
            ]
            for method, path, reqbody, chunked, want, captured in cases:
                with self.subTest(path=path):
                    status, _, body, req, res = self.exchange(page, method, path, body=reqbody,
                                                              encode_chunked=chunked)
                    self.assertEqual(status, 200)
                    sent = b"".join(reqbody) if isinstance(reqbody, list) else (reqbody or b"")
                    if want is None:
                        echo = json.loads(body)
                        self.assertEqual(echo["body_len"], len(sent))
                        self.assertEqual(echo["body_head"], sent[:64].decode("latin-1"))
                    else:
                        self.assertEqual(body, want)
                        self.assertEqual(res["Body"], captured)
                    if len(sent) < (1 << 20):
                        self.assertEqual(req["Param"], sent.decode())
                    else:
                        # The first MiB is captured; every byte that is not UTF-8 shows as U+FFFD.
                        self.assertEqual(req["Param"], sent[:1 << 20].decode("utf-8", "replace"))
            # A large response is forwarded whole.
            status, _, body, _, res = self.exchange(page, "GET", "/big")
            self.assertEqual(body, BIG)
            self.assertEqual(res["Code"], 200)
            # GET has no parameter text; HEAD gets the head only.
            _, _, _, req, _ = self.exchange(page, "GET", "/echo-get")
            self.assertEqual(req["Param"], "")
            status, headers, body, _, _ = self.exchange(page, "HEAD", "/length")
            self.assertEqual((status, body, headers["Content-Length"]), (200, b"", "25"))
        finally:
            page.close()

    def test_codes_codings_and_text_rules(self):
        page = self.open_page()
        try:
            status, headers, body, _, res = self.exchange(page, "GET", "/gzip", headers={"Accept-Encoding": "gzip"})
            self.assertEqual(gzip.decompress(body).decode(), "压缩的正文 gzip body")
            self.assertEqual(res["Body"], "压缩的正文 gzip body")
            self.assertIn("Content-Encoding: gzip\r\n", res["Header"])
            status, _, _, _, res = self.exchange(page, "GET", "/status/404")
            self.assertEqual((status, res["Code"]), (404, 404))
            _, _, _, _, res = self.exchange(page, "GET", "/markup")
            self.assertEqual(res["Body"], "<b>\ufffd\ufffdbad utf8</b>")
            # The rewrite hook has no service here: the texts stay as captured.
            _, _, _, req, res = self.exchange(page, "POST", "/api/", body=b"x=1")
            self.assertEqual(req["Param"], "x=1")
            self.assertEqual(json.loads(res["Body"])["body_len"], 3)
            # Percent-decoded path without the query.
            _, _, _, req, _ = self.exchange(page, "GET", "/echo%20sp?x=%41")
            self.assertEqual(req["Path"], "/echo sp")
            self.assertIn("GET /echo%20sp?x=%41 HTTP/1.1\r\n", req["Header"])
        finally:
            page.close()

    def test_requests_and_responses_arrive_in_capture_order(self):
        page = self.open_page()
        try:
            paths = ["/order-%d" % i for i in range(30)]
            threads = [threading.Thread(target=through_proxy, args=("GET", self.url(p))) for p in paths]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            seen = {}
            while len([k for k, v in seen.items() if v == [1, 2]]) < len(paths):
                msg = page.next()
                seen.setdefault(msg["Uuid"], []).append(msg["State"])
            self.assertTrue(all(v == [1, 2] for v in seen.values()), seen)
        finally:
            page.close()

    def test_upstream_failures_and_origin_form(self):
        page = self.open_page()
        try:
            dead = closed_port()
            status, _, body = through_proxy("GET", "http://127.0.0.1:%d/dead" % dead)
            self.assertEqual((status, body), (502, b""))
            req = page.until("/dead", 1)[-1]
            self.assertEqual(req["Ip"], "")
            # Origin form: captured, empty 200.
            answer = raw_exchange(b"GET /origin-form?a=1 HTTP/1.1\r\nHost: 127.0.0.1:9999\r\nConnection: close\r\n\r\n",
                                  port=PROXY)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200 OK\r\n"), answer)
            self.assertTrue(answer.endswith(b"\r\n\r\n"), answer)
            self.assertIn(b"Content-Length: 0\r\n", answer)
            req = page.until("/origin-form", 1)[-1]
            self.assertEqual((req["Url"], req["Protocol"], req["Param"]), ("", "", ""))
            # The next record is the next exchange: nothing was sent for 502 or origin form as a response.
            _, _, _, req2, _ = self.exchange(page, "GET", "/after")
            self.assertEqual(req2["Uuid"], req["Uuid"] + 1)
        finally:
            page.close()

    def test_connect_tunnels(self):
        page = self.open_page()
        try:
            eport = self.echo.server_address[1]
            with socket.create_connection(("127.0.0.1", PROXY), timeout=10) as s:
                s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\nearly" % (eport, eport))
                head = b""
                while b"\r\n\r\n" not in head:
                    head += s.recv(1)
                self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
                got = b""
                while len(got) < 5:
                    got += s.recv(100)
                self.assertEqual(got, b"early")
                payload = os.urandom(300000)
                threading.Thread(target=s.sendall, args=(payload,), daemon=True).start()
                echoed = b""
                while len(echoed) < len(payload):
                    echoed += s.recv(65536)
                self.assertEqual(echoed, payload)
                s.shutdown(socket.SHUT_WR)  # the client side ends: the tunnel closes the server side too
                self.assertEqual(s.recv(10), b"")
            answer = raw_exchange(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n" % closed_port(), port=PROXY)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer)
            self.assertIn(b"connection refused", answer.lower())
            answer = raw_exchange(b"CONNECT nohostport HTTP/1.1\r\nHost: x\r\n\r\n", port=PROXY)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer)
            # Nothing of the tunnels was captured or numbered.
            _, _, _, req, _ = self.exchange(page, "GET", "/after-tunnel-1")
            _, _, _, req2, _ = self.exchange(page, "GET", "/after-tunnel-2")
            self.assertEqual(req2["Uuid"], req["Uuid"] + 1)
        finally:
            page.close()

    def test_https_through_a_tunnel_is_not_captured(self):
        work = tempfile.mkdtemp(prefix="wickmere-tls-")
        cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True)
        server_ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server_ctx.load_cert_chain(cert, key)
        tls = TargetServer(("127.0.0.1", 0), Target)
        tls.socket = server_ctx.wrap_socket(tls.socket, server_side=True)
        threading.Thread(target=tls.serve_forever, daemon=True).start()
        page = self.open_page()
        try:
            client_ctx = ssl.create_default_context(cafile=cert)
            conn = http.client.HTTPSConnection("127.0.0.1", PROXY, timeout=10, context=client_ctx)
            conn.set_tunnel("127.0.0.1", tls.server_address[1])
            conn.request("GET", "/secret-over-tls")
            res = conn.getresponse()
            echo = json.loads(res.read())
            conn.close()
            self.assertEqual((res.status, echo["target"]), (200, "/secret-over-tls"))
            # The first record after it is the plain request sent next: the
            # encrypted exchange left no record behind.
            through_proxy("GET", self.url("/after-tls"))
            first = page.next()
            self.assertEqual((first["Path"], first["State"]), ("/after-tls", 1))
        finally:
            page.close()
            tls.shutdown()
            tls.server_close()
            shutil.rmtree(work, ignore_errors=True)

    def test_ajaxproxy_handshake_rule(self):
        for origin, want in [(None, 403), ("null", 403), ("http://[bad", 403), (ORIGIN, 101)]:
            with self.subTest(origin=origin):
                ws = WsClient("/tool/ajaxproxy", origin=origin)
                self.assertEqual(ws.status, want)
                ws.close()

    def test_malformed_input_gets_clean_errors(self):
        cases = [
            (b"GARBAGE\r\n\r\n", b"HTTP/1.1 400"),
            (b"GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 100000 + b"\r\n\r\n", b"HTTP/1.1 431"),
            (b"GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 70000 + b"\r\n\r\n", b"HTTP/1.1 431"),
            (b"GET http://127.0.0.1:1/ HTTP/1.1\r\nHost: x\r\n" + b"N" * 70000 + b": 1\r\n\r\n", b"HTTP/1.1 431"),
            (b"POST http://127.0.0.1:1/ HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nabcde",
             b"HTTP/1.1 400"),
            (b"POST http://127.0.0.1:1/ HTTP/1.1\r\nHost: x\r\nContent-Length: zz\r\n\r\n", b"HTTP/1.1 400"),
        ]
        for data, want in cases:
            with self.subTest(data=data[:60]):
                answer = raw_exchange(data, port=PROXY)
                self.assertTrue(answer.startswith(want), answer[:200])
        # A chunk size that is not hexadecimal ends the connection at once, unanswered.
        with socket.create_connection(("127.0.0.1", PROXY), timeout=5) as s:
            s.sendall(b"POST http://127.0.0.1:1/ HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
            self.assertEqual(s.recv(4096), b"")
        # A client that leaves mid-body, and one that sends half a head.
        for data in [b"POST %s HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nshort" % self.url("/gone").encode(),
                     b"GET http://127.0.0.1/ HTTP/1.1\r\nHo"]:
            with socket.create_connection(("127.0.0.1", PROXY)) as s:
                s.sendall(data)
        status, _, body = through_proxy("GET", self.url("/still-serving"))
        self.assertEqual(status, 200)

    def test_non_loopback_clients_cannot_reach_loopback(self):
        lan = lan_address()
        if lan is None:
            self.skipTest("no non-loopback address on this machine")
        for data in [b"GET %s HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % self.url("/secret").encode(),
                     b"GET http://localhost:%d/secret HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n" % self.tport,
                     b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n" % self.tport]:
            with self.subTest(data=data[:50]):
                with socket.create_connection((lan, PROXY), timeout=5, source_address=(lan, 0)) as s:
                    s.sendall(data)
                    answer = s.recv(4096)
                self.assertTrue(answer.startswith(b"HTTP/1.1 403"), answer)

    def test_idle_upstream_connections_the_server_closed_are_not_reused(self):
        nginx = Nginx(keepalive="2s")
        url = "http://127.0.0.1:%d/index.html" % nginx.port
        try:
            for phase in ["keep-alive time-out", "upstream restart"]:
                with self.subTest(phase=phase):
                    # Fills the pool with about 20 idle connections to nginx.
                    with ThreadPoolExecutor(20) as pool:
                        burst = list(pool.map(lambda _: through_proxy("GET", url)[0], range(200)))
                    self.assertEqual(burst, [200] * 200)
                    if phase == "keep-alive time-out":
                        time.sleep(3)  # nginx closes every idle connection after 2 s
                    else:
                        nginx.stop()
                        nginx.start()
                    after = [through_proxy("GET", url)[0] for _ in range(20)]
                    self.assertEqual(after, [200] * 20)
        finally:
            nginx.close()

    def test_http10_clients_get_keep_alive_confirmed_or_the_connection_closed(self):
        dead = closed_port()
        cases = [
            # (path or full URL, Keep-Alive asked, status, stays open)
            (self.url("/length"), True, 200, True),
            (self.url("/length"), False, 200, False),
            (self.url("/chunked"), True, 200, False),  # no length to give: the close ends the body
            ("http://127.0.0.1:%d/dead" % dead, True, 502, True),
            ("/origin-form", True, 200, True),
        ]
        for target, keep, status, stays in cases:
            with self.subTest(target=target, keep=keep):
                head = b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n%s\r\n" % (
                    target.encode(), b"Connection: Keep-Alive\r\n" if keep else b"")
                with socket.create_connection(("127.0.0.1", PROXY), timeout=10) as s:
                    for round_ in range(2 if stays else 1):
                        s.sendall(head)
                        res = http.client.HTTPResponse(s, method="GET")
                        res.begin()
                        body = res.read()
                        self.assertEqual((res.version, res.status), (10, status))
                        if stays:
                            self.assertEqual(res.getheader("Connection", "").lower(), "keep-alive")
                            self.assertFalse(res.will_close)
                    if not stays:
                        self.assertNotEqual(res.getheader("Connection", "").lower(), "keep-alive")
                        self.assertEqual(read_all(s, 10), b"")
                    if "/chunked" in target:
                        self.assertEqual(body, b"line one\r\nline two\r\nthird piece")

    def test_upstream_faults_give_502_until_the_head_has_gone_out(self):
        big = b"x" * 300000
        cases = [
            ("cut body", b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"),
            ("cut head", b"HTTP/1.1 200 OK\r\nContent-Le"),
            ("reset", None),
            ("garbage head", b"garbage\r\n\r\n"),
            ("chunked cut", b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"),
            ("huge header", b"HTTP/1.1 200 OK\r\nX-Big: " + b"v" * 70000 + b"\r\nContent-Length: 0\r\n\r\n"),
            ("empty answer", b""),
        ]
        for name, answer in cases:
            with self.subTest(name):
                up = RawUpstream(answer)
                try:
                    with socket.create_connection(("127.0.0.1", PROXY), timeout=30) as s:
                        s.sendall(b"GET http://127.0.0.1:%d/fault HTTP/1.1\r\nHost: x\r\n\r\n" % up.port)
                        res = http.client.HTTPResponse(s, method="GET")
                        res.begin()
                        self.assertEqual((res.status, res.read()), (502, b""))
                finally:
                    up.close()
        # Once the head and part of the body have gone out, only the close
        # tells the client.
        up = RawUpstream(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % (2 * len(big)) + big)
        try:
            with socket.create_connection(("127.0.0.1", PROXY), timeout=30) as s:
                s.sendall(b"GET http://127.0.0.1:%d/fault HTTP/1.1\r\nHost: x\r\n\r\n" % up.port)
                answer = read_all(s)
            head, body = answer.split(b"\r\n\r\n", 1)
            self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), head)
            self.assertIn(b"Content-Length: %d" % (2 * len(big)), head)
            self.assertLess(len(body), 2 * len(big))
        finally:
            up.close()
        self.assertEqual(through_proxy("GET", self.url("/still-serving"))[0], 200)

    def test_a_gzip_bomb_is_shown_cut_with_a_note_and_memory_stays_bounded(self):
        bomb = gzip_bomb()
        up = RawUpstream(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n\r\n" % len(bomb)
                         + bomb)
        page = self.open_page()
        try:
            before = self.server.rss_kib()
            status, _, body = through_proxy("GET", "http://127.0.0.1:%d/bomb" % up.port)
            self.assertEqual((status, len(body)), (200, len(bomb)))
            res = page.until("/bomb", 2)[-1]
            shown = res["Body"]
            self.assertEqual(shown[:4 << 20], "\0" * (4 << 20))
            self.assertTrue(shown.endswith("\n\n[解码后的正文超过 4194304 字节，其后部分未显示]"
                                           "\n\n[正文只抓取了前 1048576 字节，其后 %d 字节未抓取]"
                                           % (len(bomb) - (1 << 20))), shown[-200:])
            self.assertLess(self.server.rss_kib() - before, 400 << 10)
        finally:
            page.close()
            up.close()

    def test_each_page_connection_is_greeted_with_the_process_id_first(self):
        pages = [Page(), Page()]
        try:
            greetings = [p.next_message() for p in pages]
            for g in greetings:
                self.assertEqual(list(g.keys()), ["Process"])
                self.assertRegex(g["Process"], r"^[0-9a-f]{16}$")
            self.assertEqual(greetings[0], greetings[1])
        finally:
            for p in pages:
                p.close()

    def test_page_renders_with_site_address(self):
        status, headers, body = get("/tool/proxy")
        self.assertEqual(status, 200)
        text = body.decode()
        self.assertTrue(text.lstrip().startswith("<!DOCTYPE html>"))
        self.assertRegex(text, r'var SITE_URL = "http[^"]*/";')
        self.assertIn('id="filter_url"', text)
        self.assertIn('sandbox=""', text)


class BeforeFirstPageTest(unittest.TestCase):
    """Records captured before any page connects wait for the first one."""

    def test_records_wait_for_the_first_page_oldest_first(self):
        target = TargetServer(("127.0.0.1", 0), Target)
        threading.Thread(target=target.serve_forever, daemon=True).start()
        try:
            with Wickmere():
                deadline = time.time() + 10
                while not port_open(PROXY) and time.time() < deadline:
                    time.sleep(0.05)
                for i in range(3):
                    through_proxy("GET", "http://127.0.0.1:%d/early-%d" % (target.server_address[1], i))
                page = Page()
                try:
                    msgs = [page.next() for _ in range(6)]
                finally:
                    page.close()
                self.assertEqual([(m["Uuid"], m["State"], m["Path"]) for m in msgs],
                                 [(1, 1, "/early-0"), (1, 2, "/early-0"), (2, 1, "/early-1"), (2, 2, "/early-1"),
                                  (3, 1, "/early-2"), (3, 2, "/early-2")])
        finally:
            target.shutdown()


class TakenPortTest(unittest.TestCase):
    def test_taken_proxy_port_leaves_the_pages_working(self):
        blocker = socket.socket()
        blocker.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            blocker.bind(("0.0.0.0", PROXY))
        except OSError:
            self.skipTest("port 9999 is in use")
        blocker.listen(1)
        try:
            with Wickmere() as w:
                self.assertTrue(w.wait_line("代理启动："), w.lines)
                self.assertEqual(get("/tool/proxy")[0], 200)
        finally:
            blocker.close()


if __name__ == "__main__":
    unittest.main()
