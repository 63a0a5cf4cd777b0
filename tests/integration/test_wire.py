"""Connection-level limits of the server on port 9090, tried with raw sockets:
oversized request heads, slow and idle clients, the connection cap, running
out of descriptors, memory held by unfinished heads, and request bodies that
are refused from the head or spooled to temporary files."""

import contextlib
import fcntl
import glob
import os
import resource
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

from harness import BIN, PORT, ServerTest, Wickmere, get, multipart, request

HEAD_ALLOWANCE = 65535
HEAD_TIMEOUT = 15
IDLE_TIMEOUT = 30


def connect(timeout=10):
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 16)
    return s


def read_until_closed(s, timeout):
    """Everything the server sends until it closes; None when it stays open past `timeout`."""
    s.settimeout(timeout)
    chunks = []
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return b"".join(chunks)
            chunks.append(chunk)
    except socket.timeout:
        return None
    except ConnectionResetError:
        return b"".join(chunks)


def send_and_read(data, timeout=10):
    """Sends `data` from a thread while reading the answer, so that an answer
    given before the whole request was taken is still seen."""
    s = connect()
    sender = threading.Thread(target=lambda: _send_quietly(s, data), daemon=True)
    sender.start()
    answer = read_until_closed(s, timeout)
    sender.join(timeout)
    s.close()
    return answer


def _send_quietly(s, data):
    try:
        s.sendall(data)
    except OSError:
        pass


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def cpu_share(pid, seconds):
    before = cpu_seconds(pid)
    time.sleep(seconds)
    return (cpu_seconds(pid) - before) / seconds


def timed_get(path="/tool/getversion"):
    start = time.time()
    status = get(path)[0]
    return status, time.time() - start


def with_descriptor_limit(n, folder):
    """A launcher for the real binary that runs it with a descriptor limit of `n`."""
    path = os.path.join(folder, "wickmere-nofile-%d" % n)
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec prlimit --nofile=%d:%d -- %s\n" % (n, n, os.path.abspath(BIN)))
    os.chmod(path, 0o755)
    return path


class LimitedServerTest(unittest.TestCase):
    """One process for the whole class, started with `nofile` descriptors."""

    nofile = 1024

    @classmethod
    def setUpClass(cls):
        cls.launcher_dir = tempfile.mkdtemp(prefix="wickmere-wire-")
        cls.server = Wickmere(with_descriptor_limit(cls.nofile, cls.launcher_dir))
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        shutil.rmtree(cls.launcher_dir, ignore_errors=True)


def open_half_heads(count, head=b"GET / HTTP/1.1\r\nHost: localhost:9090\r\nX-Slow: "):
    socks = []
    for _ in range(count):
        try:
            s = connect()
            s.sendall(head)
            socks.append(s)
        except OSError:
            pass  # refused or reset: the server is entitled to shed these
    return socks


def closed_by_server(s):
    """True when the server has closed `s` (EOF or reset), False while it is open.
    Reads and drops whatever the server sent before."""
    s.setblocking(False)
    try:
        while True:
            if not s.recv(65536):
                return True
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        with contextlib.suppress(OSError):
            s.setblocking(True)


