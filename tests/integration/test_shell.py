"""The process shell and front controller: start-up lines, the listener,
routing and redirects, the reply envelope, wire-level robustness."""

import json
import os
import socket
import subprocess
import tempfile
import unittest

from harness import BIN, PORT, ServerTest, Wickmere, get, port_open, raw_exchange, request


class StartupTest(unittest.TestCase):
    def test_console_lines_and_shared_folder(self):
        with Wickmere() as w:
            self.assertTrue(w.wait_line("请访问地址:http://localhost:9090"), w.lines)
            # The store's two lines come first.
            self.assertEqual(w.lines[0], "start")
            self.assertTrue(w.lines[1].startswith("数据保存地址:"), w.lines)
            self.assertIn("请访问地址:http://localhost:9090", w.lines[2])
            self.assertTrue(w.wait_line("打开浏览器"), w.lines)
            opener = [l for l in w.lines if "打开浏览器" in l][0]
            self.assertIn(opener, ("如没有打开浏览器,请手动打开浏览器,输入:http://localhost:9090",
                                   "请手动打开浏览器，输入:http://localhost:9090"))
            self.assertTrue(os.path.isdir(w.path("s")))

    def test_existing_shared_folder_is_kept(self):
        def prepare(d):
            os.makedirs(os.path.join(d, "s", "keep"))
            with open(os.path.join(d, "s", "keep", "a.txt"), "w") as f:
                f.write("mine")
        with Wickmere(prepare=prepare) as w:
            status, _, body = get("/s/keep/a.txt")
            self.assertEqual((status, body), (200, b"mine"))

    def test_port_taken_exits_with_clear_line(self):
        with Wickmere():
            second = Wickmere()
            try:
                proc = subprocess.run([second.binary], cwd=second.workdir, capture_output=True, timeout=20,
                                      env={"PATH": "/usr/bin:/bin"})
            finally:
                second.__exit__(None, None, None)
            out = proc.stdout.decode()
            self.assertNotEqual(proc.returncode, 0)
            self.assertIn("请访问地址:http://localhost:9090", out)
            self.assertIn("无法监听端口 9090", out)


class CommandLineTest(unittest.TestCase):
    def test_help_version_and_unknown_arguments_exit_without_serving(self):
        cases = [
            (["--help"], 0, "用法: wickmere [--help | --version]", ""),
            (["-h"], 0, "用法: wickmere [--help | --version]", ""),
            (["--version"], 0, "wickmere 2.0\n", ""),
            (["--port", "1"], 2, "", "未知参数: --port"),
        ]
        for args, status, out, err in cases:
            with tempfile.TemporaryDirectory() as d:
                proc = subprocess.run([os.path.abspath(BIN)] + args, cwd=d, capture_output=True, timeout=10,
                                      env={"PATH": "/usr/bin:/bin"})
                self.assertEqual(proc.returncode, status, args)
                self.assertIn(out, proc.stdout.decode(), args)
                self.assertIn(err, proc.stderr.decode(), args)
                # Nothing was started: no data file, no shared folder, no listener.
                self.assertEqual(os.listdir(d), [], args)
                self.assertFalse(port_open(PORT))


class RoutingTest(ServerTest):
    def test_unknown_paths_answer_home_page(self):
        for path in ("/", "/nothing/here", "/tool/nosuch"):
            status, headers, body = get(path)
            self.assertEqual(status, 200, path)
            self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
            self.assertIn("本地post请求与接口压力测试".encode(), body, path)

    def test_redirects(self):
        cases = [
            ("/s", "/s/"),
            ("/static", "/static/"),
            ("/tool/../s/", "/s/"),
            ("//tool//x", "/tool/x"),
            ("/a/./b?q=1", "/a/b?q=1"),
            ("/s/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd"),
        ]
        for path, location in cases:
            status, headers, _ = get(path)
            self.assertEqual(status, 301, path)
            self.assertEqual(headers["location"], location, path)

    def test_every_method_reaches_the_handler(self):
        for method in ("GET", "POST", "PUT", "DELETE", "PATCH"):
            status, _, body = request(method, "/tool/getversion")
            self.assertEqual(status, 200, method)
            self.assertEqual(body, b'{"code":-1,"msg":"","data":null}', method)


class EnvelopeTest(ServerTest):
    def test_json_and_jsonp_byte_exact(self):
        expected = b'{"code":-1,"msg":"","data":null}'
        status, headers, body = get("/tool/getversion")
        self.assertEqual((status, body), (200, expected))
        self.assertEqual(headers["content-type"], "application/json;charset=utf-8")

        status, headers, body = get("/tool/getversion?callback=cb")
        self.assertEqual((status, body), (200, b"cb(" + expected + b")"))
        self.assertEqual(headers["content-type"], "application/javascript;charset=utf-8")

        status, headers, body = get("/tool/getversion?callback=")
        self.assertEqual(body, expected)

        status, headers, body = request("POST", "/tool/getversion", body="callback=fromBody",
                                        headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(body, b"fromBody(" + expected + b")")

    def test_local_ip_payload(self):
        status, _, body = get("/tool/ajaxlocalip")
        reply = json.loads(body)
        self.assertEqual((reply["code"], reply["msg"]), (1, "ok"))
        self.assertEqual(reply["data"]["port"], "9090")
        self.assertIsInstance(reply["data"]["ips"], list)
        for ip in reply["data"]["ips"]:
            self.assertFalse(ip.startswith("127") or "::" in ip, ip)
        # Keys of a map come out sorted, compact, no trailing newline.
        self.assertTrue(body.startswith(b'{"code":1,"msg":"ok","data":{"ips":'), body)
        self.assertFalse(body.endswith(b"\n"))


class WireTest(ServerTest):
    def test_malformed_requests_get_clean_errors(self):
        cases = [
            (b"NONSENSE\r\n\r\n", b"400"),
            (b"GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nContent-Length: 7\r\n\r\nhello", b"400"),
            (b"GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + b"a" * (2 << 20) + b"\r\n\r\n", b"431"),
            (b"GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n", b"400"),
        ]
        for data, code in cases:
            reply = raw_exchange(data)
            self.assertTrue(reply.startswith(b"HTTP/1.1 " + code), (data[:40], reply[:80]))
        # The server still answers afterwards.
        self.assertEqual(get("/tool/getversion")[0], 200)

    def test_keep_alive_and_half_close(self):
        two = (b"GET /tool/getversion HTTP/1.1\r\nHost: localhost\r\n\r\n"
               b"GET /tool/getversion HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
        reply = raw_exchange(two)
        self.assertEqual(reply.count(b"HTTP/1.1 200 OK"), 2, reply)
        with socket.create_connection(("127.0.0.1", PORT)) as s:
            s.sendall(b"GET /tool/getversion HTTP/1.1\r\nHost: localhost\r\n\r\n")
            s.shutdown(socket.SHUT_WR)
            data = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            self.assertIn(b'{"code":-1', data)


if __name__ == "__main__":
    unittest.main()
