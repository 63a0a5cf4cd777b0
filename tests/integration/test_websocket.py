"""The WebSocket layer under load and under hostile frames, against the real
binary: bursts of messages to every endpoint lose none and keep their order,
any frame sequence ends with an answer or a close (and the process lives on),
waiting messages are bounded in bytes, and finished sessions give their
sockets back."""

import http.server
import json
import os
import random
import socket
import struct
import threading
import time
import unittest

from harness import ServerTest
from ws_client import Closed, WsClient, frame

ORIGIN = "http://127.0.0.1:9090"
EMPTY_URL = {"Type": "", "Msg": "url或者参数为空，请检查"}
MAX_MESSAGE = 4 << 20


class Target:
    """A threaded HTTP target on 127.0.0.1: /slow?ms= waits, /ok answers 200,
    anything else 404."""

    def __init__(self):
        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                if self.path.startswith("/slow"):
                    time.sleep(int(self.path.split("ms=")[1]) / 1000)
                body = b"ok" if self.path == "/ok" or self.path.startswith("/slow") else b"gone"
                self.send_response(200 if body == b"ok" else 404)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        class Server(http.server.ThreadingHTTPServer):
            request_queue_size = 256
            daemon_threads = True

        self.httpd = Server(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.httpd.server_address[1], path)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def text_frame(obj):
    return frame(0x1, json.dumps(obj).encode())


def close_code(payload):
    return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else None


def next_event(ws):
    """The next message or control frame the server sends: ("text", obj),
    ("pong", payload), ("close", code) or ("end", None)."""
    parts = []
    while True:
        try:
            fin, opcode, payload = ws.recv_frame()
        except (Closed, ConnectionError):
            return "end", None
        if opcode == 0x8:
            try:  # answer as clients do, so that a close from the server completes
                ws.send_raw(frame(0x8, payload[:2]))
            except OSError:
                pass
            return "close", close_code(payload)
        if opcode == 0xA:
            return "pong", payload
        if opcode == 0x9:
            try:
                ws.send_raw(frame(0xA, payload))
            except OSError:
                pass
            continue
        parts.append(payload)
        if fin:
            return "text", json.loads(b"".join(parts))


