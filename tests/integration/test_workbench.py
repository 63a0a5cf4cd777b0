"""The request workbench through its endpoints: /tool/ajaxpost against a
local target server of this file (echo, status codes, redirects, cookies,
compressed and GBK bodies, slow answers), a local TLS server with its own
certificate, and tinyproxy as the upstream proxy; then the history
endpoints over what the submissions saved."""

import functools
import gzip
import hashlib
import json
import os
import shutil
import socket
import socketserver
import ssl
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import BIN, ServerTest, get, multipart, request

PLAIN = ("压缩的内容 compressed text " * 200).encode("utf-8")
# Hardly compressible, so that half of its gzip form decodes to part of it.
NOISE = "".join(hashlib.sha256(str(i).encode()).hexdigest() for i in range(2000)).encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def closed_port():
    return free_port()  # nothing listens once the probe socket is closed


def raw_deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


class Target(BaseHTTPRequestHandler):
    """Echo and fixture endpoints. Every answer carries its length (or is chunked)."""

    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _send(self, status, body=b"", headers=(), reason=None):
        self.send_response(status, reason)
        names = {k.lower() for k, _ in headers}
        for k, v in headers:
            self.send_header(k, v)
        if "content-length" not in names and "transfer-encoding" not in names:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _echo(self, body):
        info = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
        }
        self._send(200, json.dumps(info).encode(), [("Content-Type", "application/json"), ("Set-Cookie", "seen=1")])

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        p = url.path
        if p.endswith("/echo"):
            return self._echo(body)
        if p == "/status404":
            return self._send(404, b"nothing here", reason="Not Found")
        if p == "/setcookie":
            return self._send(302, b"", [("Location", "/echo"), ("Set-Cookie", "sc=fromtarget; Path=/")])
        if p == "/hops":
            n = int(q.get("n", "0"))
            loc = "/hops?n=%d" % (n - 1) if n > 0 else "/echo"
            return self._send(302, b"", [("Location", loc)])
        if p == "/r307":
            return self._send(307, b"", [("Location", "/echo")])
        if p == "/r302":
            return self._send(302, b"", [("Location", "/echo")])
        if p.endswith("/away"):
            return self._send(302, b"", [("Location", "/other/echo")])
        if p == "/enc":
            kind = q["kind"]
            data = {"gzip": gzip.compress(PLAIN), "deflate": zlib.compress(PLAIN), "rawdeflate": raw_deflate(PLAIN),
                    "text": PLAIN, "cut": gzip.compress(NOISE)[:len(gzip.compress(NOISE)) // 2]}[q.get("data", kind)]
            headers = [("Content-Type", "text/plain; charset=utf-8")]
            for coding in q["ce"].split("|") if q.get("ce") else []:
                headers.append(("Content-Encoding", coding))
            return self._send(200, data, headers)
        if p == "/auto":  # gzip only when the client asks for it
            if "gzip" in (self.headers.get("Accept-Encoding") or ""):
                return self._send(200, gzip.compress(PLAIN), [("Content-Encoding", "gzip")])
            return self._send(200, PLAIN)
        if p == "/gbk":
            return self._send(200, "中文内容 GBK".encode("gbk"), [("Content-Type", "text/plain; charset=gbk")])
        if p == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for part in (b"first ", b"second ", b"third"):
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.write(b"0\r\n\r\n")
            return
        if p == "/short":  # promises more than it sends, then closes
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"only this")
            self.wfile.flush()
            self.close_connection = True
            return
        if p == "/slow":
            time.sleep(float(q.get("s", "2")))
            return self._send(200, b"slow answer")
        if p == "/phased":  # the head after `head` seconds, the body `body` seconds later
            time.sleep(float(q["head"]))
            body = b"phased body " * 100
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.flush()
            time.sleep(float(q["body"]))
            self.wfile.write(body)
            return
        if p == "/big":
            return self._send(200, b"x" * (3 << 20))
        return self._send(404, b"unknown fixture")

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_OPTIONS = do_TRACE = do_HEAD = _handle


class RawTarget(socketserver.BaseRequestHandler):
    """Reads one request head (and the body its Content-Length announces, for
    at most 3 s), records the raw bytes under the request path and answers
    with the raw bytes it read, then closes. /bomb answers a gzip body that
    expands to 1 GiB; /huge a plain body of 300 MiB."""

    def handle(self):
        sock = self.request
        sock.settimeout(3)
        data = b""
        try:
            while b"\r\n\r\n" not in data:
                chunk = sock.recv(65536)
                if not chunk:
                    return
                data += chunk
            head = data.split(b"\r\n\r\n", 1)[0].decode("latin-1")
            length = 0
            for line in head.split("\r\n")[1:]:
                name, _, value = line.partition(":")
                if name.strip().lower() == "content-length":
                    length = int(value.strip())
            while len(data) - len(head) - 4 < length:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                data += chunk
        except socket.timeout:
            pass
        path = data.split(b" ", 2)[1].decode("latin-1") if data.count(b" ") >= 2 else ""
        self.server.seen.setdefault(path, []).append(data)
        if path == "/bomb":
            body = gzip_bomb(1 << 30)
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(body) + body)
        elif path == "/huge":
            size = 300 << 20
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % size)
            zeros = b"\0" * (1 << 20)
            try:
                for _ in range(size >> 20):
                    sock.sendall(zeros)
            except OSError:
                pass
        else:
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(data) + data)


@functools.lru_cache(maxsize=None)
def gzip_bomb(size):
    """gzip of `size` zero bytes, compressed piece by piece."""
    c = zlib.compressobj(9, zlib.DEFLATED, 16 + 15)
    zeros = b"\0" * (1 << 20)
    out = [c.compress(zeros) for _ in range(size >> 20)]
    out.append(c.flush())
    return b"".join(out)


def start_raw(port):
    server = socketserver.ThreadingTCPServer(("127.0.0.1", port), RawTarget)
    server.daemon_threads = True
    server.seen = {}
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_http(port, tls_context=None):
    server = ThreadingHTTPServer(("127.0.0.1", port), Target)
    server.daemon_threads = True
    if tls_context:
        server.socket = tls_context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def echo_headers(reply):
    info = json.loads(reply["data"]["response"])
    return info, {k.lower(): v for k, v in info["headers"]}