class OversizedHeadTest(ServerTest):
    """A head over the allowance is answered 431 and closed, whatever part of
    it is large; the process goes on serving."""

    def test_oversized_heads(self):
        big = lambda n: b"a" * n
        cases = [
            ("value of 65,533 bytes", b"X-Big: " + big(65533) + b"\r\n"),
            ("value of 65,534 bytes", b"X-Big: " + big(65534) + b"\r\n"),
            ("value of 70,000 bytes", b"X-Big: " + big(70000) + b"\r\n"),
            ("value of 1 MiB", b"X-Big: " + big(1 << 20) + b"\r\n"),
            ("value of 2 MiB", b"X-Big: " + big(2 << 20) + b"\r\n"),
            ("name of 65,534 bytes", big(65534) + b": v\r\n"),
            ("name of 70,000 bytes", big(70000) + b": v\r\n"),
            ("name of 1 MiB", big(1 << 20) + b": v\r\n"),
            ("cookie of 2 MiB", b"Cookie: a=" + big(2 << 20) + b"\r\n"),
            ("3,000 small fields", b"".join(b"X-F%d: %s\r\n" % (i, big(30)) for i in range(3000))),
            ("20 cookies of 4 KB each on their own line",
             b"".join(b"Cookie: c%d=%s\r\n" % (i, big(4090)) for i in range(20))),
            ("target of 70,000 bytes", None),
        ]
        for name, fields in cases:
            if fields is None:
                head = b"GET /" + big(70000) + b" HTTP/1.1\r\nHost: localhost:9090\r\n\r\n"
            else:
                head = b"GET /tool/getversion HTTP/1.1\r\nHost: localhost:9090\r\n" + fields + b"\r\n"
            answer = send_and_read(head)
            self.assertIsNotNone(answer, name + ": connection left open")
            self.assertTrue(answer.startswith(b"HTTP/1.1 431 "), name + ": " + repr(answer[:80]))
            self.assertIsNone(self.server.proc.poll(), name + ": process ended")
            self.assertEqual(get("/tool/getversion")[0], 200, name)

    def test_large_heads_within_allowance(self):
        cases = [
            ("one cookie line of 60,000 bytes", b"Cookie: a=" + b"v" * 60000 + b"\r\n"),
            ("12 cookie lines of 4 KB", b"".join(b"Cookie: c%d=%s\r\n" % (i, b"v" * 4000) for i in range(12))),
            ("value just inside the allowance",
             b"X-Big: " + b"v" * (HEAD_ALLOWANCE - 200) + b"\r\n"),
        ]
        for name, fields in cases:
            head = b"GET /tool/getversion HTTP/1.1\r\nHost: localhost:9090\r\nConnection: close\r\n" + fields + b"\r\n"
            answer = send_and_read(head)
            self.assertTrue(answer and answer.startswith(b"HTTP/1.1 200 "), name + ": " + repr((answer or b"")[:80]))


class HalfHeadFloodTest(LimitedServerTest):
    """1,100 connections with half a head, against a process whose descriptor
    limit is 1,024: new requests are answered at once (the longest-waiting
    half heads give their places), the process stays idle while it waits, and
    every half head is cut when its time is up."""

    nofile = 1024

    def test_new_requests_served_during_flood(self):
        half = open_half_heads(1100)
        started = time.time()
        time.sleep(1.5)  # past the grace a waiting connection gets before it may give its place
        for _ in range(5):
            status, took = timed_get()
            self.assertEqual(status, 200)
            self.assertLess(took, 3.0, "a new request waited behind the half heads")
        self.assertLess(cpu_share(self.server.proc.pid, 3), 0.1, "the process is busy while clients only wait")
        deadline = started + HEAD_TIMEOUT + 15
        while time.time() < deadline and not all(closed_by_server(s) for s in half):
            time.sleep(1)
        self.assertEqual(sum(1 for s in half if not closed_by_server(s)), 0, "half heads open after the head time")
        for s in half:
            s.close()
        self.assertEqual(timed_get()[0], 200)


class SlowClientTest(ServerTest):
    """A head must be complete within its time, even when it keeps coming one
    byte at a time; a kept-alive connection may idle only for its own time."""

    def test_head_and_idle_times(self):
        idle = connect()
        idle.sendall(b"GET /tool/getversion HTTP/1.1\r\nHost: localhost:9090\r\n\r\n")
        self.assertTrue(idle.recv(65536).startswith(b"HTTP/1.1 200 "))
        idle_since = time.time()
        half = open_half_heads(1)[0]
        drip = connect()
        drip.sendall(b"GET / HTTP/1.1\r\n")
        since = time.time()
        half_closed_at = drip_closed_at = None
        while time.time() < since + HEAD_TIMEOUT + 15 and (half_closed_at is None or drip_closed_at is None):
            if drip_closed_at is None:
                try:
                    drip.sendall(b"X")
                    if closed_by_server(drip):
                        drip_closed_at = time.time()
                except OSError:
                    drip_closed_at = time.time()
            if half_closed_at is None and closed_by_server(half):
                half_closed_at = time.time()
            time.sleep(1)
        for name, closed_at in (("half head", half_closed_at), ("head sent a byte a second", drip_closed_at)):
            self.assertIsNotNone(closed_at, name + " never cut")
            self.assertGreater(closed_at - since, HEAD_TIMEOUT - 2, name + " cut too early")

        self.assertFalse(closed_by_server(idle), "kept-alive connection closed before its idle time")
        self.assertIsNotNone(read_until_closed(idle, idle_since + IDLE_TIMEOUT + 15 - time.time()),
                             "idle kept-alive connection never closed")
        self.assertGreater(time.time() - idle_since, IDLE_TIMEOUT - 2)
        self.assertEqual(timed_get()[0], 200)


