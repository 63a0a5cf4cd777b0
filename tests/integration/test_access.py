"""Who may reach what: cross-site browser requests and foreign Host names are
refused on this machine; from another machine (a network namespace joined by
a veth pair) only the shared folder and static files answer."""

import json
import os
import shutil
import subprocess
import unittest

from harness import ServerTest, get

NS = "wmtest-lan"
HOST_IP, NS_IP = "10.213.7.1", "10.213.7.2"


class BrowserOriginTest(ServerTest):
    def test_refused(self):
        cases = [
            {"Sec-Fetch-Site": "cross-site"},
            {"Origin": "http://evil.example"},
            {"Origin": "null"},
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

    def lan_get(self, path):
        out = run("ip", "netns", "exec", NS, "/usr/bin/python3", "-c",
                  "import http.client,sys\n"
                  "c=http.client.HTTPConnection(sys.argv[1],9090,timeout=10)\n"
                  "c.request('GET',sys.argv[2]);r=c.getresponse();b=r.read()\n"
                  "sys.stdout.write(str(r.status)+'\\n'+b.decode('utf-8','replace'))",
                  HOST_IP, path)
        status, _, body = out.stdout.partition("\n")
        return int(status), body

    def test_lan_reaches_only_shared_things(self):
        with open(self.server.path("s", "lan.txt"), "w") as f:
            f.write("for the phone")
        self.assertEqual(self.lan_get("/s/lan.txt"), (200, "for the phone"))
        self.assertEqual(self.lan_get("/s/")[0], 200)
        self.assertEqual(self.lan_get("/static/js/offcanvas.js")[0], 200)
        status, body = self.lan_get("/tool/ajaxlocalip")
        self.assertEqual(status, 200)
        self.assertIn(HOST_IP, json.loads(body)["data"]["ips"])
        for path in ("/", "/tool/getversion", "/tool/upload", "/tool/post"):
            status, body = self.lan_get(path)
            self.assertEqual(status, 403, path)
            self.assertIn("禁止访问", body)


if __name__ == "__main__":
    unittest.main()
