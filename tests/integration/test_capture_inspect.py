"""The capture proxy beyond the Hp messages, against the real binary and local
targets: tunnel records and exchange facts for pages that ask for them
(/tool/ajaxproxy?side=1), and HTTPS inspection: off by default, switched on
from /tool/proxyinspect, a local authority in the working folder, decrypted
exchanges captured as https, upstream certificates verified in full, and
hostile TLS input handled. The upstream test server's certificate is made
trusted for the binary through SSL_CERT_FILE."""

import base64
import http.client
import json
import os
import shutil
import socket
import ssl
import stat
import subprocess
import tempfile
import threading
import time
import urllib.parse

import ws_client
from harness import PORT, ServerTest, port_open, raw_exchange, request
from test_capture import (ORIGIN, PROXY, EchoServer, Echo, Page, Target, TargetServer, closed_port,
                          listed, through_proxy)

PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==")


class ImageTarget(Target):
    def handle_one(self):
        if self.path.startswith("/pixel.png"):
            return self._send(200, PNG, [("Content-Type", "image/png")])
        return Target.handle_one(self)

    do_GET = do_POST = handle_one


class SidePage(Page):
    """A capture page that asks for the side records too."""

    def __init__(self):
        self.ws = ws_client.WsClient("/tool/ajaxproxy?side=1", origin=ORIGIN)
        assert self.ws.status == 101, self.ws.status
        self.greetings = []

    def side(self, kind, match=lambda m: True, limit=200):
        """The next side message of `kind` ("Facts" or "Tunnel") that `match` accepts."""
        for _ in range(limit):
            msg = self.next_message()
            if kind in msg and "State" not in msg and match(msg[kind]):
                return msg[kind]
        raise AssertionError("no %s message" % kind)


