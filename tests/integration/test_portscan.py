"""The port scanner's WebSocket /tool/wsport and its page, against 127.0.0.1
only, on ports the tests open and close themselves."""

import base64
import contextlib
import hashlib
import json
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

from harness import PORT, ServerTest, get


class WsClient:
    """A small WebSocket client (text messages, client masking, close frames)."""

    def __init__(self, path="/tool/wsport", origin=None, host="127.0.0.1", port=PORT, timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET %s HTTP/1.1" % path, "Host: %s:%d" % (host, port), "Upgrade: websocket",
                 "Connection: Upgrade", "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            chunk = self.sock.recv(65536)
            if not chunk:
                break
            self.buf += chunk
        head, _, self.buf = self.buf.partition(b"\r\n\r\n")
        self.status = int(head.split(b" ", 2)[1]) if head else 0
        if self.status == 101:
            accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
            assert accept in head, head
        self.closed = False

    def send(self, text, opcode=0x1):
        data = text.encode() if isinstance(text, str) else text
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x80 | opcode, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(data))
        self.sock.sendall(header + mask + masked)

    def send_json(self, obj):
        self.send(json.dumps(obj))

    def send_close(self):
        self.send(struct.pack("!H", 1000), opcode=0x8)

    def _need(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise EOFError
            self.buf += chunk

    def recv(self):
        """The next text message, or None once the server has closed."""
        if self.closed:
            return None
        while True:
            try:
                self._need(2)
                b0, b1 = self.buf[0], self.buf[1]
                n, off = b1 & 0x7F, 2
                if n == 126:
                    self._need(4)
                    n, off = struct.unpack("!H", self.buf[2:4])[0], 4
                elif n == 127:
                    self._need(10)
                    n, off = struct.unpack("!Q", self.buf[2:10])[0], 10
                self._need(off + n)
            except (EOFError, ConnectionError):
                self.closed = True
                return None
            payload, self.buf = self.buf[off:off + n], self.buf[off + n:]
            opcode = b0 & 0x0F
            if opcode == 0x8:
                self.closed = True
                return None
            if opcode in (0x1, 0x2):
                return payload.decode()

    def recv_json(self):
        text = self.recv()
        return None if text is None else json.loads(text)

    def results(self, count):
        """Exactly `count` result messages (fails on a close before them)."""
        out = []
        while len(out) < count:
            msg = self.recv_json()
            if msg is None:
                raise AssertionError("connection closed after %d of %d results: %r" % (len(out), count, out))
            out.append(msg)
        return out

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def listener(backlog=128):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s


def closed_port():
    s = listener()
    port = s.getsockname()[1]
    s.close()
    return port


class Accepter:
    """A listening port that accepts and counts connections in a thread."""

    def __init__(self):
        self.sock = listener(1024)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                c, _ = self.sock.accept()
                c.close()
                self.count += 1
            except socket.timeout:
                pass
            except OSError:
                return

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def syn_sent_to(port):
    """Connections on this machine still waiting for an answer from 127.0.0.1:port."""
    want = "0100007F:%04X" % port
    n = 0
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[2] == want and fields[3] == "02":
                n += 1
    return n


def ss_listening_ports():
    """Ports of listening TCP sockets on this machine, as `ss -ltn` shows them."""
    out = subprocess.run(["ss", "-Hltn"], capture_output=True, text=True, check=True).stdout
    return {int(line.split()[3].rsplit(":", 1)[1]) for line in out.splitlines() if line.strip()}


PORT_RANGE = "/proc/sys/net/ipv4/ip_local_port_range"


def private_port_range():
    """True when this process is in a network namespace of its own (one with
    nothing but the loopback interface) whose port range it may change."""
    with open("/proc/net/dev") as f:
        interfaces = {line.split(":")[0].strip() for line in f.readlines()[2:]}
    return interfaces == {"lo"} and os.access(PORT_RANGE, os.W_OK)


@contextlib.contextmanager
def narrowed_port_range(port):
    with open(PORT_RANGE) as f:
        saved = f.read()
    with open(PORT_RANGE, "w") as f:
        f.write("%d %d" % (port, port))
    try:
        yield
    finally:
        with open(PORT_RANGE, "w") as f:
            f.write(saved)


def scan(ip, port, ntime="2", nthread="10"):
    return {"ip": ip, "port": port, "ntime": ntime, "nthread": nthread}


class PortsTest(ServerTest):
    """A listening port self.o and a closed port self.c for each test."""

    def setUp(self):
        self.open = listener()
        self.o = str(self.open.getsockname()[1])
        self.c = str(closed_port())

    def tearDown(self):
        self.open.close()


class WsPortTest(PortsTest):

    def scan_results(self, request, count):
        ws = WsClient()
        try:
            self.assertEqual(ws.status, 101)
            ws.send_json(request)
            return ws.results(count)
        finally:
            ws.close()

    def test_open_and_closed_ports_with_address_probe(self):
        o, c = self.o, self.c
        cases = [
            # host line, port text, the host's Ip, {port: status}
            ("127.0.0.1:" + o, o + "," + c, "127.0.0.1", {o: "1", c: "2"}),
            ("127.0.0.1:" + c, o, "", {o: "1"}),
            ("http://127.0.0.1:%s/some/path?q=1" % o, c + "," + o, "127.0.0.1", {o: "1", c: "2"}),
        ]
        for line, ports, ip, want in cases:
            got = self.scan_results(scan(line, ports), len(want))
            self.assertEqual({r["Port"]: r["Status"] for r in got}, want, line)
            for r in got:
                self.assertEqual(list(r.keys()), ["Host", "Ip", "Port", "Status"])
                self.assertEqual((r["Host"], r["Ip"]), ("127.0.0.1", ip), line)

    def test_port_list_rules(self):
        o, c = self.o, self.c
        base = int(o)
        cases = [
            # port text, expected entries tried (as a sorted list of Port values)
            ("%d-%d,%s" % (base, base + 3, c), [str(p) for p in range(base, base + 4)] + [c]),
            ("65534-70000", ["65534", "65535"]),
            ("20-10," + o, [o]),
            ("1-2-3," + o, ["1-2-3", o]),
            (o + ",", [o]),
            (",," + o + ",,", [o]),
            (" " + o, [" " + o]),
        ]
        for text, tried in cases:
            got = self.scan_results(scan("127.0.0.1:" + o, text), len(tried))
            self.assertEqual(sorted(r["Port"] for r in got), sorted(tried), text)
            status = {r["Port"]: r["Status"] for r in got}
            if o in status:
                self.assertEqual(status[o], "1", text)
            for literal in ("1-2-3", " " + o):
                if literal in status:
                    self.assertEqual(status[literal], "2", text)

    def test_nothing_more_arrives_after_the_last_result(self):
        ws = WsClient()
        try:
            ws.send_json(scan("127.0.0.1", self.o + ",20-10,"))
            self.assertEqual(len(ws.results(1)), 1)
            # The connection stays open for the next scan, whose only result is the next message.
            ws.send_json(scan("127.0.0.1", self.c))
            self.assertEqual(ws.recv_json()["Port"], self.c)
        finally:
            ws.close()

    def test_malformed_range_answers_minus_two_and_closes(self):
        for text in ("a-5", self.o + ",a-5", "5-", "1 - 5", "-5"):
            ws = WsClient()
            try:
                ws.send_json(scan("127.0.0.1", text))
                self.assertEqual(ws.recv_json(), {"Host": "", "Ip": "", "Port": "", "Status": "-2"}, text)
                self.assertIsNone(ws.recv(), text)
            finally:
                ws.close()

    def test_bad_messages_close_without_reply(self):
        for message in ("not json", "[1,2]", json.dumps({"ip": "127.0.0.1", "port": 80}),
                        json.dumps({"ip": ["127.0.0.1"], "port": self.o}), json.dumps({"ntime": 2, "port": self.o})):
            ws = WsClient()
            try:
                ws.send(message)
                self.assertIsNone(ws.recv(), message)
            finally:
                ws.close()

    def test_field_names_ignore_case_and_bad_numbers_fall_back(self):
        for ntime, nthread in (("0", "0"), ("-1", "-3"), ("x", ""), ("1", "100000")):
            got = self.scan_results({"IP": "127.0.0.1", "Port": self.o + "," + self.c, "NTIME": ntime,
                                     "nThread": nthread, "extra": [1]}, 2)
            self.assertEqual({r["Port"]: r["Status"] for r in got}, {self.o: "1", self.c: "2"}, (ntime, nthread))

    def test_hosts_one_after_another_and_unresolvable_names(self):
        o = self.o
        lines = "127.0.0.1:%s\r\n\nno-such-host.invalid\n[::1]:%s\n" % (o, self.c)
        got = self.scan_results(scan(lines, o + "," + self.c), 6)
        by_host = {}
        for r in got:
            by_host.setdefault(r["Host"], {})[r["Port"]] = (r["Status"], r["Ip"])
        self.assertEqual(by_host["127.0.0.1"], {o: ("1", "127.0.0.1"), self.c: ("2", "127.0.0.1")})
        self.assertEqual(by_host["no-such-host.invalid"], {o: ("2", ""), self.c: ("2", "")})
        # Our listener is IPv4 only: ::1 answers nothing.
        self.assertEqual(set(s for s, _ in by_host["::1"].values()), {"2"})

    def test_concurrency_per_host_is_bounded(self):
        silent = listener(0)
        port = silent.getsockname()[1]
        filler = socket.create_connection(("127.0.0.1", port))  # fills the accept queue
        try:
            ws = WsClient()
            ws.send_json(scan("127.0.0.1:" + self.o, ",".join([str(port)] * 6), ntime="1", nthread="2"))
            results = []
            seen = 0
            ws.sock.settimeout(0.05)
            deadline = time.time() + 30
            while len(results) < 6 and time.time() < deadline:
                seen = max(seen, syn_sent_to(port))
                try:
                    msg = ws.recv_json()
                except socket.timeout:
                    continue
                self.assertIsNotNone(msg)
                results.append(msg)
            ws.close()
            self.assertEqual([r["Status"] for r in results], ["2"] * 6)
            self.assertGreaterEqual(seen, 1)
            self.assertLessEqual(seen, 2)
        finally:
            filler.close()
            silent.close()

    def test_scan_stops_for_every_host_once_the_page_is_gone(self):
        target = Accepter()
        try:
            hosts = "\n".join(["127.0.0.1:%d" % target.port] * 1000)
            ws = WsClient()
            ws.send_json(scan(hosts, ",".join([str(target.port)] * 500), nthread="1"))
            received = len(ws.results(5))
            # Close politely and count what still arrives until the server's
            # close frame: from then on the page is gone for the server too.
            ws.send_close()
            while ws.recv() is not None:
                received += 1
            ws.close()
            # Wait until the target has been quiet for a while.
            last, quiet_since = -1, time.time()
            while time.time() - quiet_since < 1.5:
                if target.count != last:
                    last, quiet_since = target.count, time.time()
                time.sleep(0.1)
            # Every result sent is one connection, plus the first host's address
            # probe. Left running, the scan would connect 1000 * 501 times; if it
            # stopped only the current host, each of the other 999 would still
            # make its address probe. Results still queued for writing when the
            # close arrives are lost, so some connections have no result.
            self.assertLess(target.count - received, 400)
        finally:
            target.close()

    def test_later_work_does_not_wait_for_a_hanging_probe(self):
        """With one slot, the next host and the next message start as soon as
        the last probe of the previous host has started, not when it ends."""
        silent = listener(0)
        hang = str(silent.getsockname()[1])
        filler = socket.create_connection(("127.0.0.1", int(hang)))  # fills the accept queue
        try:
            cases = [
                # label, messages; the first scans only the hanging port
                ("next host", [scan("127.0.0.1:%s\n127.0.0.2:%s" % (self.o, self.o), hang, "5", "1")]),
                ("next message", [scan("127.0.0.1:" + self.o, hang, "5", "1"),
                                  scan("127.0.0.2:" + self.o, hang, "5", "1")]),
            ]
            for label, messages in cases:
                ws = WsClient()
                try:
                    started = time.time()
                    for m in messages:
                        ws.send_json(m)
                    first = ws.recv_json()
                    waited = time.time() - started
                    # 127.0.0.2 refuses at once; 127.0.0.1 hangs for the 5 s time-out.
                    self.assertEqual((first["Host"], first["Status"]), ("127.0.0.2", "2"), label)
                    self.assertLess(waited, 3.5, label)
                    second = ws.recv_json()
                    self.assertEqual((second["Host"], second["Status"]), ("127.0.0.1", "2"), label)
                finally:
                    ws.close()
        finally:
            filler.close()
            silent.close()

    def test_ephemeral_range_reports_only_listeners(self):
        """A loopback connect can meet itself when the system picks the target
        port as its local port; such a port is not open. Full scans of the
        ephemeral range must report exactly the ports something listens on."""
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(x) for x in f.read().split())
        made = [listener() for _ in range(3)]  # bound to port 0: ports from the ephemeral range
        try:
            ours = {s.getsockname()[1] for s in made}
            self.assertTrue(all(low <= p <= high for p in ours), ours)
            count = high - low + 1
            rounds, opened, deadline = 0, set(), time.time() + 120
            while rounds < 8 and time.time() < deadline:
                ws = WsClient(timeout=60)
                try:
                    ws.send_json(scan("127.0.0.1:" + self.o, "%d-%d" % (low, high), "1", "1000"))
                    opened |= {int(r["Port"]) for r in ws.results(count) if r["Status"] == "1"}
                finally:
                    ws.close()
                rounds += 1
            listening = ss_listening_ports()
            self.assertGreaterEqual(rounds, 2)
            self.assertTrue(ours <= opened, (ours, opened))
            self.assertEqual(opened - listening, set(), "reported open with nothing listening")
        finally:
            for s in made:
                s.close()

    def test_self_connect_is_closed(self):
        """With the ephemeral range narrowed to one free port P, a connect to
        127.0.0.1:P always meets itself."""
        if not private_port_range():
            # Narrowing the range needs a network namespace of our own: run this
            # one test again inside a new one, with its own server.
            inner = "ip link set lo up && exec %s -m unittest %s.WsPortTest.test_self_connect_is_closed" % (
                sys.executable, __name__)
            run = subprocess.run(["unshare", "--net", "--", "sh", "-c", inner], capture_output=True, text=True,
                                 cwd=os.path.dirname(os.path.abspath(__file__)), timeout=120)
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
            return
        target = int(self.c)
        ws = WsClient()
        try:
            with narrowed_port_range(target):
                ws.send_json(scan("127.0.0.1", ",".join([str(target)] * 3)))
                got = ws.results(3)
        finally:
            ws.close()
        self.assertEqual([r["Status"] for r in got], ["2"] * 3)

    def test_origin_rule(self):
        ok = WsClient(origin="http://127.0.0.1:%d" % PORT)
        ok.close()
        self.assertEqual(ok.status, 101)
        upper = WsClient(origin="HTTP://127.0.0.1:%d" % PORT)
        upper.close()
        self.assertEqual(upper.status, 101)
        for origin in ("http://evil.example", "http://127.0.0.1:9091", "::not a url"):
            ws = WsClient(origin=origin)
            ws.close()
            self.assertEqual(ws.status, 403, origin)
        self.assertTrue(self.server.wait_line("upgrade:"), self.server.lines)


