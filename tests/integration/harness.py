"""Starts the real wickmere binary in a fresh temporary working folder and
talks to it over its real port. Used by every integration test module."""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

PORT = 9090
START_LINE = "请访问地址:"
BIN = os.environ.get("WICKMERE_BIN", os.path.join(os.path.dirname(__file__), "../../build/wickmere"))
SITE_BIN = os.environ.get("WICKMERE_SITE_BIN", os.path.join(os.path.dirname(BIN), "wickmere-testsite"))


def port_open(port, host="127.0.0.1"):
    try:
        with socket.create_connection((host, port), timeout=0.2):
            return True
    except OSError:
        return False


class Wickmere:
    """One running process. Use as a context manager."""

    def __init__(self, binary=None, workdir=None, prepare=None):
        self.binary = os.path.abspath(binary or BIN)
        self.own_dir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="wickmere-it-")
        if prepare:
            prepare(self.workdir)
        self.proc = None
        self.lines = []
        self._reader = None

    def __enter__(self):
        deadline = time.time() + 10
        while port_open(PORT) and time.time() < deadline:
            time.sleep(0.1)
        if port_open(PORT):
            raise RuntimeError("port %d is still taken by another process; stop it first" % PORT)
        env = dict(os.environ)
        env["PATH"] = "/usr/bin:/bin"  # no desktop opener tricks from the caller's PATH
        self.proc = subprocess.Popen([self.binary], cwd=self.workdir, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, env=env)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        # Ready once our own process has printed its address line and the
        # port answers while it still runs (it prints the line before binding).
        deadline = time.time() + 10
        while not (port_open(PORT) and any(l.startswith(START_LINE) for l in self.lines)):
            if self.proc.poll() is not None:
                raise RuntimeError("wickmere exited: %r" % self.lines)
            if time.time() > deadline:
                raise RuntimeError("wickmere did not listen: %r" % self.lines)
            time.sleep(0.02)
        if self.proc.poll() is not None:
            raise RuntimeError("wickmere exited: %r" % self.lines)
        return self

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait_line(self, text, timeout=5):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if any(text in l for l in self.lines):
                return True
            time.sleep(0.02)
        return False

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc and self.proc.stdout:
            self._reader.join(2)
            self.proc.stdout.close()
        if self.own_dir:
            shutil.rmtree(self.workdir, ignore_errors=True)

    def path(self, *parts):
        return os.path.join(self.workdir, *parts)

    def rss_kib(self):
        with open("/proc/%d/status" % self.proc.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0


def request(method, path, body=None, headers=None, host="127.0.0.1", port=PORT):
    """One request on a fresh connection; returns (status, headers dict lower-cased, body bytes)."""
    conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        conn.request(method, path, body=body, headers=headers or {})
        res = conn.getresponse()
        data = res.read()
        return res.status, {k.lower(): v for k, v in res.getheaders()}, data
    finally:
        conn.close()


def get(path, **kw):
    return request("GET", path, **kw)


def raw_exchange(data, port=PORT, read_timeout=2.0):
    """Sends raw bytes and returns everything the server answers until it closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as s:
        s.sendall(data)
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except socket.timeout:
            pass
        return b"".join(chunks)


def raw_answer(data, port=PORT, read_timeout=5.0):
    """Sends raw bytes; returns the first answer as (status, {lower-case name: first value},
    body bytes, raw head lines). Status 0 when nothing that looks like HTTP came back."""
    answer = raw_exchange(data, port=port, read_timeout=read_timeout)
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    if not lines[0].startswith(b"HTTP/1.1 "):
        return 0, {}, answer, lines
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        fields.setdefault(name.strip().lower().decode("latin-1"), value.strip().decode("latin-1"))
    return int(lines[0].split()[1]), fields, body, lines


def multipart(fields, files, boundary="wickmereBoundary7MA4YWxk"):
    """Builds a multipart/form-data body: fields {name: text}, files {name: (filename, bytes)}."""
    out = []
    for name, value in fields.items():
        out.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n" % (boundary, name)).encode())
        out.append(value.encode() + b"\r\n")
    for name, (filename, data) in files.items():
        out.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"; filename=\"%s\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n" % (boundary, name, filename)).encode())
        out.append(data + b"\r\n")
    out.append(("--%s--\r\n" % boundary).encode())
    return b"".join(out), "multipart/form-data; boundary=" + boundary


class ServerTest(unittest.TestCase):
    """One process for the whole class."""

    binary = None

    @classmethod
    def setUpClass(cls):
        cls.server = Wickmere(cls.binary)
        cls.server.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.server.__exit__(None, None, None)
