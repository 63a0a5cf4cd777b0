"""Site services against a local fake site: the version record, the remote
lists with their cache, and the shared-folder readme."""

import json
import os
import tempfile
import time
import unittest

from fake_site import FakeSite
from harness import SITE_BIN, Wickmere, get


def wait_for(predicate, timeout=5):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


class VersionTest(unittest.TestCase):
    def test_switch_code_replaces_pages(self):
        with FakeSite() as site:
            site.set("v2", {"code": 1, "data": {"V": "2.0", "Z": "1000", "S": "closed"}})
            with Wickmere(SITE_BIN):
                self.assertTrue(wait_for(lambda: get("/")[2] == b"closed"))
                self.assertEqual(get("/tool/anything")[2], b"closed")
                # Assets and endpoints are not pages.
                self.assertEqual(get("/static/js/offcanvas.js")[0], 200)
                self.assertEqual(json.loads(get("/tool/getversion")[2]),
                                 {"code": -2, "msg": "no new version", "data": None})

    def test_new_version_link_and_endpoint(self):
        with FakeSite() as site:
            site.set("v2", {"code": 1, "data": {"V": "2.0", "Z": "", "S": ""}})
            with Wickmere(SITE_BIN):
                self.assertTrue(wait_for(lambda: site.count("v2") >= 1))
                self.assertNotIn("有新版本".encode(), get("/")[2])
                site.set("v2", {"code": 1, "data": {"V": 2.1, "Z": "7", "S": "<b>x</b>"}})
                status, _, body = get("/tool/getversion")
                self.assertEqual(body, b'{"code":1,"msg":"OK","data":{"V":"2.1","Z":"7","S":"\\u003cb\\u003ex\\u003c/b\\u003e","IsN":true}}')
                page = get("/")[2].decode()
                self.assertIn("有新版本:2.1", page)
                site.set("v2", {"code": 0})
                self.assertEqual(get("/tool/getversion")[2], b'{"code":-1,"msg":"","data":null}')
                site.set("v2", b"not json")
                self.assertEqual(get("/tool/getversion")[2], b'{"code":-1,"msg":"","data":null}')


class RemoteListTest(unittest.TestCase):
    def test_lists_are_cached_and_empty_ones_refetched(self):
        with FakeSite() as site:
            site.set("func/list", {"code": 1, "data": {"flist": "<li>tool</li>"}})
            site.set("func/leadlist", {"code": 1, "data": {"leadlist": ""}})
            with Wickmere(SITE_BIN):
                for _ in range(3):
                    self.assertEqual(get("/tool/funclist")[2], b"<li>tool</li>")
                self.assertEqual(site.count("func/list"), 1)
                for _ in range(2):
                    self.assertEqual(get("/tool/fetchleadlist")[2], b"")
                self.assertEqual(site.count("func/leadlist"), 2)

    def test_failed_site_gives_empty_reply(self):
        with FakeSite() as site:
            site.set("func/list", {"code": 3, "data": {"flist": "nope"}})
            with Wickmere(SITE_BIN):
                status, _, body = get("/tool/funclist")
                self.assertEqual((status, body), (200, b""))


class ReadmeTest(unittest.TestCase):
    def test_site_readme_written_verbatim(self):
        text = "<html><body>共享目录说明 & more</body></html>"
        with FakeSite() as site:
            site.set("func/localdesc", {"code": 1, "data": {"localdesc": text}})
            with Wickmere(SITE_BIN) as w:
                path = w.path("s", "说明.html")
                self.assertTrue(wait_for(lambda: os.path.exists(path) and open(path, encoding="utf-8").read() == text))
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)

    def test_readme_never_written_through_a_link_or_into_a_pipe(self):
        text = "<p>说明</p>"
        outside = tempfile.NamedTemporaryFile(delete=False)
        outside.write(b"keep me")
        outside.close()

        def prepare(kind):
            def make(workdir):
                os.makedirs(os.path.join(workdir, "s"))
                path = os.path.join(workdir, "s", "说明.html")
                if kind == "link":
                    os.symlink(outside.name, path)
                else:
                    os.mkfifo(path)
            return make

        try:
            with FakeSite() as site:
                site.set("func/localdesc", {"code": 1, "data": {"localdesc": text}})
                for kind in ("link", "pipe"):
                    with self.subTest(kind=kind), Wickmere(SITE_BIN, prepare=prepare(kind)) as w:
                        self.assertTrue(w.wait_line("说明.html: "), w.lines)
                        self.assertEqual(get("/")[0], 200)
            with open(outside.name, "rb") as f:
                self.assertEqual(f.read(), b"keep me")
        finally:
            os.unlink(outside.name)


if __name__ == "__main__":
    unittest.main()
