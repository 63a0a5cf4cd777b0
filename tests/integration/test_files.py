"""Static assets from the embedded archive, the shared folder, its readme,
and the two upload endpoints."""

import concurrent.futures
import json
import os
import socket
import time
import unittest

from harness import ServerTest, get, multipart, raw_answer, request

README = ("本目录为静态服务目录，放到本目录的文件都可以在局域网中访问，省去你在两\n\t"
          "台电脑或手机中用数据线或优盘的麻烦，你可以用来共享文件给手机和局域网中的用户，记得别人\n\t"
          "访问时，不是localhost,而是你的本地ip地址奥，而且，启动的这个服务器必须和访问的人在同\n\t"
          "一网络中！\n\t").encode()


class StaticTest(ServerTest):
    def test_asset_types(self):
        cases = [
            ("/static/js/jquery.min.js", "text/javascript; charset=utf-8", b"jQuery v1.9.1"),
            ("/static/bootstrap/css/bootstrap.min.css", "text/css; charset=utf-8", b"Bootstrap v3.3.5"),
            ("/static/css/offcanvas.css", "text/css; charset=utf-8", b""),
            ("/static/img/a.png", "image/png", b"\x89PNG"),
            ("/static/js/offcanvas.js", "text/javascript; charset=utf-8", b"offcanvas"),
            ("/static/mkd/", "text/html; charset=utf-8", b"/static/mkd/js/editor.js"),
            ("/static/mmd/js/editor.js", "text/javascript; charset=utf-8", b"MmdEditor"),
            ("/static/js/jsl.parser.js", "text/javascript; charset=utf-8", b"jsonlint"),
            ("/static/js/jsl.format.js", "text/javascript; charset=utf-8", b"formatJson"),
            ("/static/js/jsl.interactions.js", "text/javascript; charset=utf-8", b"jsl.interactions"),
            ("/static/js/jquery.qrcode.min.js", "text/javascript; charset=utf-8", b"qrcode"),
        ]
        for path, ctype, marker in cases:
            status, headers, body = get(path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers["content-type"], ctype, path)
            self.assertIn(marker, body, path)
            self.assertIn("last-modified", headers, path)

    def test_directories_and_lookup(self):
        self.assertEqual(get("/static/js/")[0], 404)
        self.assertEqual(get("/static/nothing.js")[0], 404)
        status, headers, _ = get("/static/js")
        self.assertEqual(status, 404)
        status, headers, _ = get("/static/js/jquery.min.js/")
        self.assertEqual((status, headers.get("location")), (301, "../jquery.min.js"))

    def test_ranges_and_conditionals(self):
        _, headers, whole = get("/static/js/jquery.min.js")
        status, h, part = get("/static/js/jquery.min.js", headers={"Range": "bytes=10-19"})
        self.assertEqual((status, part), (206, whole[10:20]))
        self.assertEqual(h["content-range"], "bytes 10-19/%d" % len(whole))
        status, h, part = get("/static/js/jquery.min.js", headers={"Range": "bytes=-5"})
        self.assertEqual((status, part), (206, whole[-5:]))
        status, h, _ = get("/static/js/jquery.min.js", headers={"Range": "bytes=%d-" % (len(whole) + 5)})
        self.assertEqual(status, 416)
        self.assertEqual(h["content-range"], "bytes */%d" % len(whole))
        status, _, body = get("/static/js/jquery.min.js", headers={"If-Modified-Since": headers["last-modified"]})
        self.assertEqual((status, body), (304, b""))
        status, _, body = request("HEAD", "/static/js/jquery.min.js")
        self.assertEqual((status, body), (200, b""))