def until_end(ws, limit=100000):
    """Every message up to and including the scan's end message."""
    out = []
    while len(out) < limit:
        msg = ws.recv_json()
        if msg is None:
            raise AssertionError("connection closed before the end: %r" % out[-5:])
        out.append(msg)
        if msg.get("Type") == "end":
            return out
    raise AssertionError("no end message")


class ScanReportTest(PortsTest):
    """Scans that name themselves with "progress" also get progress, service,
    error and end messages; their results stay the plain result messages."""

    def report_scan(self, ip, port, name="s1", ntime="1"):
        ws = WsClient(timeout=30)
        try:
            ws.send_json({"ip": ip, "port": port, "ntime": ntime, "nthread": "50", "progress": name})
            return until_end(ws)
        finally:
            ws.close()

    def test_end_counts_and_service_follow_the_results(self):
        silent = listener(0)
        hang = str(silent.getsockname()[1])
        filler = socket.create_connection(("127.0.0.1", int(hang)))  # its connects time out
        try:
            got = self.report_scan("127.0.0.1", ",".join(["22", self.o, self.c, hang, "1-3"]))
        finally:
            filler.close()
            silent.close()
        results = [m for m in got if "Status" in m]
        self.assertEqual(sorted(r["Port"] for r in results), sorted(["22", self.o, self.c, hang, "1", "2", "3"]))
        for r in results:
            self.assertEqual(list(r.keys()), ["Host", "Ip", "Port", "Status"])
        end = got[-1]
        self.assertEqual((end["Type"], end["Scan"]), ("end", "s1"))
        self.assertEqual((end["Tried"], end["Total"], end["Open"], end["Closed"], end["Filtered"]), (7, 7, 1, 5, 1))
        self.assertGreaterEqual(end["Ms"], 900)  # the silent port waited for its time-out
        # The service message of the open port comes right after its result.
        i = next(i for i, m in enumerate(got) if m.get("Port") == self.o and m.get("Status") == "1")
        self.assertEqual(got[i + 1], {"Type": "service", "Scan": "s1", "Host": "127.0.0.1", "Port": self.o,
                                      "Service": "unknown" if int(self.o) > 49151 else got[i + 1]["Service"],
                                      "Protocol": "tcp"})
        self.assertEqual([m["Type"] for m in got if "Type" in m], ["service", "end"])

    def test_service_names_from_the_table(self):
        try:
            ssh = socket.socket()
            ssh.bind(("127.0.0.1", 22))
        except OSError:
            self.skipTest("port 22 cannot be bound here")
        ssh.listen(4)
        try:
            got = self.report_scan("127.0.0.1", "22")
        finally:
            ssh.close()
        self.assertEqual([(m["Port"], m["Service"]) for m in got if m.get("Type") == "service"], [("22", "ssh")])

    def test_errors_are_reported(self):
        cases = [
            # host lines, port text, expected error texts, total
            ("no-such-host.invalid", self.o, ["无法解析主机: no-such-host.invalid"], 1),
            ("127.0.0.1", ",,", ["端口列表为空"], 0),
            ("127.0.0.1", "20-10", ["端口列表为空"], 0),
            ("127.0.0.1", self.o + ",abc,99999,x y", ['端口格式有误: "abc" "99999" "x y"'], 4),
            ("10.0.0.0/8\n127.0.0.1", self.o, ["地址块必须在/16到/32之间: 10.0.0.0/8"], 1),
            ("127.0.0.9-1", self.o, ["地址范围有误: 127.0.0.9-1"], 0),
            ("\n\n", self.o, ["主机列表为空"], 0),
        ]
        for ip, port, errors, total in cases:
            got = self.report_scan(ip, port, name="e")
            self.assertEqual([m["Msg"] for m in got if m.get("Type") == "error"], errors, (ip, port))
            end = got[-1]
            self.assertEqual((end["Total"], end["Tried"]), (total, total), (ip, port))
            self.assertEqual(len([m for m in got if "Status" in m]), total, (ip, port))

    def test_progress_arrives_during_a_long_scan(self):
        got = self.report_scan("127.0.0.1", "1-65535", name="long")
        progress = [m for m in got if m.get("Type") == "progress"]
        results = [m for m in got if "Status" in m]
        self.assertEqual(len(results), 65535)
        self.assertEqual(got[-1]["Tried"], 65535)
        for m in progress:
            self.assertEqual((m["Scan"], m["Total"]), ("long", 65535))
            self.assertLessEqual(m["Tried"], 65535)
        tried = [m["Tried"] for m in progress]
        self.assertEqual(tried, sorted(tried))
        # Loaded machines take long enough for one progress message; a fast one may end before.
        if got[-1]["Ms"] > 1000:
            self.assertGreaterEqual(len(progress), 1)

    def test_address_blocks_are_scanned_member_by_member(self):
        target = socket.socket()
        target.bind(("127.0.0.2", 0))
        target.listen(8)
        port = str(target.getsockname()[1])
        try:
            for line in ("127.0.0.0/30", "127.0.0.1-3"):
                got = self.report_scan(line, port, name="b")
                results = {m["Host"]: (m["Ip"], m["Status"]) for m in got if "Status" in m}
                hosts = ["127.0.0.%d" % i for i in (range(0, 4) if "/" in line else range(1, 4))]
                self.assertEqual(results, {h: (h, "1" if h == "127.0.0.2" else "2") for h in hosts}, line)
                self.assertEqual((got[-1]["Total"], got[-1]["Open"]), (len(hosts), 1), line)
        finally:
            target.close()

    def test_ranges_also_work_without_reports_and_messages_do_not_mix(self):
        ws = WsClient(timeout=30)
        try:
            ws.send_json(scan("127.0.0.1-2", self.o))
            got = ws.results(2)
            self.assertEqual(sorted((r["Host"], r["Ip"], r["Status"]) for r in got),
                             [("127.0.0.1", "127.0.0.1", "1"), ("127.0.0.2", "127.0.0.2", "2")])
            # A plain scan after it gets only its result: no report of the first.
            ws.send_json(scan("127.0.0.1", self.c))
            self.assertEqual(ws.recv_json(), {"Host": "127.0.0.1", "Ip": "", "Port": self.c, "Status": "2"})
        finally:
            ws.close()


class PortPageTest(ServerTest):
    def test_page_renders_with_layout(self):
        status, headers, body = get("/tool/port")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        page = body.decode()
        for text in ("<title>在线工具-wickmere</title>", "在线检测域名或者ip的端口是否开放", 'id="serverstatus"',
                     "80,21,22,23,25,53,110,443,1433,1863,2289,3306,5631,5632,5000,8080,9090", "端 口 扫 描",
                     'id="sidebar"', "/static/js/port.js"):
            self.assertIn(text, page)


if __name__ == "__main__":
    unittest.main()