def next_event_past_greeting(ws):
    """next_event(), passing over the capture page's process greeting, which
    may come before or after the answers to control frames."""
    while True:
        event = next_event(ws)
        if not (event[0] == "text" and isinstance(event[1], dict) and "Process" in event[1]):
            return event


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class WebSocketTest(ServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = Target()
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(64)
        cls.listener = listener
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        cls.open_port = listener.getsockname()[1]
        cls.closed_port = closed.getsockname()[1]
        closed.close()
        threading.Thread(target=cls._accept_forever, daemon=True).start()

    @classmethod
    def _accept_forever(cls):
        while True:
            try:
                conn, _ = cls.listener.accept()
            except OSError:
                return
            conn.close()

    @classmethod
    def tearDownClass(cls):
        cls.listener.close()
        cls.target.close()
        super().tearDownClass()

    def assertAlive(self):
        self.assertIsNone(self.server.proc.poll(), self.server.lines[-20:])

    def in_threads(self, fn, count):
        """Runs fn(i) in `count` threads; re-raises the first failure."""
        errors = []

        def run(i):
            try:
                fn(i)
            except BaseException as e:  # noqa: B902 - handed to the test thread
                errors.append(e)

        threads = [threading.Thread(target=run, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise errors[0]

    # Bursts: every message handled once and in order.

    def test_inter_bursts_lose_nothing(self):
        ok, missing = self.target.url("/ok"), self.target.url("/missing")

        def connection(i):
            ws = WsClient("/tool/inter", timeout=60)
            try:
                for r in range(60):
                    burst = [{"url": ok, "C": 3, "N": 10, "newenv": "-1"}, {"url": ""},
                             {"url": missing, "C": 1, "N": 2, "newenv": "-1"}]
                    ws.send_raw(b"".join(text_frame(m) for m in burst))
                    got = []
                    while len(got) < 3:
                        kind, m = next_event(ws)
                        self.assertEqual(kind, "text", "connection %d round %d after %r: %r" % (i, r, got, m))
                        if m["Type"] != "rate":
                            got.append(m)
                    where = "connection %d round %d" % (i, r)
                    self.assertEqual(got[0]["Type"], "S", where)
                    self.assertIn("-c 3 -n 10", got[0]["Msg"], where)
                    self.assertEqual(got[1], EMPTY_URL, where)
                    self.assertEqual(got[2]["Type"], "S", where)
                    self.assertIn("-c 1 -n 2", got[2]["Msg"], where)
            finally:
                ws.close()

        self.in_threads(connection, 4)
        self.assertAlive()

    def test_wsport_bursts_lose_nothing(self):
        def connection(i):
            ws = WsClient("/tool/wsport", timeout=30)
            try:
                for r in range(100):
                    labels = ["m%d_%d_%d" % (i, r, k) for k in range(4)]
                    ws.send_raw(b"".join(text_frame(
                        {"port": "%d,%d,%s" % (self.open_port, self.closed_port, label), "ip": "127.0.0.1",
                         "ntime": "2", "nthread": "3"}) for label in labels))
                    results = []
                    while len(results) < 3 * len(labels):
                        kind, m = next_event(ws)
                        self.assertEqual(kind, "text", "connection %d round %d after %r" % (i, r, results))
                        results.append((m["Port"], m["Status"]))
                    expected = sorted([(str(self.open_port), "1"), (str(self.closed_port), "2")] * len(labels) +
                                      [(label, "2") for label in labels])
                    self.assertEqual(sorted(results), expected, "connection %d round %d" % (i, r))
            finally:
                ws.close()

        self.in_threads(connection, 3)
        self.assertAlive()

    def test_ajaxproxy_bursts_keep_the_session(self):
        def connection(i):
            ws = WsClient("/tool/ajaxproxy", origin=ORIGIN, timeout=30)
            try:
                for r in range(150):
                    token = b"r%d_%d" % (i, r)
                    burst = [frame(0x1, b'{"n":%d}' % k) for k in range(10)] + [frame(0x9, token)]
                    ws.send_raw(b"".join(burst))
                    while True:
                        kind, payload = next_event(ws)
                        self.assertIn(kind, ("text", "pong"), "connection %d round %d" % (i, r))
                        if kind == "pong":
                            self.assertEqual(payload, token)
                            break
            finally:
                ws.close()

        self.in_threads(connection, 3)
        self.assertAlive()

    # Frames: every sequence ends with an answer or a close.

    def test_frame_table(self):
        valid = json.dumps({"url": ""}).encode()
        split_char = json.dumps({"ck": "中", "url": ""}, ensure_ascii=False).encode()
        cut = split_char.index("中".encode()) + 2
        reply = ("text", EMPTY_URL)
        big = json.dumps({"url": "", "parms": ""}).encode()
        exactly_max = big[:-2] + b"x" * (MAX_MESSAGE - len(big)) + big[-2:]
        cases = [
            # (name, bytes, events expected, whether the session goes on afterwards)
            ("ping", frame(0x9, b"hi"), [("pong", b"hi")], True),
            ("ping of 125 bytes", frame(0x9, b"p" * 125), [("pong", b"p" * 125)], True),
            ("unsolicited pong", frame(0xA, b"x"), [], True),
            ("empty ping", frame(0x9, b""), [("pong", b"")], True),
            ("fragments", frame(0x1, valid[:5], fin=False) + frame(0x0, valid[5:]), [reply], True),
            ("empty first fragment", frame(0x1, b"", fin=False) + frame(0x0, valid), [reply], True),
            ("ping between fragments", frame(0x1, valid[:3], fin=False) + frame(0x9, b"in") + frame(0x0, valid[3:]),
             [("pong", b"in"), reply], True),
            ("character split across fragments",
             frame(0x1, split_char[:cut], fin=False) + frame(0x0, split_char[cut:]), [reply], True),
            ("binary message", frame(0x2, valid), [reply], True),
            ("message of the largest size", frame(0x1, exactly_max), [reply], True),
            ("close 1000", frame(0x8, struct.pack("!H", 1000)), [("close", 1000)], False),
            ("close with reason", frame(0x8, struct.pack("!H", 1001) + b"bye"), [("close", 1001)], False),
            ("empty close", frame(0x8, b""), [("close", 1000)], False),
            ("close of one byte", frame(0x8, b"\x03"), [("close", 1002)], False),
            ("close 999", frame(0x8, struct.pack("!H", 999)), [("close", 1002)], False),
            ("close 1005", frame(0x8, struct.pack("!H", 1005)), [("close", 1002)], False),
            ("close 4999", frame(0x8, struct.pack("!H", 4999)), [("close", 4999)], False),
            ("close reason not UTF-8", frame(0x8, struct.pack("!H", 1000) + b"\xff"), [("close", 1002)], False),
            ("ping of 126 bytes", frame(0x9, b"p" * 126), [("close", 1002)], False),
            ("fragmented ping", frame(0x9, b"p", fin=False), [("close", 1002)], False),
            ("unmasked text", frame(0x1, valid, masked=False), [("close", 1002)], False),
            ("continuation first", frame(0x0, valid), [("close", 1002)], False),
            ("text inside fragments", frame(0x1, b"{", fin=False) + frame(0x1, valid), [("close", 1002)], False),
            ("invalid UTF-8", frame(0x1, b'{"url":"\xff"}'), [("close", 1007)], False),
            ("invalid UTF-8 across fragments",
             frame(0x1, split_char[:cut], fin=False) + frame(0x0, b"A" + split_char[cut + 1:]), [("close", 1007)],
             False),
            ("length with the top bit", frame(0x1, b"", length=1 << 63), [("close", 1009)], False),
            ("length not minimal", b"\x81\xfe\x00\x05" + frame(0x1, b"hello")[2:], [("close", 1002)], False),
            ("message too large", frame(0x1, b"", length=MAX_MESSAGE + 1) + b"\0" * 1000, [("close", 1009)], False),
            ("fragments too large", b"".join(frame(0x1 if k == 0 else 0x0, b"x" * (1 << 20), fin=False)
                                             for k in range(5)), [("close", 1009)], False),
            ("not JSON", frame(0x1, b"not json"), [("close", 1000)], False),
            ("empty message", frame(0x1, b""), [("close", 1000)], False),
        ]
        cases += [("reserved opcode %x" % op, frame(op, b"x"), [("close", 1002)], False)
                  for op in (3, 4, 5, 6, 7, 0xB, 0xC, 0xD, 0xE, 0xF)]
        cases += [("reserved bits %d" % rsv, frame(0x1, valid, rsv=rsv), [("close", 1002)], False)
                  for rsv in (1, 2, 4)]
        for name, data, expected, goes_on in cases:
            with self.subTest(case=name):
                ws = WsClient("/tool/inter", timeout=15)
                try:
                    ws.send_raw(data)
                    got = [next_event(ws) for _ in expected]
                    self.assertEqual(got, expected)
                    if goes_on:
                        ws.send_raw(frame(0x1, valid))
                        self.assertEqual(next_event(ws), reply)
                    else:
                        self.assertEqual(next_event(ws)[0], "end")
                finally:
                    ws.close()
                self.assertAlive()

    def test_random_frame_bursts_end_with_a_close(self):
        """Seeded bursts of valid and malformed frames; after the client's
        FIN the server must end the connection, and it must live on."""
        rng = random.Random(12)
        valid = json.dumps({"url": ""}).encode()
        pieces = [
            lambda: frame(0x1, valid), lambda: frame(0x9, b"p"), lambda: frame(0xA, b""),
            lambda: frame(0x8, struct.pack("!H", 1000)), lambda: frame(0x1, valid, masked=False),
            lambda: frame(rng.choice([3, 7, 0xB, 0xF]), b"r"), lambda: frame(0x1, valid, rsv=rng.randint(1, 7)),
            lambda: frame(0x1, b"\xc3\x28"), lambda: frame(0x1, valid[:4], fin=False), lambda: frame(0x0, valid[4:]),
            lambda: frame(0x1, b"x" * rng.randint(0, 300)), lambda: bytes(rng.randrange(256) for _ in range(6)),
        ]
        for paths in range(300):
            path, origin = rng.choice([("/tool/inter", None), ("/tool/wsport", None), ("/tool/ajaxproxy", ORIGIN)])
            ws = WsClient(path, origin=origin, timeout=10)
            burst = b"".join(rng.choice(pieces)() for _ in range(rng.randint(1, 12)))
            events = []
            try:
                ws.send_raw(burst)
                ws.sock.shutdown(socket.SHUT_WR)
                while events[-1:] != [("end", None)]:
                    events.append(next_event(ws))
            except socket.timeout:
                self.fail("%s: no end after %r, burst %s" % (path, events, burst.hex()))
            finally:
                ws.close()
        self.assertAlive()
        ws = WsClient("/tool/inter")
        ws.send_raw(frame(0x1, valid))
        self.assertEqual(next_event(ws), ("text", EMPTY_URL))
        ws.close()

    # Resources.

    def test_waiting_messages_are_bounded_in_bytes(self):
        ws = WsClient("/tool/inter", timeout=60)
        ws.send_json({"url": self.target.url("/slow?ms=5000"), "C": 1, "N": 1, "newenv": "-1"})
        time.sleep(0.5)
        before = self.server.rss_kib()
        filler = json.dumps({"url": "", "parms": "x" * (MAX_MESSAGE - 100)}).encode()
        count = 24

        def send_all():
            for _ in range(count):
                ws.send_raw(frame(0x1, filler))

        sender = threading.Thread(target=send_all, daemon=True)
        sender.start()
        time.sleep(3)  # the test is still running; the server holds what it has read
        grown_mib = (self.server.rss_kib() - before) / 1024
        kind, m = next_event(ws)
        while kind == "text" and m["Type"] == "rate":
            kind, m = next_event(ws)
        self.assertEqual(m["Type"], "S")
        replies = [next_event(ws) for _ in range(count)]
        sender.join()
        ws.close()
        self.assertEqual(replies, [("text", EMPTY_URL)] * count)
        # Waiting messages are held up to 8 MiB, one more is being read and
        # one handled: far below the 96 MiB sent.
        self.assertLess(grown_mib, 40)

    def test_sessions_give_their_descriptors_back(self):
        def session(k):
            kind = k % 3
            if kind == 0:
                ws = WsClient("/tool/inter")
                ws.send_json({"url": ""})
                self.assertEqual(next_event(ws), ("text", EMPTY_URL))
            elif kind == 1:
                ws = WsClient("/tool/wsport")
                ws.send_json({"port": "p%d" % k, "ip": "127.0.0.1", "ntime": "1", "nthread": "1"})
                self.assertEqual(next_event(ws)[0], "text")
            else:
                ws = WsClient("/tool/ajaxproxy", origin=ORIGIN)
                ws.send_raw(frame(0x1, b"hello") + frame(0x9, b"p"))
                self.assertEqual(next_event_past_greeting(ws), ("pong", b"p"))
            if k % 2:
                ws.send_raw(frame(0x8, struct.pack("!H", 1000)))
                self.assertEqual(next_event_past_greeting(ws), ("close", 1000))
            ws.close()

        for k in range(6):  # first use starts the pools and engines
            session(k)
        pid = self.server.proc.pid
        time.sleep(1)
        before = fd_count(pid)
        for k in range(100):
            session(k)
        deadline = time.time() + 15
        while fd_count(pid) > before + 2 and time.time() < deadline:
            time.sleep(0.2)
        self.assertLessEqual(fd_count(pid), before + 2, sorted(os.listdir("/proc/%d/fd" % pid)))


if __name__ == "__main__":
    unittest.main()