class ConnectionCapTest(LimitedServerTest):
    """With a descriptor limit of 64 the server takes 32 connections: busy
    ones are never cut for a newcomer, which is refused at once instead."""

    nofile = 64

    def test_excess_refused_promptly(self):
        # Heads complete, bodies never come: these connections are busy.
        head = b"POST /tool/supload HTTP/1.1\r\nHost: localhost:9090\r\nContent-Length: 100\r\n\r\n"
        busy = open_half_heads(32, head)
        time.sleep(0.5)
        # A connection of the harness's start-up check may still have held a
        # place when the last of these came, which were then refused at once:
        # open them again now that it has gone, so that all 32 places are busy.
        for i, s in enumerate(busy):
            if closed_by_server(s):
                s.close()
                busy[i] = open_half_heads(1, head)[0]
        time.sleep(1.5)
        self.assertFalse(any(closed_by_server(s) for s in busy), "a busy connection was refused with places free")
        start = time.time()
        answer = read_until_closed(connect(), 5)
        self.assertIsNotNone(answer, "the connection over the cap was left hanging")
        self.assertLess(time.time() - start, 3)
        self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 503 "), repr(answer[:80]))
        self.assertFalse(any(closed_by_server(s) for s in busy), "a busy connection was cut for a newcomer")
        for s in busy:
            s.close()
        time.sleep(0.5)
        self.assertEqual(timed_get()[0], 200)


class DescriptorExhaustionTest(ServerTest):
    """When accept fails for want of descriptors the process waits instead of
    spinning, and serves again once descriptors are free."""

    def test_accept_backs_off(self):
        pid = self.server.proc.pid
        in_use = len(os.listdir("/proc/%d/fd" % pid))
        subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%d:" % (in_use + 4)], check=True)
        socks = []
        try:
            for _ in range(20):
                s = socket.create_connection(("127.0.0.1", PORT), timeout=2)
                s.sendall(b"GET /tool/getversion HTTP/1.1\r\nHost: localhost:9090\r\n")
                socks.append(s)
            time.sleep(0.5)
            self.assertLess(cpu_share(pid, 3), 0.1, "accept loop spins while descriptors are out")
        finally:
            hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
            subprocess.run(["prlimit", "--pid", str(pid), "--nofile=%d:" % hard], check=True)
            for s in socks:
                s.close()
        deadline = time.time() + 10
        while time.time() < deadline:
            with contextlib.suppress(OSError):
                if get("/tool/getversion")[0] == 200:
                    break
            time.sleep(0.2)
        else:
            self.fail("not serving after descriptors came back")
        self.assertIsNone(self.server.proc.poll())


class HeadMemoryTest(ServerTest):
    """300 clients that each send a large unfinished head hold at most the
    head allowance each, and the memory goes back when they are gone."""

    def wait_rss_below(self, limit_kib, seconds):
        deadline = time.time() + seconds
        while time.time() < deadline and self.server.rss_kib() > limit_kib:
            time.sleep(0.5)
        return self.server.rss_kib()

    def test_rss_bounded_and_released(self):
        get("/tool/getversion")
        base = self.server.rss_kib()
        head = b"GET / HTTP/1.1\r\nHost: localhost:9090\r\nX-Pad: "
        near_full = open_half_heads(300, head + b"p" * (HEAD_ALLOWANCE - 1000))
        time.sleep(1)
        grown = self.server.rss_kib() - base
        self.assertLess(grown, 300 * 64 * 2 + 16 * 1024, "unfinished heads hold more than their allowance")
        megabyte = []
        for _ in range(300):
            s = connect()
            _send_quietly(s, head + b"p" * (1 << 20))
            megabyte.append(s)
        time.sleep(1)
        grown = self.server.rss_kib() - base
        self.assertLess(grown, 300 * 64 * 2 + 16 * 1024, "heads over the allowance are kept")
        for s in near_full + megabyte:
            s.close()
        after = self.wait_rss_below(base + 8 * 1024, 10)
        self.assertLess(after - base, 8 * 1024, "memory of closed connections not given back")
        self.assertEqual(get("/tool/getversion")[0], 200)


