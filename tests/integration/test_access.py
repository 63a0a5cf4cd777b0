"""Who may reach what: cross-site browser requests and foreign Host names are
refused on this machine; from another machine (a network namespace joined by
a veth pair) only the shared folder, static files and shared-folder uploads
answer. Hostile request targets (CONNECT, path tricks, encoded CR/LF/NUL,
absolute form, "*") get the answer the table says, with clean headers."""

import json
import os
import re
import shutil
import subprocess
import unittest

from harness import ServerTest, get, multipart, raw_answer

NS = "wmtest-lan-%d" % os.getpid()
HOST_IP, NS_IP = "10.213.7.1", "10.213.7.2"
HEADER_LINE = re.compile(rb"^[!#$%&'*+.^_`|~0-9A-Za-z-]+: [\t\x20-\x7e\x80-\xff]*$")


class BrowserOriginTest(ServerTest):
    def test_refused(self):
        cases = [
            {"Sec-Fetch-Site": "cross-site"},
            {"Origin": "http://evil.example"},
            {"Origin": "null"},
            {"Sec-Fetch-Site": "same-site"},
            {"Origin": "http://localhost:8000", "Sec-Fetch-Site": "same-site"},
            {"Host": "evil.example:9090"},
            {"Host": "rebind.example"},
        ]
        for headers in cases:
            status, _, body = get("/tool/getversion", headers=headers)
            self.assertEqual(status, 403, headers)
            self.assertIn("禁止访问".encode(), body)

    def test_allowed(self):
        cases = [
            {},
            {"Host": "localhost:9090"},
            {"Host": "127.0.0.1:9090", "Sec-Fetch-Site": "same-origin"},
            {"Host": "[::1]:9090"},
            {"Host": "localhost:9090", "Origin": "http://localhost:9090"},
        ]
        for headers in cases:
            self.assertEqual(get("/tool/getversion", headers=headers)[0], 200, headers)
        # The shared folder and assets are open to any origin.
        self.assertEqual(get("/static/js/offcanvas.js", headers={"Sec-Fetch-Site": "cross-site"})[0], 200)