class SharedFolderTest(ServerTest):
    def test_readme_is_the_builtin_text_when_site_unreachable(self):
        path = self.server.path("s", "说明.html")
        deadline = time.time() + 10
        while time.time() < deadline and not (os.path.exists(path) and os.path.getsize(path) == len(README)):
            time.sleep(0.05)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), README)
        self.assertEqual(len(README), 377)
        status, _, body = get("/s/%E8%AF%B4%E6%98%8E.html")
        self.assertEqual((status, body), (200, README))

    def test_listing_sorted_with_folders_marked(self):
        os.makedirs(self.server.path("s", "zdir"), exist_ok=True)
        with open(self.server.path("s", "a<b>.txt"), "w") as f:
            f.write("x")
        status, headers, body = get("/s/")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        text = body.decode()
        self.assertIn('<a href="a%3Cb%3E.txt">a&lt;b&gt;.txt</a>', text)
        self.assertIn('<a href="zdir/">zdir/</a>', text)
        self.assertLess(text.index("a%3Cb"), text.index("zdir/"))
        self.assertEqual(get("/s/zdir")[1].get("location"), "zdir/")

    def test_paths_cannot_leave_the_folder(self):
        # Each is redirected to its cleaned path, which lies outside /s/.
        for raw, location in (("/s/../README", "/README"), ("/s/%2e%2e/x", "/x"),
                              ("/s/..%2f..%2fetc/passwd", "/etc/passwd")):
            status, headers, _ = get(raw)
            self.assertEqual((status, headers.get("location")), (301, location), raw)
        status, _, body = get("/s/..%2f..%2fetc%2fpasswd")
        self.assertNotIn(b"root:", body)


def raw_get(path, timeout=5.0):
    """GET `path` (raw bytes, sent as given) on a fresh connection."""
    return raw_answer(b"GET " + path + b" HTTP/1.1\r\nHost: localhost:9090\r\nConnection: close\r\n\r\n",
                      read_timeout=timeout)


class SharedFolderIsolationTest(ServerTest):
    """Pages in the shared folder run apart from the tools."""

    def test_every_answer_under_s_is_sandboxed(self):
        with open(self.server.path("s", "page.html"), "w") as f:
            f.write("<h1>uploaded</h1>")
        # The readme is written beside the server, a moment after it starts.
        readme = self.server.path("s", "说明.html")
        deadline = time.time() + 10
        while time.time() < deadline and not os.path.exists(readme):
            time.sleep(0.05)
        os.makedirs(self.server.path("s", "sub"), exist_ok=True)
        for path, want in (("/s/page.html", 200), ("/s/", 200), ("/s/sub", 301), ("/s/missing.png", 404),
                           ("/s/%E8%AF%B4%E6%98%8E.html", 200)):
            status, headers, _ = get(path)
            self.assertEqual(status, want, path)
            self.assertEqual(headers.get("content-security-policy"), "sandbox allow-downloads", path)
            self.assertEqual(headers.get("x-content-type-options"), "nosniff", path)
            self.assertNotIn("x-frame-options", headers, path)

    def test_tool_answers_cannot_be_framed(self):
        for path in ("/", "/tool/post", "/tool/md", "/tool/getversion", "/static/mkd/"):
            status, headers, _ = get(path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers.get("x-frame-options"), "SAMEORIGIN", path)
            self.assertEqual(headers.get("content-security-policy"), "frame-ancestors 'self'", path)