def make_cert(folder, name):
    cert, key = os.path.join(folder, name + ".crt"), os.path.join(folder, name + ".key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


def tls_target(cert, key):
    server = TargetServer(("127.0.0.1", 0), ImageTarget)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def switch(on):
    status, _, body = request("POST", "/tool/proxyinspect", body=b"on=" + (b"1" if on else b"0"),
                           headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert status == 200, status
    return json.loads(body)


class CaptureSideTest(ServerTest):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="wickmere-inspect-")
        cls.trusted_cert, cls.trusted_key = make_cert(cls.dir, "trusted")
        cls.self_cert, cls.self_key = make_cert(cls.dir, "self")
        cls.saved_env = os.environ.get("SSL_CERT_FILE")
        os.environ["SSL_CERT_FILE"] = cls.trusted_cert  # what the binary trusts upstream
        cls.target = TargetServer(("127.0.0.1", 0), ImageTarget)
        threading.Thread(target=cls.target.serve_forever, daemon=True).start()
        cls.tport = cls.target.server_address[1]
        cls.echo = EchoServer(("127.0.0.1", 0), Echo)
        threading.Thread(target=cls.echo.serve_forever, daemon=True).start()
        cls.good = tls_target(cls.trusted_cert, cls.trusted_key)
        cls.bad = tls_target(cls.self_cert, cls.self_key)
        super().setUpClass()
        deadline = time.time() + 10
        while not port_open(PROXY) and time.time() < deadline:
            time.sleep(0.05)
        # As the process started: before any test switched anything.
        cls.initial_state = json.loads(request("GET", "/tool/proxyinspect")[2])["data"]
        cls.initial_ca = os.path.exists(cls.server.path("ca"))

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.saved_env is None:
            os.environ.pop("SSL_CERT_FILE", None)
        else:
            os.environ["SSL_CERT_FILE"] = cls.saved_env
        for s in (cls.target, cls.echo, cls.good, cls.bad):
            s.shutdown()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def tearDown(self):
        switch(False)

    def open_page(self):
        return listed(SidePage(), lambda path: "http://127.0.0.1:%d%s" % (self.tport, path))

    def https_via_proxy(self, port, path, cafile):
        ctx = ssl.create_default_context(cafile=cafile)
        conn = http.client.HTTPSConnection("127.0.0.1", PROXY, timeout=15, context=ctx)
        conn.set_tunnel("127.0.0.1", port)
        try:
            conn.request("GET", path)
            res = conn.getresponse()
            return res.status, res.read()
        finally:
            conn.close()

    def test_tunnels_are_listed_with_bytes_each_way_and_how_they_ended(self):
        page = self.open_page()
        plain = Page()  # a page of the specified kind sees no tunnel at all
        try:
            eport = self.echo.server_address[1]
            with socket.create_connection(("127.0.0.1", PROXY), timeout=10) as s:
                s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n" % eport)
                head = b""
                while b"\r\n\r\n" not in head:
                    head += s.recv(1)
                self.assertTrue(head.startswith(b"HTTP/1.1 200"), head)
                opened = page.side("Tunnel")
                self.assertEqual((opened["Host"], opened["Port"], opened["Open"]), ("127.0.0.1", str(eport), True))
                payload = os.urandom(200000)
                threading.Thread(target=s.sendall, args=(payload,), daemon=True).start()
                got = b""
                while len(got) < len(payload):
                    got += s.recv(65536)
                self.assertEqual(got, payload)
                s.shutdown(socket.SHUT_WR)
                self.assertEqual(s.recv(10), b"")
            closed = page.side("Tunnel", lambda t: t["Id"] == opened["Id"] and not t["Open"])
            self.assertEqual((closed["Up"], closed["Down"], closed["End"]), (200000, 200000, "client"))
            self.assertGreater(closed["Ms"], 0)
            answer = raw_exchange(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n" % closed_port(), port=PROXY)
            self.assertTrue(answer.startswith(b"HTTP/1.1 503"), answer)
            failed = page.side("Tunnel")
            self.assertFalse(failed["Open"])
            self.assertIn("connection refused", failed["End"].lower())
            self.assertEqual(failed["Id"], opened["Id"] + 1)
            # The plain page's next message is the Hp of the next exchange.
            through_proxy("GET", "http://127.0.0.1:%d/after-tunnels" % self.tport)
            while True:
                msg = plain.next_message()
                if "Process" in msg:
                    continue
                if msg.get("Path", "").startswith("/sync-"):
                    continue
                break
            self.assertEqual((msg.get("Path"), msg.get("State")), ("/after-tunnels", 1))
        finally:
            page.close()
            plain.close()

    def test_exchange_facts_sizes_type_timings_binary_and_failures(self):
        page = self.open_page()
        try:
            body = b"a=1&b=" + b"x" * 5000
            status, _, _ = through_proxy("POST", "http://127.0.0.1:%d/echo" % self.tport, body=body,
                                         headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(status, 200)
            res = page.until("/echo", 2)[-1]
            facts = page.side("Facts", lambda f: f["Uuid"] == res["Uuid"])
            echoed = json.loads(res["Body"])
            self.assertEqual(facts["ReqBytes"], len(body))
            self.assertEqual(echoed["body_len"], len(body))
            self.assertEqual(facts["ResBytes"], len(res["Body"].encode()))
            self.assertEqual((facts["Type"], facts["Error"], facts["Binary"], facts["Base64"]),
                             ("application/json", "", False, ""))
            self.assertTrue(0 <= facts["Ttfb"] <= facts["Total"] < 30000, facts)
            self.assertLess(abs(facts["Start"] / 1000 - time.time()), 60)

            status, _, got = through_proxy("GET", "http://127.0.0.1:%d/pixel.png" % self.tport)
            self.assertEqual((status, got), (200, PNG))
            res = page.until("/pixel.png", 2)[-1]
            facts = page.side("Facts", lambda f: f["Uuid"] == res["Uuid"])
            self.assertEqual((facts["Binary"], facts["Type"], facts["ResBytes"]), (True, "image/png", len(PNG)))
            self.assertEqual(base64.b64decode(facts["Base64"]), PNG)

            status, _, _ = through_proxy("GET", "http://127.0.0.1:%d/refused" % closed_port())
            self.assertEqual(status, 502)
            req = page.until("/refused", 1)[-1]
            facts = page.side("Facts", lambda f: f["Uuid"] == req["Uuid"])
            self.assertIn("connection refused", facts["Error"].lower())
            self.assertEqual(facts["Ttfb"], -1)
        finally:
            page.close()

    def test_inspection_is_off_by_default_and_off_behaves_as_before(self):
        self.assertEqual(self.initial_state, {"on": False})
        self.assertFalse(self.initial_ca)
        # A CONNECT is a raw tunnel: the client sees the server's own certificate.
        status, got = self.https_via_proxy(self.good.server_address[1], "/raw", self.trusted_cert)
        self.assertEqual(status, 200)
        # An absolute https:// target is refused as before.
        answer = raw_exchange(b"GET https://127.0.0.1:%d/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                              % self.good.server_address[1], port=PROXY)
        self.assertTrue(answer.startswith(b"HTTP/1.1 502"), answer)

    def test_inspection_decrypts_verifies_upstream_and_survives_bad_tls(self):
        self.assertEqual(switch(True)["data"], {"on": True})
        folder = self.server.path("ca")
        key = os.path.join(folder, "wickmere-ca.key")
        self.assertEqual(stat.S_IMODE(os.stat(folder).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(key).st_mode), 0o600)
        status, _, pem = request("GET", "/tool/proxyca")
        self.assertEqual(status, 200)
        with open(os.path.join(folder, "wickmere-ca.crt"), "rb") as f:
            self.assertEqual(pem, f.read())
        cafile = os.path.join(self.dir, "local-ca.pem")
        with open(cafile, "wb") as f:
            f.write(pem)
        page = self.open_page()
        try:
            gport = self.good.server_address[1]
            status, got = self.https_via_proxy(gport, "/secret?k=v", cafile)
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(got)["target"], "/secret?k=v")
            req = page.until("/secret", 1)[-1]
            res = page.until("/secret", 2)[-1]
            self.assertEqual((req["Protocol"], req["Url"], req["Method"]), ("https", "127.0.0.1:%d" % gport, "GET"))
            self.assertTrue(req["Header"].startswith("GET /secret?k=v HTTP/1.1\r\n"), req["Header"])
            self.assertEqual(json.loads(res["Body"])["target"], "/secret?k=v")

            # A server whose certificate is not trusted: 502, and the reason.
            status, _ = self.https_via_proxy(self.bad.server_address[1], "/untrusted", cafile)
            self.assertEqual(status, 502)
            req = page.until("/untrusted", 1)[-1]
            facts = page.side("Facts", lambda f: f["Uuid"] == req["Uuid"])
            self.assertIn("self-signed", facts["Error"])

            # An absolute https:// target goes over verified TLS too.
            answer = raw_exchange(b"GET https://127.0.0.1:%d/absolute HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                                  b"Connection: close\r\n\r\n" % (gport, gport), port=PROXY, read_timeout=10)
            self.assertTrue(answer.startswith(b"HTTP/1.1 200"), answer[:200])
            self.assertIn(b'"target": "/absolute"', answer)

            # Garbage instead of a ClientHello, and a client that never sends
            # one, end as failed tunnels; the proxy goes on serving.
            for junk in (os.urandom(3000), b"\x16\x03\x01\xff\xff" + b"\x00" * 100, b"GET / HTTP/1.1\r\n\r\n"):
                with socket.create_connection(("127.0.0.1", PROXY), timeout=15) as s:
                    s.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nHost: x\r\n\r\n" % gport + junk)
                    s.settimeout(15)
                    try:
                        while s.recv(65536):
                            pass
                    except (ConnectionResetError, socket.timeout):
                        pass
                failed = page.side("Tunnel")
                self.assertIn("TLS", failed["End"])
            answer = raw_exchange(b"CONNECT bad,host:443 HTTP/1.1\r\nHost: x\r\n\r\n", port=PROXY)
            self.assertTrue(answer.startswith(b"HTTP/1.1 400") or answer.startswith(b"HTTP/1.1 503"), answer)
            status, got = self.https_via_proxy(gport, "/still-serving", cafile)
            self.assertEqual(status, 200)

            # Switched off: a raw tunnel again.
            switch(False)
            status, _ = self.https_via_proxy(gport, "/raw-again", self.trusted_cert)
            self.assertEqual(status, 200)
        finally:
            page.close()

    def test_inspection_switch_refuses_bad_values(self):
        status, _, body = request("POST", "/tool/proxyinspect", body=b"on=yes",
                               headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(json.loads(body)["code"], -1)
        self.assertEqual(json.loads(request("GET", "/tool/proxyinspect")[2])["data"], {"on": False})


if __name__ == "__main__":
    import unittest
    unittest.main()