class Fixtures:
    """Target, TLS target and tinyproxy for one test class."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="wickmere-wb-")
        self.port = free_port()
        self.http = start_http(self.port)
        cert, key = os.path.join(self.dir, "cert.pem"), os.path.join(self.dir, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "2", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(cert, key)
        self.tls_port = free_port()
        self.tls = start_http(self.tls_port, ctx)
        self.raw_port = free_port()
        self.raw = start_raw(self.raw_port)
        self.proxy_port = free_port()
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout 30\nAllow 127.0.0.1\nViaProxyName \"wmtestproxy\"\n"
                    "MaxClients 50\nLogLevel Info\n" % self.proxy_port)
            if os.getuid() == 0:
                f.write("User nobody\nGroup nogroup\n")
        self.proxy_log = open(os.path.join(self.dir, "tinyproxy.out"), "wb")
        self.proxy = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=self.proxy_log, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                socket.create_connection(("127.0.0.1", self.proxy_port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def raw_url(self, path):
        return "http://127.0.0.1:%d%s" % (self.raw_port, path)

    def raw_head(self, path):
        """Header lines (name, value) of the last request the raw target saw at `path`, and its body."""
        data = self.raw.seen[path][-1]
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")[1:]
        return [(l.split(":", 1)[0], l.split(":", 1)[1].strip()) for l in lines], body

    def close(self):
        self.proxy.terminate()
        try:
            self.proxy.wait(5)
        except subprocess.TimeoutExpired:
            self.proxy.kill()
            self.proxy.wait()
        self.proxy_log.close()
        for s in (self.http, self.tls, self.raw):
            s.shutdown()
            s.server_close()
        shutil.rmtree(self.dir, ignore_errors=True)


DEFAULTS = {"url": "", "seltype": "get", "parms": "", "ck": "", "header": "", "proxy": "", "code": "utf8",
            "cy": "1", "ct": "", "bkv": "kv", "hcid": "area", "cookcid": "area", "jieya": "1", "newenv": "-1"}


def submit(**fields):
    form = dict(DEFAULTS)
    form.update(fields)
    status, headers, body = request("POST", "/tool/ajaxpost", body=urllib.parse.urlencode(form),
                                    headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert status == 200, status
    return json.loads(body)


def call(path, **fields):
    status, _, body = get(path + "?" + urllib.parse.urlencode(fields))
    assert status == 200, status
    return json.loads(body)


def request_key(url, parms="", ck="", proxy="", header=""):
    return hashlib.md5((url + parms + ck + proxy + header).encode()).hexdigest()


class WorkbenchTest(ServerTest):
    @classmethod
    def setUpClass(cls):
        cls.fx = Fixtures()
        # A proxy in the environment that would break every request: the
        # workbench must not use it.
        saved = {k: os.environ.get(k) for k in ("http_proxy", "HTTP_PROXY", "https_proxy", "no_proxy")}
        os.environ.update({"http_proxy": "http://127.0.0.1:%d" % closed_port(),
                           "HTTP_PROXY": "http://127.0.0.1:%d" % closed_port(),
                           "https_proxy": "http://127.0.0.1:%d" % closed_port(),
                           "no_proxy": "127.0.0.1,localhost"})
        try:
            super().setUpClass()
        finally:
            for k, v in saved.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.fx.close()

    def test_failure_table(self):
        fx = self.fx
        cases = [
            (dict(url="", seltype="get"), -17, "参数错误", ""),
            (dict(url="   ", seltype="get"), -17, "参数错误", ""),
            (dict(url=fx.url("/echo"), seltype=""), -17, "参数错误", ""),
            (dict(url=fx.url("/echo"), proxy="127.0.0.1:%d" % closed_port()), -6, "代理不可用，请更换代理", None),
            (dict(url=fx.url("/echo"), proxy="no-port-here"), -6, "代理不可用，请更换代理", None),
            (dict(url="http://a b/"), -3, "提交的地址有问题,错误:", ""),
            (dict(url=fx.url("/echo"), seltype="PO ST"), -2, "请求失败", ""),
            (dict(url="http://127.0.0.1:%d/" % closed_port()), -1, "接口不可用,错误：", ""),
            (dict(url="https://127.0.0.1:%d/echo" % fx.tls_port), -1, "接口不可用,错误：", ""),
            # Begins with "http", so no scheme is put in front; it has none.
            (dict(url="http127.0.0.1:%d/echo" % fx.port), -1, "接口不可用,错误：", ""),
            (dict(url=fx.url("/echo"), header="X-Bad : v"), -1, "接口不可用,错误：", ""),
            (dict(url=fx.url("/hops?n=10")), -1, "接口不可用,错误：", ""),
            (dict(url=fx.url("/short")), -1, "返回错误:", ""),
        ]
        for fields, code, msg, data in cases:
            with self.subTest(fields=fields):
                r = submit(**fields)
                self.assertEqual(r["code"], code, r)
                self.assertTrue(r["msg"].startswith(msg), r)
                self.assertEqual(r["data"], data)
        tls = submit(url="https://127.0.0.1:%d/echo" % fx.tls_port)
        self.assertIn("certificate", tls["msg"])
        self.assertIn("stopped after 10 redirects", submit(url=fx.url("/hops?n=10"))["msg"])
        self.assertIn("X-Bad ", submit(url=fx.url("/echo"), header="X-Bad : v")["msg"])
        self.assertEqual(submit(url=fx.url("/hops?n=9"))["code"], 1)  # ten redirects are allowed
        # Fields in the query string are not read.
        status, _, body = request("POST", "/tool/ajaxpost?" + urllib.parse.urlencode(
            dict(DEFAULTS, url=fx.url("/echo"))), body="", headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(json.loads(body), {"code": -17, "msg": "参数错误", "data": ""})

    def test_reply_record_field_by_field(self):
        fx = self.fx
        url = "  127.0.0.1:%d/dir/sub/echo " % fx.port
        fields = dict(url=url, seltype="post", parms="a=1&b=YWJj==", ck="tok=YWJjZA==; b = 2 ;novalue",
                      header="X-Test: one:two \r\nx-test: three\nUser-Agent: probe/1\nnot a header",
                      cy="1", ct="", bkv="kvchuan", hcid="area", cookcid="kv", jieya="1")
        r = submit(**fields)
        self.assertEqual((r["code"], r["msg"]), (1, "ok"), r)
        d = r["data"]
        self.assertEqual(list(d), ["response", "reqheader", "resheader", "headerbase", "cookie", "method", "uuid",
                                   "md5uuid", "base"])
        key = request_key(url, fields["parms"], fields["ck"], "", fields["header"])
        info, sent = echo_headers(r)
        self.assertEqual((info["method"], info["path"], info["body"]), ("POST", "/dir/sub/echo", "a=1&b=YWJj=="))
        self.assertEqual(sent["content-type"], "application/x-www-form-urlencoded")
        self.assertEqual(sent["x-test"], "three")
        self.assertEqual(sent["user-agent"], "probe/1")
        # The cookies go out in the order of the text, names as written.
        self.assertEqual(sent["cookie"], "tok=YWJjZA==;  b =2")
        self.assertNotIn("accept", sent)
        self.assertEqual(d["reqheader"]["Cookie"], ["tok=YWJjZA==;  b =2"])
        self.assertEqual(d["reqheader"], {
            "Content-Type": ["application/x-www-form-urlencoded"], "Cookie": d["reqheader"]["Cookie"],
            "User-Agent": ["probe/1"], "X-Test": ["three"]})
        self.assertEqual(d["resheader"]["Content-Type"], ["application/json"])
        self.assertEqual(d["resheader"]["Set-Cookie"], ["seen=1"])
        self.assertEqual(list(d["resheader"]), sorted(d["resheader"]))
        hb = d["headerbase"]
        self.assertEqual(list(hb), ["ExecTime", "Method", "Proto", "Status", "URL"])
        self.assertEqual((hb["Method"], hb["Proto"], hb["Status"]), ("POST", "HTTP/1.1", "200 OK"))
        self.assertEqual(hb["URL"], "http://127.0.0.1:%d/dir/sub/echo" % fx.port)
        self.assertTrue(hb["ExecTime"].isdigit())
        self.assertEqual((d["cookie"], d["method"], d["uuid"], d["md5uuid"]), (None, "post", "", key))
        self.assertEqual(d["base"], {
            "bkv": "kvchuan", "ck": fields["ck"], "code": "utf8", "cookcid": "kv", "ct": "", "cy": "1",
            "hcid": "area", "header": fields["header"], "md5": key, "method": "post", "newenv": "-1",
            "parms": fields["parms"], "proxy": "", "requrl": url})
        # No User-Agent of the user's: the client's own is sent.
        _, sent = echo_headers(submit(url=fx.url("/echo")))
        self.assertTrue(sent["user-agent"].startswith("Wickmere/"))
        # Not found is still a successful exchange.
        r = submit(url=fx.url("/status404"))
        self.assertEqual((r["code"], r["data"]["headerbase"]["Status"], r["data"]["response"]),
                         (1, "404 Not Found", "nothing here"))
        # JSONP
        status, headers, body = request("POST", "/tool/ajaxpost?callback=cb", body=urllib.parse.urlencode(
            dict(DEFAULTS, url=fx.url("/echo"))), headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertTrue(body.startswith(b"cb({\"code\":1,"), body[:40])

    def test_methods_and_body_kinds(self):
        fx = self.fx
        cases = [  # fields, method seen, body seen, content type seen
            (dict(seltype="get", parms="a=1"), "GET", "", "application/x-www-form-urlencoded"),
            (dict(seltype="put", parms='{"k":1}', cy="2", ct="application/json"), "PUT", '{"k":1}', "application/json"),
            (dict(seltype="patch", parms="x", cy="2", ct="custom"), "PATCH", "x", "application/x-www-form-urlencoded"),
            (dict(seltype="post", parms="x", cy="2", ct="custom", header="Content-Type: text/csv"), "POST", "x",
             "text/csv"),
            (dict(seltype="post", parms="x", cy="1", header="content-type: text/plain"), "POST", "x",
             "application/x-www-form-urlencoded"),
            (dict(seltype="delete", parms="gone", cy="9"), "DELETE", "gone", "application/x-www-form-urlencoded"),
            (dict(seltype="OPTIONS"), "OPTIONS", "", "application/x-www-form-urlencoded"),
            # A multipart body always carries its own type with its boundary.
            (dict(seltype="post", parms="x=1", header="Content-Type: text/csv", cy="3"), "POST", None, "multipart"),
            (dict(seltype="post", parms="x=1", header="Content-Type:application/x-www-form-urlencoded", cy="3"),
             "POST", None, "multipart"),
        ]
        for fields, method, body, ctype in cases:
            with self.subTest(fields=fields):
                r = submit(url=fx.url("/echo"), **fields)
                self.assertEqual(r["code"], 1, r)
                info, sent = echo_headers(r)
                self.assertEqual(info["method"], method)
                if body is not None:
                    self.assertEqual(info["body"], body)
                if ctype == "multipart":
                    boundary = sent["content-type"].split("multipart/form-data; boundary=", 1)[1]
                    self.assertTrue(info["body"].endswith("--%s--\r\n" % boundary), info["body"])
                    self.assertEqual(r["data"]["reqheader"]["Content-Type"], [sent["content-type"]])
                else:
                    self.assertEqual(sent.get("content-type"), ctype)
        r = submit(url=fx.url("/echo"), seltype="head", parms="a=1")
        self.assertEqual((r["code"], r["data"]["response"], r["data"]["headerbase"]["Method"]), (1, "", "HEAD"))

    def test_multipart_with_uploaded_file(self):
        fx = self.fx
        data = bytes(range(256)) * 4
        body, ctype = multipart({}, {"file": ("pic.bin", data)})
        up = json.loads(request("POST", "/tool/upload", body=body, headers={"Content-Type": ctype})[2])
        self.assertEqual(up["code"], 1, up)
        path = up["data"]["path"]
        # Any readable file of this machine may be attached, not only uploads.
        outside = os.path.join(fx.dir, "outside.txt")
        with open(outside, "w") as f:
            f.write("from outside the upload folder")
        fifo = os.path.join(fx.dir, "pipe")
        os.mkfifo(fifo)
        lines_before = len(self.server.lines)
        r = submit(url=fx.url("/echo"), seltype="post", cy="3",
                   parms="a=1&=v&=&@doc=%s&@gone=./upload/nothing.bin&@out=%s&@pipe=%s&k=YWI=" % (path, outside, fifo))
        self.assertEqual(r["code"], 1, r)
        info, sent = echo_headers(r)
        ctype = sent["content-type"]
        self.assertTrue(ctype.startswith("multipart/form-data; boundary="), ctype)
        boundary = ctype.split("boundary=", 1)[1]
        raw = info["body"].encode("latin-1")
        parts = raw.split(b"--" + boundary.encode())
        self.assertEqual(parts[-1], b"--\r\n")
        heads = [p.split(b"\r\n\r\n", 1) for p in parts[1:-1]]
        self.assertEqual([h[0].strip() for h in heads], [
            b'Content-Disposition: form-data; name="a"',
            b'Content-Disposition: form-data; name=""',
            ('Content-Disposition: form-data; name="doc"; filename="%s"\r\n'
             'Content-Type: application/octet-stream' % path).encode(),
            ('Content-Disposition: form-data; name="out"; filename="%s"\r\n'
             'Content-Type: application/octet-stream' % outside).encode(),
            b'Content-Disposition: form-data; name="k"'])
        self.assertEqual([h[1][:-2] for h in heads], [b"1", b"v", data, b"from outside the upload folder", b"YWI="])
        # A missing file and a named pipe: one console line each, no part.
        self.assertTrue(self.server.wait_line("open ./upload/nothing.bin: "))
        self.assertTrue(self.server.wait_line("open %s: not a regular file" % fifo))
        self.assertEqual(len(self.server.lines) - lines_before, 2, self.server.lines[lines_before:])

    def test_wire_framing_is_the_clients_own(self):
        fx = self.fx
        cases = [  # fields, body on the wire
            (dict(seltype="get", header="Content-Length: 10\nX-A: 1"), b""),
            (dict(seltype="post", parms="abcdef", header="Content-Length: 2"), b"abcdef"),
            (dict(seltype="post", parms="abcdef", header="Transfer-Encoding: chunked\ncontent-length: 99"), b"abcdef"),
            (dict(seltype="put", parms="", header="Content-Length: 5"), b""),
        ]
        for fields, body in cases:
            with self.subTest(fields=fields):
                r = submit(url=fx.raw_url("/framing"), **fields)
                self.assertEqual(r["code"], 1, r)
                lines, got = fx.raw_head("/framing")
                self.assertEqual(got, body)
                self.assertNotIn("transfer-encoding", [n.lower() for n, _ in lines])
                lengths = [v for n, v in lines if n.lower() == "content-length"]
                self.assertEqual(lengths, [] if fields["seltype"] == "get" else [str(len(body))])
                self.assertNotIn("Content-Length", r["data"]["reqheader"])
                self.assertNotIn("Transfer-Encoding", r["data"]["reqheader"])

    def test_wire_one_cookie_field_in_text_order(self):
        fx = self.fx
        cases = [  # cookie text, header text, the one Cookie field on the wire
            ("z=1;a=2;mm=3", "", "z=1; a=2; mm=3"),
            ("bb=1;a=2;ccc=3;d=4", "", "bb=1; a=2; ccc=3; d=4"),
            ("z=1; a=2", "Cookie: h=0", "h=0; z=1;  a=2"),
            ("", "X-A: 1\ncookie: h=0; k=1", "h=0; k=1"),
            ("a=1\r\nX-Injected: yes; b=2\x00", "", "a=1X-Injected: yes;  b=2"),
        ]
        for ck, header, want in cases:
            with self.subTest(ck=ck, header=header):
                r = submit(url=fx.raw_url("/cookies"), ck=ck, header=header)
                self.assertEqual(r["code"], 1, r)
                lines, _ = fx.raw_head("/cookies")
                self.assertEqual([v for n, v in lines if n.lower() == "cookie"], [want])
                self.assertNotIn("x-injected", [n.lower() for n, _ in lines])
                self.assertEqual(r["data"]["reqheader"]["Cookie"], [want])

    def test_decoded_and_received_sizes_are_capped(self):
        fx = self.fx
        cases = [  # header text, the message's start
            ("Accept-Encoding: gzip", "返回错误:decoded body larger than 256 MiB"),  # decoded on request (jieya 1)
            ("", "返回错误:decoded body larger than 256 MiB"),  # the client's own gzip
        ]
        for header, msg in cases:
            with self.subTest(header=header):
                r = submit(url=fx.raw_url("/bomb"), header=header, jieya="1")
                self.assertEqual((r["code"], r["data"]), (-1, ""), r["msg"][:200])
                self.assertTrue(r["msg"].startswith(msg), r["msg"])
        r = submit(url=fx.raw_url("/huge"))
        self.assertEqual((r["code"], r["data"]), (-1, ""), r["msg"][:200])
        self.assertTrue(r["msg"].startswith("返回错误:response body larger than 256 MiB"), r["msg"])
        # Without decoding, the small compressed body comes back as it is.
        r = submit(url=fx.raw_url("/bomb"), header="Accept-Encoding: gzip", jieya="2")
        self.assertEqual(r["code"], 1)
        with open("/proc/%d/status" % self.server.proc.pid) as f:
            peak_kib = [int(l.split()[1]) for l in f if l.startswith("VmHWM:")][0]
        print("peak resident size after the capped answers: %d MiB" % (peak_kib >> 10))
        self.assertLess(peak_kib, 900 << 10)
        self.assertEqual(get("/tool/post")[0], 200)

    def test_hostile_submissions_each_get_a_reply(self):
        fx = self.fx
        fifo = os.path.join(fx.dir, "pipe2")
        os.mkfifo(fifo)
        cases = [
            dict(url=fx.url("/echo"), header="X-Big: " + "v" * 70000),
            dict(url=fx.url("/echo"), header="X" * 70000 + ": v"),
            dict(url=fx.url("/echo"), ck="k=" + "c" * 200000),
            dict(url=fx.url("/echo") + "\x00x"),
            dict(url=fx.url("/echo"), header="X-A: 1\x00\nX-B: \xff\r\x7f"),
            dict(url=fx.url("/echo"), seltype="post", cy="3",
                 parms="@a=/dev/zero&@b=%s&@c=/proc/self/mem&@d=/proc/self/status&@e=/" % fifo),
            dict(url=fx.url("/echo"), seltype="\x00"),
            dict(url=fx.url("/echo"), proxy="\x00:1"),
            dict(url="http://[::1"),
            dict(url=fx.url("/echo"), seltype="post", parms="x" * (8 << 20)),
            dict(url=fx.url("/echo"), newenv="\x00\xff", jieya="1", code="gbk"),
        ]
        for fields in cases:
            with self.subTest(fields={k: v[:40] for k, v in fields.items()}):
                r = submit(**fields)
                self.assertIn(r["code"], (1, -1, -2, -3, -6), r["msg"][:200])
        self.assertIsNone(self.server.proc.poll())
        self.assertEqual(submit(url=fx.url("/echo"))["code"], 1)

    def test_redirects_and_cookies(self):
        fx = self.fx
        # The jar holds the cookie text's cookies for the address's directory
        # and the target's own cookies across redirects.
        r = submit(url=fx.url("/dir/sub/echo"), ck="a=1")
        self.assertEqual(echo_headers(r)[1]["cookie"], "a=1")
        r = submit(url=fx.url("/dir/away"), ck="a=1")  # path /dir; the redirect goes to /other/echo
        self.assertNotIn("cookie", echo_headers(r)[1])
        self.assertEqual(r["data"]["headerbase"]["URL"], fx.url("/dir/away"))
        self.assertEqual(r["data"]["reqheader"]["Cookie"], ["a=1"])
        r = submit(url=fx.url("/setcookie"), ck="a=1")
        self.assertEqual(sorted(echo_headers(r)[1]["cookie"].split("; ")), ["a=1", "sc=fromtarget"])
        self.assertEqual(r["data"]["resheader"]["Set-Cookie"], ["seen=1"])  # the last response's headers
        # A later submission starts with an empty jar.
        self.assertNotIn("cookie", echo_headers(submit(url=fx.url("/echo")))[1])
        # 307 repeats method and body; 302 turns a POST into a GET without body.
        info, _ = echo_headers(submit(url=fx.url("/r307"), seltype="post", parms="b=1"))
        self.assertEqual((info["method"], info["body"]), ("POST", "b=1"))
        info, sent = echo_headers(submit(url=fx.url("/r302"), seltype="post", parms="b=1"))
        self.assertEqual((info["method"], info["body"], sent.get("content-type")), ("GET", "", None))

    def test_response_decoding(self):
        fx = self.fx
        text = PLAIN.decode()
        ae = "Accept-Encoding: gzip, deflate"
        cases = [  # query, jieya, user header, expected response (None: compressed bytes), Content-Encoding kept
            ("kind=gzip&ce=gzip", "1", ae, text),
            ("kind=deflate&ce=deflate", "1", ae, text),
            ("kind=rawdeflate&ce=flate", "1", ae, text),
            ("kind=rawdeflate&ce=deflate", "1", ae, None),
            ("kind=text&ce=gzip", "1", ae, text),
            ("kind=gzip&ce=gzip|br", "1", ae, None),
            ("kind=gzip&ce=GZIP", "1", ae, None),
            ("kind=gzip&ce=gzip", "2", ae, None),
            ("kind=text&data=cut&ce=gzip", "1", ae, "prefix"),
        ]
        for query, jieya, header, want in cases:
            with self.subTest(query=query, jieya=jieya):
                r = submit(url=fx.url("/enc?" + query), jieya=jieya, header=header)
                self.assertEqual(r["code"], 1, r)
                got = r["data"]["response"]
                if want == "prefix":
                    noise = NOISE.decode()
                    self.assertTrue(0 < len(got) < len(noise) and noise.startswith(got), len(got))
                elif want is None:
                    self.assertNotEqual(got, text)
                    self.assertIn("Content-Encoding", r["data"]["resheader"])
                else:
                    self.assertEqual(got, text)
        # Without a user Accept-Encoding the client asks for gzip and undoes it.
        r = submit(url=fx.url("/auto"), jieya="2")
        self.assertEqual(r["data"]["response"], text)
        self.assertNotIn("Content-Encoding", r["data"]["resheader"])
        self.assertNotIn("Content-Length", r["data"]["resheader"])
        for code, want in [("gbk", "中文内容 GBK"), ("GBK", "中文内容 GBK"), ("utf8", "\ufffd" * 4)]:
            got = submit(url=fx.url("/gbk"), code=code)["data"]["response"]
            self.assertTrue(got.startswith(want), (code, got))
        r = submit(url=fx.url("/chunked"))
        self.assertEqual(r["data"]["response"], "first second third")
        self.assertNotIn("Transfer-Encoding", r["data"]["resheader"])
        self.assertEqual(len(submit(url=fx.url("/big"))["data"]["response"]), 3 << 20)

    def test_upstream_proxy(self):
        fx = self.fx
        proxy = "127.0.0.1:%d" % fx.proxy_port
        r = submit(url=fx.url("/echo"), proxy=proxy)
        self.assertEqual(r["code"], 1, r)
        self.assertIn("wmtestproxy", echo_headers(r)[1].get("via", ""))
        self.assertEqual(r["data"]["base"]["proxy"], proxy)
        self.assertEqual(r["data"]["md5uuid"], request_key(fx.url("/echo"), proxy=proxy))
        # Without a proxy the request goes direct, whatever the environment says.
        self.assertNotIn("via", echo_headers(submit(url=fx.url("/echo")))[1])

    def test_environment_substitution(self):
        fx = self.fx
        post = lambda path, **f: json.loads(request("POST", path, body=urllib.parse.urlencode(f), headers={
            "Content-Type": "application/x-www-form-urlencoded"})[2])
        self.assertEqual(post("/tool/ajaxaddenv", name="subst")["code"], 1)
        envs = call("/tool/ajaxgetenvname")["data"]["envname"]
        env_id = str([e["id"] for e in envs if e["name"] == "subst"][0])
        for k, v in [("hp", "127.0.0.1:%d" % fx.port), ("tok", "YWJj=="), ("px", "127.0.0.1:%d" % fx.proxy_port)]:
            self.assertEqual(post("/tool/ajaxupdateenv", envnamesel=env_id, envkey=k, envvalue=v)["code"], 1)
        fields = dict(url=" {{hp}}/echo", seltype="post", parms="t={{tok}}&n={{none}}", ck="c={{tok}}",
                      header="X-T: {{tok}}", proxy="{{px}}", newenv=env_id)
        r = submit(**fields)
        self.assertEqual(r["code"], 1, r)
        info, sent = echo_headers(r)
        self.assertEqual((info["body"], sent["x-t"], sent["cookie"]), ("t=YWJj==&n={{none}}", "YWJj==", "c=YWJj=="))
        self.assertIn("wmtestproxy", sent["via"])
        b = r["data"]["base"]
        self.assertEqual((b["requrl"], b["parms"], b["ck"], b["header"], b["proxy"]),
                         (" {{hp}}/echo", "t=YWJj==&n={{none}}", "c=YWJj==", "X-T: YWJj==", fields["proxy"].replace(
                             "{{px}}", "127.0.0.1:%d" % fx.proxy_port)))
        self.assertEqual(r["data"]["md5uuid"], request_key(" {{hp}}/echo", b["parms"], b["ck"], b["proxy"], b["header"]))
        # "-1": placeholders are sent literally.
        r = submit(url=fx.url("/echo"), seltype="post", parms="t={{tok}}", newenv="-1")
        self.assertEqual(echo_headers(r)[0]["body"], "t={{tok}}")

    def test_concurrent_slow_submissions(self):
        fx = self.fx
        results = []
        lock = threading.Lock()

        def one():
            r = submit(url=fx.url("/slow?s=2"))
            with lock:
                results.append(r)

        threads = [threading.Thread(target=one) for _ in range(50)]
        start = time.time()
        for t in threads:
            t.start()
        time.sleep(0.5)
        status, _, _ = get("/static/js/jquery.min.js")  # pages keep answering meanwhile
        self.assertEqual(status, 200)
        for t in threads:
            t.join()
        elapsed = time.time() - start
        self.assertEqual(len(results), 50)
        self.assertEqual({r["code"] for r in results}, {1})
        self.assertTrue(all(int(r["data"]["headerbase"]["ExecTime"]) >= 1900 for r in results))
        self.assertLess(elapsed, 15)


class FixturesTest(ServerTest):
    """A fresh process and fresh fixtures for the class."""

    @classmethod
    def setUpClass(cls):
        cls.fx = Fixtures()
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.fx.close()


class HistoryTest(FixturesTest):

    def history(self, **q):
        r = call("/tool/ajaxhistory", **q)
        self.assertEqual((r["code"], r["msg"]), (1, "ok"), r)
        self.assertEqual(list(r["data"]), ["data", "isNext"])
        return r["data"]["data"] or [], r["data"]["isNext"]

    def test_history_endpoints(self):
        fx = self.fx
        r = call("/tool/ajaxhistory")
        self.assertEqual(r, {"code": 1, "msg": "ok", "data": {"data": None, "isNext": False}})
        self.assertEqual(call("/tool/ajaxMd")["data"], {
            "response": "", "reqheader": None, "resheader": None, "headerbase": None, "cookie": None, "method": "",
            "uuid": "", "md5uuid": "", "base": None})
        self.assertEqual(call("/tool/ajaxMd", w="0" * 32), {"code": 1, "msg": "ok", "data": None})

        # Failures save nothing; the same request twice keeps one entry.
        submit(url="http://127.0.0.1:%d/" % closed_port())
        first = submit(url=fx.url("/echo?n=same"))
        second = submit(url=fx.url("/echo?n=same"))
        self.assertEqual(first["data"]["md5uuid"], second["data"]["md5uuid"])
        for i in range(31):
            submit(url=fx.url("/echo?n=%d" % i))
        deadline = time.time() + 10
        while True:  # saves run in the background
            page1, more = self.history()
            page2, more2 = self.history(id=page1[-1]["uuid"]) if page1 else ([], False)
            if len(page1 + page2) == 32 or time.time() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual((len(page1), more, more2), (30, True, False))
        allrows = page1 + page2
        self.assertEqual(len(allrows), 32)  # 31 distinct + the repeated one, once
        urls = [row["headerbase"]["URL"] for row in allrows]
        self.assertEqual(urls.count(fx.url("/echo?n=same")), 1)
        uuids = [int(row["uuid"]) for row in allrows]
        self.assertEqual(uuids, sorted(uuids, reverse=True))
        self.assertEqual(self.history(id="1000"), ([], False))
        for row in allrows:
            self.assertEqual(row["md5uuid"], row["base"]["md5"])

        found, more = self.history(s="n=1")
        self.assertEqual(sorted(row["headerbase"]["URL"] for row in found),
                         sorted(fx.url("/echo?n=%s" % n) for n in ["1"] + [str(i) for i in range(10, 20)]))
        self.assertFalse(more)

        key = second["data"]["md5uuid"]
        md = call("/tool/ajaxMd", w=key)["data"]
        self.assertEqual((md["md5uuid"], md["headerbase"]["URL"], md["response"]),
                         (key, fx.url("/echo?n=same"), second["data"]["response"]))
        self.assertTrue(md["uuid"].isdigit())

        status, headers, body = get("/tool/ajaxhistory?callback=cb&s=n%3Dsame")
        self.assertTrue(body.startswith(b"cb({\"code\":1,\"msg\":\"ok\",\"data\":{\"data\":[{"), body[:80])
        self.assertEqual(headers["content-type"], "application/javascript;charset=utf-8")

        self.assertEqual(call("/tool/ajaxdelhistory", md5=key), {"code": -1, "msg": "参数错误", "data": None})
        bad = call("/tool/ajaxdelhistory", uuid="abc", md5=key)
        self.assertEqual((bad["code"], bad["data"]), (-2, None))
        self.assertNotEqual(call("/tool/ajaxMd", w=key)["data"], None)
        self.assertEqual(call("/tool/ajaxdelhistory", uuid=md["uuid"], md5=key), {"code": 1, "msg": "ok", "data": None})
        self.assertEqual(call("/tool/ajaxMd", w=key)["data"], None)
        self.assertEqual(self.history(s="n=same"), ([], False))
        self.assertEqual(call("/tool/ajaxdelhistory", uuid="99999", md5="x")["code"], 1)
        # A body field counts like a query field.
        status, _, body = request("POST", "/tool/ajaxMd", body="w=", headers={
            "Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(json.loads(body)["data"]["uuid"], "")


class HistorySearchTest(FixturesTest):

    def test_search_finds_the_address_as_the_page_shows_it(self):
        fx = self.fx
        shown = fx.url("/搜索/echo?q=中文")
        other = fx.url("/plain/echo")
        for url in (shown, other):
            self.assertEqual(submit(url=url)["code"], 1)
        cases = [  # search text, addresses found (as the page shows them)
            ("搜索", [shown]),
            ("q=中文", [shown]),
            ("%E6%90%9C%E7%B4%A2", [shown]),  # the address as sent
            ("/echo", [other, shown]),
            ("不在", []),
        ]
        deadline = time.time() + 10
        while time.time() < deadline and len(call("/tool/ajaxhistory")["data"]["data"] or []) < 2:
            time.sleep(0.05)
        for search, want in cases:
            with self.subTest(search=search):
                r = call("/tool/ajaxhistory", s=search)
                self.assertEqual(r["code"], 1, r)
                self.assertEqual([row["base"]["requrl"] for row in r["data"]["data"] or []], want)


if __name__ == "__main__":
    unittest.main()


TIMING_KEYS = ["dns_us", "connect_us", "tls_us", "send_us", "wait_us", "download_us", "redirect_us", "total_us",
               "redirects", "remote_ip", "remote_port", "http_version", "size_received", "size_header",
               "size_decoded"]


class TimingTest(ServerTest):
    """The live reply's "timing" object. The binary runs in a mount namespace
    of its own in which a certificate made here for 127.0.0.1 is the trusted
    bundle, so that a real TLS exchange succeeds (root only; otherwise the
    TLS case is skipped)."""

    @classmethod
    def setUpClass(cls):
        cls.fx = Fixtures()
        cls.trusted_tls = False
        if os.getuid() == 0 and shutil.which("unshare") and shutil.which("mount"):
            cert, key = os.path.join(cls.fx.dir, "ip.pem"), os.path.join(cls.fx.dir, "ip.key")
            subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                            "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                           check=True, capture_output=True)
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(cert, key)
            cls.ip_tls_port = free_port()
            cls.ip_tls = start_http(cls.ip_tls_port, ctx)
            wrapper = os.path.join(cls.fx.dir, "wickmere-trusting")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec unshare --mount -- sh -c 'mount --bind \"$0\" /etc/ssl/certs/ca-certificates.crt"
                        " && exec \"$1\"' %s %s\n" % (cert, os.path.abspath(BIN)))
            os.chmod(wrapper, 0o755)
            cls.binary = wrapper
            cls.trusted_tls = True
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.trusted_tls:
            cls.ip_tls.shutdown()
            cls.ip_tls.server_close()
        cls.fx.close()

    def timed(self, **fields):
        form = dict(DEFAULTS)
        form.update(fields)
        _, _, body = request("POST", "/tool/ajaxpost", body=urllib.parse.urlencode(form),
                             headers={"Content-Type": "application/x-www-form-urlencoded"})
        r = json.loads(body)
        self.assertEqual(r["code"], 1, r)
        self.assertEqual(list(r), ["code", "msg", "data", "timing"])
        self.assertEqual(list(r["timing"]), TIMING_KEYS)
        return r["data"], r["timing"]

    def test_phases_follow_a_slow_head_and_a_slow_body(self):
        fx = self.fx
        data, t = self.timed(url=fx.url("/phased?head=0.8&body=0.4"))
        ms = {k: v / 1000 for k, v in t.items() if k.endswith("_us")}
        self.assertTrue(750 <= ms["wait_us"] < 1400, t)      # waiting for the head
        self.assertTrue(350 <= ms["download_us"] < 900, t)   # the body came later
        self.assertEqual((t["tls_us"], t["redirect_us"], t["redirects"]), (0, 0, 0))
        phases = sum(ms[k] for k in ("dns_us", "connect_us", "tls_us", "send_us", "wait_us", "download_us"))
        self.assertTrue(phases <= ms["total_us"] < phases + 200, t)
        self.assertEqual((t["remote_ip"], t["remote_port"], t["http_version"]), ("127.0.0.1", fx.port, "HTTP/1.1"))
        self.assertEqual(t["size_received"], len(data["response"]))
        self.assertEqual(t["size_decoded"], len(data["response"]))
        self.assertTrue(t["size_header"] > 20, t)

    def test_sizes_as_received_and_as_decoded(self):
        _, t = self.timed(url=self.fx.url("/auto"))  # gzip on the wire, text after decoding
        self.assertEqual(t["size_decoded"], len(PLAIN))
        self.assertEqual(t["size_received"], len(gzip.compress(PLAIN)))
        _, t = self.timed(url=self.fx.url("/gbk"), code="gbk")
        self.assertEqual((t["size_received"], t["size_decoded"]), (len("中文内容 GBK".encode("gbk")),
                                                                   len("中文内容 GBK".encode("utf-8"))))

    def test_redirects_are_counted_and_timed(self):
        _, t = self.timed(url=self.fx.url("/hops?n=1"))  # /hops?n=1, /hops?n=0, /echo
        self.assertEqual(t["redirects"], 2)
        self.assertTrue(0 < t["redirect_us"] < t["total_us"], t)

    def test_tls_handshake_is_a_phase(self):
        if not self.trusted_tls:
            self.skipTest("needs root for a mount namespace with a trusted test certificate")
        _, t = self.timed(url="https://127.0.0.1:%d/echo" % self.ip_tls_port)
        self.assertTrue(t["tls_us"] > 0, t)
        self.assertEqual(t["remote_port"], self.ip_tls_port)

    def test_history_keeps_no_timing(self):
        data, _ = self.timed(url=self.fx.url("/echo"))
        deadline = time.time() + 5
        while time.time() < deadline:
            r = call("/tool/ajaxMd", w=data["md5uuid"])
            if r["data"]:
                break
            time.sleep(0.05)
        self.assertEqual(list(r["data"]), ["response", "reqheader", "resheader", "headerbase", "cookie", "method",
                                           "uuid", "md5uuid", "base"])
        self.assertNotIn("timing", json.dumps(call("/tool/ajaxhistory")))


class CollectionTest(ServerTest):
    """Collection and environment files in and out through their endpoints."""

    def post_file(self, path, data):
        body = data if isinstance(data, bytes) else json.dumps(data).encode()
        _, _, reply = request("POST", path, body=body, headers={"Content-Type": "application/json"})
        return json.loads(reply)

    def test_bad_files_are_refused_with_a_reason(self):
        nested = {"item": []}
        inner = nested["item"]
        for _ in range(40):
            inner.append({"name": "f", "item": []})
            inner = inner[0]["item"]
        cases = [
            ("/tool/ajaximportcollection", b"", -1, "参数错误"),
            ("/tool/ajaximportcollection", b"{not json", -2, "不是 JSON 文件"),
            ("/tool/ajaximportcollection", {"info": {}}, -2, "不是集合文件"),
            ("/tool/ajaximportcollection", nested, -2, "文件夹嵌套超过 32 层"),
            ("/tool/ajaximportcollection", {"item": [{"request": {"url": "http://h/"}}] * 10001}, -2, "超过 10000"),
            ("/tool/ajaximportenv", b"[1,2]", -2, "不是环境文件"),
            ("/tool/ajaximportenv", b"\xff\xfe", -2, "不是 JSON 文件"),
        ]
        for path, data, code, msg in cases:
            with self.subTest(path=path, data=str(data)[:40]):
                r = self.post_file(path, data)
                self.assertEqual(r["code"], code, r)
                self.assertIn(msg, r["msg"])
        self.assertEqual(call("/tool/ajaxhistory")["data"]["data"], None)  # nothing was saved
        self.assertEqual(call("/tool/ajaxexportenv", id="99")["code"], -1)
        self.assertEqual(call("/tool/ajaxexportenv")["code"], -1)

    def test_import_then_export(self):
        collection = {"info": {"name": "c"}, "item": [
            {"name": "dir", "item": [{"name": "a", "request": {
                "method": "PATCH", "url": {"protocol": "http", "host": ["h", "test"], "port": "81", "path": ["p", "q"],
                                           "query": [{"key": "x", "value": "1"}, {"key": "y", "value": "2", "disabled": True}]},
                "header": [{"key": "content-type", "value": "application/vnd.x+json"}],
                "body": {"mode": "raw", "raw": "{\"k\":1}"},
                "auth": {"type": "basic", "basic": [{"key": "username", "value": "u"}, {"key": "password", "value": "p"}]}}}]},
            {"name": "b", "request": {"method": "POST", "url": "http://h.test/f",
                                      "body": {"mode": "formdata", "formdata": [
                                          {"key": "t", "value": "v", "type": "text"},
                                          {"key": "f", "type": "file", "src": "/tmp/x.bin"}]}}},
            {"name": "c", "request": "http://h.test/plain"},
            {"name": "no request"},
        ]}
        r = self.post_file("/tool/ajaximportcollection", collection)
        self.assertEqual((r["code"], r["data"]["imported"], r["data"]["name"]), (1, 3, "c"), r)
        self.assertTrue(any("no request" in n for n in r["data"]["notes"]), r)
        self.assertTrue(any("需要重新上传" in n for n in r["data"]["notes"]), r)
        rows = call("/tool/ajaxhistory")["data"]["data"]
        self.assertEqual([row["base"]["requrl"] for row in rows],
                         ["http://h.test:81/p/q?x=1", "http://h.test/f", "http://h.test/plain"])
        a, b, c = (row["base"] for row in rows)
        self.assertEqual((a["method"], a["cy"], a["ct"], a["parms"]), ("patch", "2", "custom", "{\"k\":1}"))
        self.assertEqual(a["header"], "Content-Type:application/vnd.x+json\nAuthorization:Basic dTpw")
        self.assertEqual(a["md5"], request_key(a["requrl"], a["parms"], "", "", a["header"]))
        self.assertEqual((b["cy"], b["parms"]), ("3", "t=v&@f=/tmp/x.bin"))
        self.assertEqual((c["method"], c["cy"], c["parms"]), ("get", "1", ""))

        exported = call("/tool/ajaxexportcollection", s="h.test")
        items = exported["data"]["item"]
        self.assertEqual([i["request"]["url"] for i in items], [row["base"]["requrl"] for row in rows])
        first = items[0]["request"]
        self.assertEqual(first["body"], {"mode": "raw", "raw": "{\"k\":1}", "options": {"raw": {"language": "json"}}})
        self.assertIn({"key": "Content-Type", "value": "application/vnd.x+json"}, first["header"])
        self.assertEqual(items[1]["request"]["body"]["formdata"][1], {"key": "f", "type": "file", "src": "/tmp/x.bin"})
        self.assertNotIn("body", items[2]["request"])  # GET sends none
        self.assertEqual(call("/tool/ajaxexportcollection", s="nothing-like-this")["data"]["item"], [])

        env = {"name": "staging", "values": [{"key": "host", "value": "http://h"}, {"key": "n", "value": 3},
                                             {"key": "off", "value": "x", "enabled": False}]}
        r = self.post_file("/tool/ajaximportenv", env)
        self.assertEqual((r["code"], r["data"]["name"], r["data"]["count"]), (1, "staging", 2), r)
        out = call("/tool/ajaxexportenv", id=str(r["data"]["id"]))["data"]
        self.assertEqual(out, {"name": "staging", "values": [
            {"key": "host", "value": "http://h", "type": "default", "enabled": True},
            {"key": "n", "value": "3", "type": "default", "enabled": True}]})