class NonRegularFileTest(ServerTest):
    """Named pipes, sockets and devices in the shared folder answer 404 at
    once and never hold the server."""

    def setUp(self):
        self.pipes = [self.server.path("s", name) for name in ("pipe", "pipe.txt", "pipe.png")]
        for p in self.pipes:
            if not os.path.exists(p):
                os.mkfifo(p)
        link = self.server.path("s", "zero")
        if not os.path.lexists(link):
            os.symlink("/dev/zero", link)
        os.makedirs(self.server.path("s", "piped"), exist_ok=True)
        index = self.server.path("s", "piped", "index.html")
        if not os.path.exists(index):
            os.mkfifo(index)
        self.pipes.append(index)

    def tearDown(self):
        # Should a request still wait on a pipe, a writer lets it go.
        for p in self.pipes:
            try:
                os.close(os.open(p, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass

    def test_pipes_and_devices_answer_404_without_blocking(self):
        paths = [b"/s/pipe", b"/s/pipe.txt", b"/s/pipe.png", b"/s/zero"] * 3
        started = time.time()
        with concurrent.futures.ThreadPoolExecutor(len(paths)) as pool:
            answers = list(pool.map(lambda p: raw_get(p, timeout=5)[0], paths))
        self.assertEqual(answers, [404] * len(paths))
        self.assertLess(time.time() - started, 5)
        # The folder whose index is a pipe is listed instead.
        status, _, body, _ = raw_get(b"/s/piped/")
        self.assertEqual(status, 200)
        self.assertIn(b"index.html", body)
        # Every route still answers.
        self.assertEqual(get("/tool/getversion")[0], 200)


class UploadTest(ServerTest):
    def post_file(self, path, filename, data):
        body, ctype = multipart({}, {"file": (filename, data)})
        status, _, reply = request("POST", path, body=body, headers={"Content-Type": ctype})
        self.assertEqual(status, 200)
        return json.loads(reply)

    def test_upload_stores_and_replaces(self):
        reply = self.post_file("/tool/upload", "dir/sub/report.bin", b"\x00\x01first")
        self.assertEqual(reply, {"code": 1, "msg": "上传成功", "data": {"path": "./upload/report.bin"}})
        reply = self.post_file("/tool/upload", "report.bin", b"second")
        self.assertEqual(reply["code"], 1)
        with open(self.server.path("upload", "report.bin"), "rb") as f:
            self.assertEqual(f.read(), b"second")
        reply = self.post_file("/tool/upload", "a\\b.txt", b"x")
        self.assertEqual(reply["data"]["path"], "./upload/a\\b.txt")

    def test_supload_lands_in_shared_folder(self):
        reply = self.post_file("/tool/supload", "shared.txt", b"hello lan")
        self.assertEqual(reply["data"]["path"], "./s/shared.txt")
        self.assertIn(b"shared.txt", get("/s/")[2])
        self.assertEqual(get("/s/shared.txt")[2], b"hello lan")

    def test_errors_and_upload_page(self):
        body, ctype = multipart({"other": "x"}, {})
        reply = json.loads(request("POST", "/tool/upload", body=body, headers={"Content-Type": ctype})[2])
        self.assertEqual(reply["code"], -1)
        self.assertTrue(reply["msg"].startswith("读取文件失败"))
        reply = json.loads(get("/tool/supload")[2])
        self.assertEqual(reply["code"], -1)
        status, headers, page = get("/tool/upload")
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        for text in ("<title>上传</title>", 'name="file"', "上传图片", 'enctype="multipart/form-data"'):
            self.assertIn(text.encode(), page)
        for name in (".", ".."):
            reply = self.post_file("/tool/upload", name, b"x")
            self.assertEqual(reply["code"], -4, name)

    def test_large_upload_streams_to_disk(self):
        size = 120 * 1024 * 1024
        boundary = "bigBoundaryXYZ"
        head = ("--%s\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                "Content-Type: application/octet-stream\r\n\r\n" % boundary).encode()
        tail = ("\r\n--%s--\r\n" % boundary).encode()
        block = bytes(range(256)) * 4096  # 1 MiB

        def body():
            yield head
            for _ in range(size // len(block)):
                yield block
            yield tail

        import http.client
        before = self.server.rss_kib()
        conn = http.client.HTTPConnection("127.0.0.1", 9090, timeout=120)
        conn.putrequest("POST", "/tool/supload")
        conn.putheader("Content-Type", "multipart/form-data; boundary=" + boundary)
        conn.putheader("Content-Length", str(len(head) + size + len(tail)))
        conn.endheaders()
        for chunk in body():
            conn.send(chunk)
        reply = json.loads(conn.getresponse().read())
        conn.close()
        self.assertEqual(reply["code"], 1, reply)
        self.assertEqual(os.path.getsize(self.server.path("s", "big.bin")), size)
        grown_mib = (self.server.rss_kib() - before) / 1024
        self.assertLess(grown_mib, 40, "resident memory grew by %.1f MiB" % grown_mib)


if __name__ == "__main__":
    unittest.main()
