"""Uploads under hostile input: file names that try to leave the target
folder or to be reported as something other than what was stored, bodies
that are huge or malformed, and what that costs in memory."""

import http.client
import json
import os
import unittest

from harness import PORT, ServerTest, request

BOUNDARY = b"hostileBoundary41"
CTYPE = "multipart/form-data; boundary=" + BOUNDARY.decode()


def file_body(filename, data=b"payload"):
    """A multipart body with the file part "file"; `filename` is raw bytes."""
    return (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename +
            b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n--" + BOUNDARY + b"--\r\n")


def tree(root):
    """Every file and folder below `root`, as paths relative to it, but the
    readme that the server itself writes into the shared folder."""
    out = set()
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            out.add(os.path.relpath(os.path.join(folder, name), root))
    return out - {os.path.join("s", "说明.html")}


def vm_kib(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def post_streamed(path, content_type, size, chunk, head=b"", timeout=300):
    """POSTs head + `size` bytes made of `chunk` repeated, without holding the body here."""
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=timeout)
    try:
        conn.putrequest("POST", path)
        conn.putheader("Content-Type", content_type)
        conn.putheader("Content-Length", str(len(head) + size))
        conn.endheaders()
        conn.send(head)
        sent = 0
        while sent < size:
            piece = chunk[:size - sent]
            conn.send(piece)
            sent += len(piece)
        res = conn.getresponse()
        return res.status, res.read()
    finally:
        conn.close()


class HostileNameTest(ServerTest):
    def setUp(self):
        self.outside = os.path.join(os.path.dirname(self.server.workdir), "wickmere-outside-%d" % os.getpid())
        with open(self.outside, "wb") as f:
            f.write(b"keep")

    def tearDown(self):
        os.unlink(self.outside)

    def test_names_stay_inside_and_replies_are_true(self):
        os.makedirs(self.server.path("s"), exist_ok=True)
        os.symlink(self.outside, self.server.path("s", "link.txt"))
        os.mkfifo(self.server.path("s", "pipe"))
        long_ok, long_bad = b"n" * 255, b"n" * 256
        cases = [
            # sent name, code, stored name (None: nothing stored)
            (b"nul\x00tail.txt", -4, None),
            (b"..", -4, None),
            (b".", -4, None),
            (b"/", -4, None),
            (b"", -4, None),
            (b"sub/", 1, "sub"),
            (long_bad, -4, None),
            (b"\xff\xfe.txt", -4, None),
            (b"../../escape.txt", 1, "escape.txt"),
            (b"/abs/olute.txt", 1, "olute.txt"),
            (b"a\\..\\..\\b.txt", 1, "a\\..\\..\\b.txt"),
            (b"...", 1, "..."),
            (b"ctl\x01\x1b[31m\x7f\t.txt", 1, "ctl\x01\x1b[31m\x7f\t.txt"),
            (long_ok, 1, long_ok.decode()),
            ("名字.txt".encode(), 1, "名字.txt"),
        ]
        shared_cases = [
            (b"link.txt", -4, None),   # a link already there is not followed
            (b"pipe", -4, None),       # a named pipe does not block the upload
        ]
        for endpoint, folder in (("/tool/upload", "upload"), ("/tool/supload", "s")):
            for sent, code, stored in cases + (shared_cases if folder == "s" else []):
                label = (endpoint, sent)
                before = tree(self.server.workdir)
                data = b"content of " + sent.replace(b"\x00", b"0")
                status, _, body = request("POST", endpoint, body=file_body(sent, data), headers={"Content-Type": CTYPE})
                self.assertEqual(status, 200, label)
                reply = json.loads(body)
                self.assertEqual(reply["code"], code, (label, reply))
                added = tree(self.server.workdir) - before
                if stored is None:
                    self.assertIsNone(reply["data"], label)
                    self.assertEqual(added - {folder}, set(), label)
                    continue
                self.assertEqual(reply["data"]["path"], "./%s/%s" % (folder, stored), label)
                on_disk = os.path.join(self.server.workdir, reply["data"]["path"])
                with open(on_disk, "rb") as f:
                    self.assertEqual(f.read(), data, label)
                self.assertTrue(added <= {folder, os.path.join(folder, stored)}, (label, added))
                os.unlink(on_disk)
        with open(self.outside, "rb") as f:
            self.assertEqual(f.read(), b"keep")
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.server.workdir), "escape.txt")))


class MalformedBodyTest(ServerTest):
    def test_small_faults_answer_the_endpoint_error(self):
        good = file_body(b"f.txt")
        cases = [
            ("one byte before the first boundary", b"x" + good),
            ("no closing boundary", good[:-len(b"--\r\n") - len(BOUNDARY) - 2]),
            ("boundary never given", b"just text\r\n"),
            ("boundary line never ends", b"--" + BOUNDARY + b" " * 70000),
        ]
        for label, body in cases:
            for endpoint in ("/tool/upload", "/tool/supload"):
                status, _, reply = request("POST", endpoint, body=body, headers={"Content-Type": CTYPE})
                self.assertEqual(status, 200, (label, endpoint))
                reply = json.loads(reply)
                self.assertEqual(reply["code"], -1, (label, endpoint, reply))
                self.assertTrue(reply["msg"].startswith("读取文件失败"), (label, reply))


class HugeBodyTest(unittest.TestCase):
    """Each body is far larger than the growth allowed; the server spools it
    to disk and must not hold it in memory."""

    SIZE = 160 << 20
    ALLOWED_GROWTH_MIB = 48

    def test_memory_stays_bounded(self):
        from harness import Wickmere
        with Wickmere() as server:
            cases = [
                # label, path, content type, head, chunk, expected status, check of the reply body
                ("url-encoded form", "/tool/supload", "application/x-www-form-urlencoded", b"callback=cb&x=",
                 b"a" * (1 << 20), 413, None),
                ("multipart without its boundary", "/tool/supload", CTYPE, b"", b"b" * (1 << 20), 200,
                 "读取文件失败multipart: preamble too large"),
                ("endless part header", "/tool/supload", CTYPE,
                 b"--" + BOUNDARY + b"\r\nX-Pad: ", b"h" * (1 << 20), 200, "读取文件失败multipart: header too large"),
            ]
            base = vm_kib(server.proc.pid, "VmRSS")
            for label, path, ctype, head, chunk, want_status, want_msg in cases:
                status, body = post_streamed(path, ctype, self.SIZE, chunk, head)
                self.assertEqual(status, want_status, label)
                if want_msg:
                    reply = json.loads(body)
                    self.assertEqual((reply["code"], reply["msg"]), (-1, want_msg), label)
                grown = (vm_kib(server.proc.pid, "VmHWM") - base) / 1024
                self.assertLess(grown, self.ALLOWED_GROWTH_MIB, "%s: peak memory grew by %.0f MiB" % (label, grown))
            # Still serving.
            self.assertEqual(request("GET", "/tool/upload")[0], 200)


if __name__ == "__main__":
    unittest.main()