class HostileTargetTest(ServerTest):
    """A table of request lines as raw bytes: the status, the Location, and
    that no answer carries a header line a client would misread."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        with open(cls.server.path("s", "a b.txt"), "wb") as f:
            f.write(b"0123456789")
        os.makedirs(cls.server.path("s", "d i r"), exist_ok=True)

    def test_table(self):
        host = b"Host: localhost:9090\r\nConnection: close\r\n"
        cases = [
            # request line, extra header lines, status, Location (or None)
            (b"CONNECT /s HTTP/1.1", b"", 405, None),
            (b"CONNECT /static HTTP/1.1", b"", 405, None),
            (b"CONNECT /s/ HTTP/1.1", b"", 405, None),
            (b"CONNECT localhost:9090 HTTP/1.1", b"", 405, None),
            (b"GET /s//%0d%0aSet-Cookie:%20pwn=1;%20Path=/ HTTP/1.1", b"", 400, None),
            (b"GET /s/%0d%0aSet-Cookie:%20pwn=1/ HTTP/1.1", b"", 400, None),
            (b"GET /s/a%20b.txt%00.png HTTP/1.1", b"", 400, None),
            (b"GET /s/a%20b.txt%00/ HTTP/1.1", b"", 400, None),
            (b"GET /s/d%20i%20r%00 HTTP/1.1", b"", 400, None),
            (b"GET /s/x%09y HTTP/1.1", b"", 400, None),
            (b"GET /s/x%7f HTTP/1.1", b"", 400, None),
            (b"GET /s/%zz HTTP/1.1", b"", 400, None),
            (b"GET * HTTP/1.1", b"", 400, None),
            (b"OPTIONS * HTTP/1.1", b"", 200, None),
            (b"GET /s HTTP/1.1", b"", 301, "/s/"),
            (b"GET /s/../tool/getversion HTTP/1.1", b"", 301, "/tool/getversion"),
            (b"GET /s/..%2f..%2fetc%2fpasswd HTTP/1.1", b"", 301, "/etc/passwd"),
            (b"GET //s/ HTTP/1.1", b"", 301, "/s/"),
            (b"GET /s/d%20i%20r/. HTTP/1.1", b"", 301, "/s/d%20i%20r"),
            (b"GET /%5cevil.example/. HTTP/1.1", b"", 301, "/%5Cevil.example"),
            (b"GET /s/./x?a=%0d%0a HTTP/1.1", b"", 301, "/s/x?a=%0d%0a"),
            (b"GET /s/d%20i%20r HTTP/1.1", b"", 301, "d%20i%20r/"),
            (b"GET /s/a%20b.txt/ HTTP/1.1", b"", 301, "../a%20b.txt"),
            (b"GET /s/a%20b.txt HTTP/1.1", b"", 200, None),
            (b"GET http://localhost:9090/s/a%20b.txt HTTP/1.1", b"", 200, None),
            (b"GET http://localhost:9090/tool/getversion HTTP/1.1", b"", 200, None),
            (b"GET http://evil.example/tool/getversion HTTP/1.1", b"", 403, None),
            (b"GET ftp://localhost/s/ HTTP/1.1", b"", 400, None),
            (b"GET /s/a%20b.txt HTTP/1.1", b"Range: bytes=99999999999999999999-\r\n", 416, None),
            (b"GET /s/a%20b.txt HTTP/1.1", b"Range: bytes=-99999999999999999999\r\n", 206, None),
            (b"GET /s/a%20b.txt HTTP/1.1", b"Range: bytes=2-1\r\n", 416, None),
            (b"GET /s/a%20b.txt HTTP/1.1", b"Range: bytes=0-1,3-4\r\n", 200, None),
        ]
        for line, extra, status, location in cases:
            with self.subTest(request=line + b" " + extra.strip()):
                got, fields, _, lines = raw_answer(line + b"\r\n" + host + extra + b"\r\n")
                self.assertEqual(got, status)
                if location is not None:
                    self.assertEqual(fields.get("location"), location)
                self.assertNotIn("set-cookie", fields)
                for header_line in lines[1:]:
                    self.assertRegex(header_line, HEADER_LINE)

    def test_connect_closes_the_connection(self):
        got, fields, _, _ = raw_answer(b"CONNECT /s HTTP/1.1\r\nHost: localhost:9090\r\n\r\n"
                                        b"GET /tool/getversion HTTP/1.1\r\nHost: localhost:9090\r\n\r\n")
        self.assertEqual(got, 405)
        self.assertEqual(fields.get("connection"), "close")


def run(*cmd, check=True):
    return subprocess.run(cmd, capture_output=True, text=True, check=check)


def namespaces_available():
    if os.geteuid() != 0 or not shutil.which("ip"):
        return False
    probe = subprocess.run(["ip", "netns", "add", NS + "-probe"], capture_output=True)
    if probe.returncode != 0:
        return False
    subprocess.run(["ip", "netns", "del", NS + "-probe"], capture_output=True)
    return True


class LanClientTest(ServerTest):
    @classmethod
    def setUpClass(cls):
        if not namespaces_available():
            raise unittest.SkipTest("network namespaces are not available here (needs root and iproute2)")
        subprocess.run(["ip", "netns", "del", NS], capture_output=True)
        subprocess.run(["ip", "link", "del", "wmveth0"], capture_output=True)
        run("ip", "netns", "add", NS)
        run("ip", "link", "add", "wmveth0", "type", "veth", "peer", "name", "wmveth1")
        run("ip", "link", "set", "wmveth1", "netns", NS)
        run("ip", "addr", "add", HOST_IP + "/24", "dev", "wmveth0")
        run("ip", "link", "set", "wmveth0", "up")
        run("ip", "netns", "exec", NS, "ip", "addr", "add", NS_IP + "/24", "dev", "wmveth1")
        run("ip", "netns", "exec", NS, "ip", "link", "set", "wmveth1", "up")
        run("ip", "netns", "exec", NS, "ip", "link", "set", "lo", "up")
        super().setUpClass()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        subprocess.run(["ip", "netns", "del", NS], capture_output=True)
        subprocess.run(["ip", "link", "del", "wmveth0"], capture_output=True)

    def lan_request(self, method, path, headers=None, body=b""):
        """One request from the other namespace; returns (status, body text)."""
        out = run("ip", "netns", "exec", NS, "/usr/bin/python3", "-c",
                  "import http.client,json,sys\n"
                  "c=http.client.HTTPConnection(sys.argv[1],9090,timeout=10)\n"
                  "c.request(sys.argv[2],sys.argv[3],body=bytes.fromhex(sys.argv[5]),headers=json.loads(sys.argv[4]))\n"
                  "r=c.getresponse();b=r.read()\n"
                  "sys.stdout.write(str(r.status)+'\\n'+b.decode('utf-8','replace'))",
                  HOST_IP, method, path, json.dumps(headers or {}), body.hex())
        status, _, text = out.stdout.partition("\n")
        return int(status), text

    def lan_get(self, path):
        return self.lan_request("GET", path)

    def lan_raw(self, data):
        """Raw bytes from the other namespace; returns the status of the answer (0 when none)."""
        out = run("ip", "netns", "exec", NS, "/usr/bin/python3", "-c",
                  "import socket,sys\n"
                  "s=socket.create_connection((sys.argv[1],9090),timeout=5)\n"
                  "s.sendall(bytes.fromhex(sys.argv[2]));d=b''\n"
                  "try:\n"
                  "  while True:\n"
                  "    c=s.recv(65536)\n"
                  "    if not c: break\n"
                  "    d+=c\n"
                  "except OSError: pass\n"
                  "sys.stdout.write(d.split(b'\\r\\n')[0].decode('latin-1'))",
                  HOST_IP, data.hex())
        parts = out.stdout.split()
        return int(parts[1]) if len(parts) > 1 and parts[0].startswith("HTTP/") else 0

    def test_lan_reaches_only_shared_things(self):
        with open(self.server.path("s", "lan.txt"), "w") as f:
            f.write("for the phone")
        self.assertEqual(self.lan_get("/s/lan.txt"), (200, "for the phone"))
        self.assertEqual(self.lan_get("/s/")[0], 200)
        self.assertEqual(self.lan_get("/static/js/offcanvas.js")[0], 200)
        status, body = self.lan_get("/tool/ajaxlocalip")
        self.assertEqual(status, 200)
        self.assertIn(HOST_IP, json.loads(body)["data"]["ips"])
        for path in ("/", "/tool/getversion", "/tool/upload", "/tool/post", "/s/../tool/getversion",
                     "/s/..%2ftool%2fgetversion", "/static/%2e%2e/tool/post", "//tool/post", "/tool/supload/"):
            status, body = self.lan_get(path)
            self.assertEqual(status, 403, path)
            self.assertIn("禁止访问", body)

    def test_lan_connect_and_absolute_form_reach_nothing_more(self):
        for target in (b"/s", b"/static", b"/s/", b"/tool/getversion", HOST_IP.encode() + b":9090"):
            self.assertEqual(self.lan_raw(b"CONNECT " + target + b" HTTP/1.1\r\nHost: x\r\n\r\n"), 405, target)
        self.assertEqual(self.lan_raw(b"GET http://localhost:9090/tool/getversion HTTP/1.1\r\n"
                                      b"Host: localhost:9090\r\nConnection: close\r\n\r\n"), 403)

    def test_lan_uploads_unless_a_browser_says_another_site(self):
        body, ctype = multipart({}, {"file": ("from-lan.txt", b"lan upload")})
        status, text = self.lan_request("POST", "/tool/supload", {"Content-Type": ctype}, body)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(text)["data"]["path"], "./s/from-lan.txt")
        own = "http://%s:9090" % HOST_IP
        refused = [
            {"Origin": "http://evil.example"},
            {"Origin": "null"},
            {"Sec-Fetch-Site": "cross-site"},
            {"Sec-Fetch-Site": "same-site"},
            {"Origin": "http://rebind.example:9090", "Host": "rebind.example:9090", "Sec-Fetch-Site": "same-origin"},
        ]
        for i, extra in enumerate(refused):
            body, ctype = multipart({}, {"file": ("refused%d.txt" % i, b"x")})
            status, text = self.lan_request("POST", "/tool/supload", dict(extra, **{"Content-Type": ctype}), body)
            self.assertEqual(status, 403, extra)
            self.assertFalse(os.path.exists(self.server.path("s", "refused%d.txt" % i)), extra)
        body, ctype = multipart({}, {"file": ("own-page.txt", b"x")})
        status, _ = self.lan_request("POST", "/tool/supload",
                                     {"Content-Type": ctype, "Origin": own, "Sec-Fetch-Site": "same-origin"}, body)
        self.assertEqual(status, 200)


if __name__ == "__main__":
    unittest.main()