class SpoolTest(unittest.TestCase):
    """Bodies go to a temporary folder of the process's own: a refused
    request's body is never read, every spooled file goes when its request
    ends however it ends, and what an ended process left is removed at start."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="wickmere-wire-")
        # Left by processes that ended: a folder with a free lock, a folder
        # that never got its final name, a loose body file of a dead process.
        dead = os.path.join(cls.tmp, "wickmere-tmp-999999-0badf00d")
        os.makedirs(dead)
        open(os.path.join(dead, ".lock"), "w").close()
        with open(os.path.join(dead, "body-0"), "wb") as f:
            f.write(b"x" * 4096)
        cls.dead = dead
        cls.loose = os.path.join(cls.tmp, "wickmere-body-%d-0" % cls.unused_pid())
        open(cls.loose, "w").close()
        # A folder whose process still lives (this one holds its lock).
        cls.alive = os.path.join(cls.tmp, "wickmere-tmp-1-1234abcd")
        os.makedirs(cls.alive)
        cls.alive_lock = open(os.path.join(cls.alive, ".lock"), "w")
        fcntl.flock(cls.alive_lock, fcntl.LOCK_EX)
        old = os.environ.get("TMPDIR")
        os.environ["TMPDIR"] = cls.tmp
        try:
            cls.server = Wickmere()
            cls.server.__enter__()
        finally:
            if old is None:
                del os.environ["TMPDIR"]
            else:
                os.environ["TMPDIR"] = old

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
        cls.alive_lock.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @staticmethod
    def unused_pid():
        pid = 4000000
        while os.path.exists("/proc/%d" % pid):
            pid += 1
        return pid

    def own_folder(self):
        mine = [d for d in glob.glob(os.path.join(self.tmp, "wickmere-tmp-%d-*" % self.server.proc.pid))]
        self.assertEqual(len(mine), 1, os.listdir(self.tmp))
        return mine[0]

    def spooled(self):
        return [f for f in os.listdir(self.own_folder()) if f != ".lock"]

    def wait_no_spool(self, seconds=5):
        deadline = time.time() + seconds
        while self.spooled() and time.time() < deadline:
            time.sleep(0.1)
        return self.spooled()

    def test_leftovers_removed_at_start(self):
        self.assertFalse(os.path.exists(self.dead))
        self.assertFalse(os.path.exists(self.loose))
        self.assertTrue(os.path.exists(os.path.join(self.alive, ".lock")))
        self.own_folder()

    def test_refused_from_head(self):
        # A browser request from another site to a tool path, with a 67 MiB body.
        s = connect()
        s.sendall(b"POST /tool/ajaxpost HTTP/1.1\r\nHost: localhost:9090\r\nOrigin: http://evil.example\r\n"
                  b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n" % (67 << 20))
        s.settimeout(5)
        try:
            first = s.recv(65536)
        except socket.timeout:
            first = b""
        self.assertTrue(first.startswith(b"HTTP/1.1 403 "), "not refused before the body: %r" % first[:80])
        self.assertIn(b"connection: close", first.lower())
        self.assertEqual(self.spooled(), [])
        _send_quietly(s, b"q" * (8 << 20))
        self.assertIsNotNone(read_until_closed(s, 10), "connection not closed after the refusal")
        s.close()
        self.assertEqual(self.spooled(), [])
        self.assertEqual(timed_get()[0], 200)

    def test_spool_removed_on_every_way_out(self):
        # Completed: an upload larger than what is kept in memory.
        body, ctype = multipart({}, {"file": ("wire-big.bin", b"z" * (3 << 20))})
        status, _, reply = request("POST", "/tool/supload", body=body, headers={"Content-Type": ctype})
        self.assertEqual(status, 200, reply[:200])
        self.assertEqual(self.wait_no_spool(), [])
        # Cut: the client goes away in the middle of the body.
        s = connect()
        s.sendall(b"POST /tool/supload HTTP/1.1\r\nHost: localhost:9090\r\nContent-Length: %d\r\n\r\n" % (64 << 20))
        s.sendall(b"y" * (2 << 20))
        deadline = time.time() + 5
        while not self.spooled() and time.time() < deadline:
            time.sleep(0.05)
        self.assertTrue(self.spooled(), "large body not spooled to the process's folder")
        s.close()
        self.assertEqual(self.wait_no_spool(), [])
        # Chunked and broken in the middle of a chunk.
        s = connect()
        s.sendall(b"POST /tool/supload HTTP/1.1\r\nHost: localhost:9090\r\nTransfer-Encoding: chunked\r\n\r\n"
                  b"100000\r\n" + b"c" * 4096)
        time.sleep(0.5)
        s.close()
        self.assertEqual(self.wait_no_spool(), [])


if __name__ == "__main__":
    unittest.main()
