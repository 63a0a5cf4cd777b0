"""The workspace store through the real binary: its start-up lines, the data
file, the environment, project and document-group endpoints byte for byte,
data kept across restarts, files shared with the reference bbolt and Go's gob,
bad data files, SIGKILL in the middle of a stream of writes, the history
log's order and durability under load, shutdown on SIGTERM, and a full disk."""

import json
import os
import random
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from harness import BIN, PORT, Wickmere, get, port_open, request

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_DIR = os.path.dirname(os.path.abspath(BIN))
STORE_TOOL = os.environ.get("WICKMERE_STORE_TOOL", os.path.join(BUILD_DIR, "tests", "interop", "store_tool"))
GOBOLT_SRC = os.path.join(HERE, "..", "interop", "gobolt")
DATA_FILE = os.path.join("data", "quillet_blot.db")
BUCKETS = ["history", "hrel", "env", "env_name", "project", "doc"]

OK = '{"code":1,"msg":"OK","data":null}'
PARAMS = '{"code":-1,"msg":"params error","data":null}'
ADD_FAILED = '{"code":-2,"msg":"添加变量环境","data":null}'
GET_ERROR = '{"code":-2,"msg":"get error","data":null}'


def post(path, fields=None, query=""):
    """POSTs `fields` as a URL-encoded body; returns (content type, body text)."""
    body = urllib.parse.urlencode(fields or {})
    target = path + ("?" + query if query else "")
    status, headers, data = request("POST", target, body=body.encode(),
                                    headers={"Content-Type": "application/x-www-form-urlencoded"})
    assert status == 200, (target, status)
    return headers.get("content-type"), data.decode("utf-8")


def reply(path, fields=None):
    return post(path, fields)[1]


def failed_add(message):
    return '{"code":-2,"msg":"添加变量环境%s","data":null}' % message


def listing(key, items):
    return '{"code":1,"msg":"OK","data":{"%s":[%s]}}' % (key, ",".join(items))


def id_name(i, name):
    return '{"id":%s,"name":"%s"}' % (i if isinstance(i, int) else '"%s"' % i, name)


def env_map(pairs):
    return '{"code":1,"msg":"OK","data":{"env":{%s}}}' % ",".join('"%s":"%s"' % kv for kv in pairs)


def run_steps(test, steps):
    """Runs (path, fields, expected body) rows in order."""
    for path, fields, expected in steps:
        ctype, body = post(path, fields)
        test.assertEqual(body, expected, (path, fields))
        test.assertEqual(ctype, "application/json;charset=utf-8", path)


def store_tool(*args):
    return subprocess.run([STORE_TOOL] + list(args), capture_output=True, text=True, timeout=120)


def dump_entries(dump_text):
    """Parses the canonical dump form: {bucket: {"#seq": n, key hex: value form}}."""
    out = {}
    for line in dump_text.splitlines():
        bucket, key, value = line.split("\t")
        out.setdefault(bucket, {})[key] = value
    return out


def hx(text):
    return text.encode("utf-8").hex()


_gobolt = {}


def gobolt():
    """The reference tool (reference bbolt + Go's gob), built once; None without Go."""
    if "path" not in _gobolt:
        _gobolt["path"] = None
        go = shutil.which("go")
        if go and os.path.exists("/usr/share/gocode/src/go.etcd.io/bbolt/db.go"):
            out_dir = tempfile.mkdtemp(prefix="wickmere-gobolt-")
            env = dict(os.environ, GOPATH="/usr/share/gocode", GO111MODULE="off", GOFLAGS="",
                       GOCACHE=os.path.join(BUILD_DIR, "tests", "interop", "go-cache"))
            subprocess.run([go, "build", "-o", os.path.join(out_dir, "gobolt"), "."], cwd=GOBOLT_SRC, env=env,
                           check=True, capture_output=True, timeout=600)
            _gobolt["path"] = os.path.join(out_dir, "gobolt")
    return _gobolt["path"]


def tearDownModule():
    if _gobolt.get("path"):
        shutil.rmtree(os.path.dirname(_gobolt["path"]), ignore_errors=True)


class Workdir:
    """A temporary working folder that outlives several starts of the binary."""

    def __enter__(self):
        self.path = os.path.realpath(tempfile.mkdtemp(prefix="wickmere-store-"))
        return self

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)

    def file(self):
        return os.path.join(self.path, DATA_FILE)


class FileChecks:
    """Consistency checks of a data file by our checker and, with Go, by bbolt's."""

    def assertFileConsistent(self, path):
        res = store_tool("check", path)
        self.assertEqual(res.returncode, 0, "our check: " + res.stdout + res.stderr)
        tool = gobolt()
        if tool:
            res = subprocess.run([tool, "check", path], capture_output=True, text=True, timeout=120)
            self.assertEqual(res.returncode, 0, "bbolt check: " + res.stdout + res.stderr)

    def ourDump(self, path):
        res = store_tool("dump", path)
        self.assertEqual(res.returncode, 0, res.stderr)
        return res.stdout


class StartupTest(unittest.TestCase, FileChecks):
    def test_first_and_second_start(self):
        with Workdir() as d:
            expected_lines = ["start", "数据保存地址:" + d.file(), "请访问地址:http://localhost:9090"]
            with Wickmere(workdir=d.path) as w:
                self.assertTrue(w.wait_line("请访问地址"), w.lines)
                self.assertEqual(w.lines[:3], expected_lines)
            self.assertTrue(os.path.isfile(d.file()))
            self.assertFileConsistent(d.file())
            first = self.ourDump(d.file())
            self.assertEqual(sorted(dump_entries(first)), sorted(BUCKETS))
            for bucket in BUCKETS:
                self.assertEqual(dump_entries(first)[bucket], {"#seq": "0"}, bucket)

            with Wickmere(workdir=d.path) as w:
                self.assertTrue(w.wait_line("请访问地址"), w.lines)
                self.assertEqual(w.lines[:3], expected_lines)
            self.assertEqual(self.ourDump(d.file()), first)
            self.assertFileConsistent(d.file())

    def test_data_survives_restarts(self):
        writes = [
            ("/tool/ajaxaddenv", {"name": "开发"}),
            ("/tool/ajaxaddenv", {"name": "测试"}),
            ("/tool/ajaxupdateenv", {"envnamesel": "2", "envkey": "host", "envvalue": "127.0.0.1:8080"}),
            ("/tool/ajaxaddproject", {"name": "项目"}),
            ("/tool/adddoc", {"pro": "1", "fenzu": "接口"}),
        ]
        reads = [
            ("/tool/ajaxgetenvname", {}),
            ("/tool/ajaxgetenv", {"envnamesel": "2"}),
            ("/tool/ajaxgetprojectname", {}),
            ("/tool/ajaxgetdoc", {"pro": "1"}),
        ]
        with Workdir() as d:
            with Wickmere(workdir=d.path):
                for path, fields in writes:
                    self.assertEqual(reply(path, fields), OK, path)
                before = [reply(path, fields) for path, fields in reads]
            with Wickmere(workdir=d.path):
                self.assertEqual([reply(path, fields) for path, fields in reads], before)
                # Sequences continue where they stopped.
                self.assertEqual(reply("/tool/ajaxaddenv", {"name": "三"}), OK)
                self.assertEqual(reply("/tool/adddoc", {"pro": "1", "fenzu": "二"}), OK)
                self.assertEqual(reply("/tool/ajaxgetenvname"),
                                 listing("envname", [id_name(1, "开发"), id_name(2, "测试"), id_name(3, "三")]))
                self.assertEqual(reply("/tool/ajaxgetdoc", {"pro": "1"}),
                                 listing("doc", [id_name("doc_1_1", "接口"), id_name("doc_1_2", "二")]))
            self.assertFileConsistent(d.file())

    def test_second_process_waits_for_the_lock(self):
        with Workdir() as d:
            second = None
            lines = []
            try:
                with Wickmere(workdir=d.path):
                    second = subprocess.Popen([os.path.abspath(BIN)], cwd=d.path, stdout=subprocess.PIPE,
                                              stderr=subprocess.STDOUT, env={"PATH": "/usr/bin:/bin"})
                    waiting = threading.Event()
                    listening = threading.Event()

                    def read():
                        for raw in second.stdout:
                            line = raw.decode("utf-8", "replace").rstrip("\n")
                            lines.append(line)
                            if "等待" in line:
                                waiting.set()
                            if line.startswith("请访问地址"):
                                listening.set()

                    reader = threading.Thread(target=read, daemon=True)
                    reader.start()
                    self.assertTrue(waiting.wait(10), lines)
                    self.assertEqual(lines, ["start", "数据文件正被另一个进程使用，等待它释放: " + d.file()])
                    self.assertFalse(listening.is_set())
                # The first process has ended: the second opens the file and serves.
                self.assertTrue(listening.wait(10), lines)
                self.assertEqual(lines[2:4], ["数据保存地址:" + d.file(), "请访问地址:http://localhost:9090"])
                self.assertEqual(sum("等待" in l for l in lines), 1, lines)
            finally:
                if second:
                    second.kill()
                    second.wait()
                    second.stdout.close()


class EndpointTest(unittest.TestCase):
    """Each test gets a fresh working folder, so ids start at 1."""

    def setUp(self):
        self.server = Wickmere()
        self.server.__enter__()

    def tearDown(self):
        self.server.__exit__(None, None, None)

    def test_environments_and_variables(self):
        run_steps(self, [
            ("/tool/ajaxgetenvname", {}, listing("envname", [])),
            ("/tool/ajaxaddenv", {"name": "开发 <dev>"}, OK),
            ("/tool/ajaxaddenv", {"name": "prod&"}, OK),
            ("/tool/ajaxgetenvname", {},
             listing("envname", [id_name(1, "开发 \\u003cdev\\u003e"), id_name(2, "prod\\u0026")])),
            ("/tool/ajaxgetenv", {"envnamesel": "1"}, env_map([])),
            ("/tool/ajaxupdateenv", {"envnamesel": "1", "envkey": "host", "envvalue": "a"}, OK),
            ("/tool/ajaxupdateenv", {"envnamesel": "1", "envkey": "host", "envvalue": "b:8080"}, OK),
            ("/tool/ajaxupdateenv", {"envnamesel": "1", "envkey": " sp ", "envvalue": "值<>"}, OK),
            ("/tool/ajaxupdateenv", {"envnamesel": "2", "envkey": "host", "envvalue": "two"}, OK),
            # The id text is used as given: "01" finds environment 1 but keys its own variables.
            ("/tool/ajaxupdateenv", {"envnamesel": "01", "envkey": "k", "envvalue": "v"}, OK),
            ("/tool/ajaxupdateenv", {"envnamesel": "7", "envkey": "k", "envvalue": "v"},
             failed_add("环境项目id获取失败，因此不能添加")),
            ("/tool/ajaxupdateenv", {"envnamesel": "x", "envkey": "k", "envvalue": "v"},
             failed_add("环境项目id传递的不正确")),
            ("/tool/ajaxupdateenv", {"envnamesel": "-1", "envkey": "k", "envvalue": "v"},
             failed_add("环境项目id获取失败，因此不能添加")),
            ("/tool/ajaxgetenv", {"envnamesel": "1"}, env_map([(" sp ", "值\\u003c\\u003e"), ("host", "b:8080")])),
            ("/tool/ajaxgetenv", {"envnamesel": "2"}, env_map([("host", "two")])),
            ("/tool/ajaxgetenv", {"envnamesel": "01"}, env_map([("k", "v")])),
            ("/tool/ajaxgetenv", {"envnamesel": "7"}, env_map([])),
        ])

    def test_projects_and_document_groups(self):
        steps = [
            ("/tool/ajaxgetprojectname", {}, listing("pro", [])),
            ("/tool/ajaxaddproject", {"name": "项目一"}, OK),
            ("/tool/ajaxaddproject", {"name": "\"second\""}, OK),
            ("/tool/ajaxgetprojectname", {}, listing("pro", [id_name(1, "项目一"), id_name(2, '\\"second\\"')])),
            ("/tool/ajaxgetdoc", {"pro": "1"}, listing("doc", [])),
            ("/tool/adddoc", {"pro": "1", "fenzu": "分组 A"}, OK),
            ("/tool/adddoc", {"pro": "1", "fenzu": "b"}, OK),
            ("/tool/adddoc", {"pro": "2", "fenzu": "c"}, OK),
        ]
        # Groups 4 to 9 go to a project nobody created; the "doc" sequence is shared.
        steps += [("/tool/adddoc", {"pro": "99", "fenzu": "g%d" % n}, OK) for n in range(4, 10)]
        steps += [
            ("/tool/adddoc", {"pro": "1", "fenzu": "十"}, OK),
            ("/tool/ajaxgetdoc", {"pro": "1"},
             listing("doc", [id_name("doc_1_1", "分组 A"), id_name("doc_1_10", "十"), id_name("doc_1_2", "b")])),
            ("/tool/ajaxgetdoc", {"pro": "2"}, listing("doc", [id_name("doc_2_3", "c")])),
            ("/tool/ajaxgetdoc", {"pro": "99"},
             listing("doc", [id_name("doc_99_%d" % n, "g%d" % n) for n in range(4, 10)])),
            ("/tool/ajaxgetdoc", {"pro": "9"}, listing("doc", [])),
        ]
        run_steps(self, steps)
        self.assertTrue(self.server.wait_line("doc_1_"), self.server.lines)

    def test_missing_parameters_change_nothing(self):
        cases = [
            ("/tool/ajaxaddenv", {}),
            ("/tool/ajaxaddenv", {"name": ""}),
            ("/tool/ajaxupdateenv", {"envkey": "k", "envvalue": "v"}),
            ("/tool/ajaxupdateenv", {"envnamesel": "1", "envvalue": "v"}),
            ("/tool/ajaxupdateenv", {"envnamesel": "1", "envkey": "k", "envvalue": ""}),
            ("/tool/ajaxgetenv", {}),
            ("/tool/ajaxaddproject", {"other": "x"}),
            ("/tool/adddoc", {"fenzu": "g"}),
            ("/tool/adddoc", {"pro": "1"}),
            ("/tool/ajaxgetdoc", {"pro": ""}),
        ]
        for path, fields in cases:
            self.assertEqual(reply(path, fields), PARAMS, (path, fields))
        # Fields are read from the body only: the same fields in the query do not count.
        for path, query in [("/tool/ajaxaddenv", "name=x"), ("/tool/ajaxaddproject", "name=x"),
                            ("/tool/ajaxgetenv", "envnamesel=1"), ("/tool/adddoc", "pro=1&fenzu=g"),
                            ("/tool/ajaxgetdoc", "pro=1")]:
            self.assertEqual(post(path, {}, query)[1], PARAMS, path)
            status, _, body = get(path + "?" + query)
            self.assertEqual((status, body.decode()), (200, PARAMS), path)
        for path, key in [("/tool/ajaxgetenvname", "envname"), ("/tool/ajaxgetprojectname", "pro")]:
            self.assertEqual(reply(path), listing(key, []), path)

    def test_callback_gives_jsonp(self):
        ctype, body = post("/tool/ajaxgetenvname", query="callback=cb")
        self.assertEqual((ctype, body), ("application/javascript;charset=utf-8",
                                         "cb(" + listing("envname", []) + ")"))
        ctype, body = post("/tool/ajaxaddenv", {"name": "e", "callback": "f"})
        self.assertEqual((ctype, body), ("application/javascript;charset=utf-8", "f(" + OK + ")"))


class BadFileTest(unittest.TestCase):
    """A data file that does not open: a clear console line, pages still served,
    and every endpoint answers its error envelope."""

    @staticmethod
    def write_data(content):
        def prepare(d):
            os.makedirs(os.path.join(d, "data"))
            with open(os.path.join(d, DATA_FILE), "wb") as f:
                f.write(content)
        return prepare

    @staticmethod
    def data_is_a_file(d):
        with open(os.path.join(d, "data"), "w") as f:
            f.write("not a folder")

    def test_unopenable_files(self):
        rng = random.Random(7)
        garbage = bytes(rng.randrange(256) for _ in range(4 * 4096))
        cases = [
            ("two garbage metas", self.write_data(garbage), "invalid database"),
            ("truncated", self.write_data(garbage[:100]), "file size too small"),
            ("data is a file", self.data_is_a_file, "not a directory"),
        ]
        closed = "数据文件没有打开"
        expected = [
            ("/tool/ajaxaddenv", {"name": "e"}, ADD_FAILED),
            ("/tool/ajaxupdateenv", {"envnamesel": "1", "envkey": "k", "envvalue": "v"}, failed_add(closed)),
            ("/tool/ajaxgetenv", {"envnamesel": "1"}, GET_ERROR),
            ("/tool/ajaxgetenvname", {}, '{"code":-1,"msg":"没有配置环境变量","data":null}'),
            ("/tool/ajaxaddproject", {"name": "p"}, ADD_FAILED),
            ("/tool/ajaxgetprojectname", {}, '{"code":-1,"msg":"没有配置项目","data":null}'),
            ("/tool/adddoc", {"pro": "1", "fenzu": "g"}, failed_add(closed)),
            ("/tool/ajaxgetdoc", {"pro": "1"}, GET_ERROR),
            # Parameter checks come first.
            ("/tool/ajaxaddenv", {}, PARAMS),
        ]
        for name, prepare, console in cases:
            with self.subTest(name), Wickmere(prepare=prepare) as w:
                self.assertTrue(w.wait_line("请访问地址"), w.lines)
                self.assertEqual(w.lines[0], "start")
                self.assertIn(console, w.lines[1].lower())
                self.assertEqual(w.lines[2], "请访问地址:http://localhost:9090")
                status, _, body = get("/")
                self.assertEqual(status, 200)
                self.assertIn("本地post请求与接口压力测试".encode(), body)
                run_steps(self, expected)
                self.assertEqual(w.proc.poll(), None)


class ReferenceInteropTest(unittest.TestCase, FileChecks):
    """Files written by the reference bbolt and Go's gob open in the binary, and
    files the binary writes pass bbolt's check and decode into Go's types."""

    def setUp(self):
        self.tool = gobolt()
        if not self.tool:
            self.skipTest("Go or the reference bbolt sources are not installed")

    def go(self, *args):
        res = subprocess.run([self.tool] + list(args), capture_output=True, text=True, timeout=120)
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        return res.stdout

    def test_reference_file_opens_lists_and_takes_writes(self):
        with Workdir() as d:
            os.makedirs(os.path.join(d.path, "data"))
            self.go("write", d.file())
            with Wickmere(workdir=d.path):
                run_steps(self, [
                    ("/tool/ajaxgetenvname", {}, listing("envname", [
                        id_name(1, "开发环境"), id_name(2, "test \\u003cenv\\u003e"), id_name(3, "prod")])),
                    ("/tool/ajaxgetenv", {"envnamesel": "1"},
                     env_map([("host", "127.0.0.1:8080"), ("token", "令牌\\u0026\\u003c\\u003e")])),
                    ("/tool/ajaxgetenv", {"envnamesel": "10"}, env_map([("host", "ten")])),
                    ("/tool/ajaxgetenv", {"envnamesel": "2"}, env_map([(" host ", "spaced")])),
                    ("/tool/ajaxgetprojectname", {}, listing("pro", [id_name(1, "项目一"), id_name(2, "second")])),
                    ("/tool/ajaxgetdoc", {"pro": "1"}, listing("doc", [
                        id_name("doc_1_1", "分组 A"), id_name("doc_1_2", "group b"), id_name("doc_1_4", "four")])),
                    ("/tool/ajaxgetdoc", {"pro": "2"}, listing("doc", [id_name("doc_2_3", "第三组")])),
                    # Writes continue the reference file's sequences.
                    ("/tool/ajaxaddenv", {"name": "新环境"}, OK),
                    ("/tool/ajaxupdateenv", {"envnamesel": "4", "envkey": "k", "envvalue": "v" * 3000}, OK),
                    ("/tool/ajaxaddproject", {"name": "三"}, OK),
                    ("/tool/adddoc", {"pro": "3", "fenzu": "新组"}, OK),
                    ("/tool/ajaxgetdoc", {"pro": "3"}, listing("doc", [id_name("doc_3_5", "新组")])),
                ])
            self.assertFileConsistent(d.file())
            by_go = self.go("dump", d.file())
            self.assertEqual(self.ourDump(d.file()), by_go)
            entries = dump_entries(by_go)
            self.assertEqual(entries["env_name"]["0000000000000004"], "IdName{4;%s}" % hx("新环境"))
            self.assertEqual(entries["env"][hx("env_4_k")], hx("v" * 3000))
            self.assertEqual(entries["project"]["0000000000000003"], "IdName{3;%s}" % hx("三"))
            self.assertEqual(entries["doc"][hx("doc_3_5")], "Doc{%s;%s}" % (hx("doc_3_5"), hx("新组")))
            live = {}
            for i in range(1, 301):  # the reference workload: 250 request keys, every 37th save deletes one
                live[i % 250] = i
                if i % 37 == 0:
                    live.pop((i - 5) % 250, None)
            self.assertEqual(len(entries["history"]), 1 + len(live))

    def test_file_written_through_endpoints_reads_in_reference(self):
        with Workdir() as d:
            with Wickmere(workdir=d.path):
                for i in range(1, 41):
                    self.assertEqual(reply("/tool/ajaxaddenv", {"name": "环境<%d>" % i}), OK)
                    self.assertEqual(reply("/tool/ajaxupdateenv",
                                           {"envnamesel": str(i), "envkey": "key", "envvalue": "值&" * (20 * i)}), OK)
                self.assertEqual(reply("/tool/ajaxaddproject", {"name": "p"}), OK)
                self.assertEqual(reply("/tool/adddoc", {"pro": "1", "fenzu": "组"}), OK)
            self.assertFileConsistent(d.file())
            entries = dump_entries(self.go("dump", d.file()))
            self.assertEqual(entries["env_name"]["#seq"], "40")
            for i in range(1, 41):
                self.assertEqual(entries["env_name"]["%016x" % i], "IdName{%d;%s}" % (i, hx("环境<%d>" % i)))
                self.assertEqual(entries["env"][hx("env_%d_key" % i)], hx("值&" * (20 * i)))
            self.assertEqual(entries["project"], {"#seq": "1", "0000000000000001": "IdName{1;%s}" % hx("p")})
            self.assertEqual(entries["doc"], {"#seq": "1", hx("doc_1_1"): "Doc{%s;%s}" % (hx("doc_1_1"), hx("组"))})


class CrashTest(unittest.TestCase, FileChecks):
    """SIGKILL while several clients write: after every kill the file passes the
    consistency checks, opens again, and holds every write that was answered
    with code 1."""

    ROUNDS = 12

    def test_sigkill_during_writes(self):
        rng = random.Random(20240611)
        acked_envs, acked_vars, acked_docs = [], {}, []
        lock = threading.Lock()
        with Workdir() as d:
            for rnd in range(self.ROUNDS + 1):
                with Wickmere(workdir=d.path) as w:
                    self.assertTrue(w.wait_line("数据保存地址:"), w.lines)
                    self.assertNotIn("invalid database", "\n".join(w.lines))
                    self.verify(acked_envs, acked_vars, acked_docs)
                    if rnd == self.ROUNDS:
                        break
                    if rnd == 0:
                        self.assertEqual(reply("/tool/ajaxaddenv", {"name": "base"}), OK)
                        acked_envs.append("base")
                    kill_after = rng.randrange(5, 60)
                    acked_now = threading.Semaphore(0)
                    killed = threading.Event()
                    failures_before_kill = []

                    def writer(kind, n=0):
                        try:
                            while True:
                                n += 1
                                if kind == "env":
                                    name = "r%d-e%d" % (rnd, n)
                                    ok = reply("/tool/ajaxaddenv", {"name": name}) == OK
                                    with lock:
                                        ok and acked_envs.append(name)
                                elif kind == "var":
                                    key, value = "r%d-k%d" % (rnd, n), ("%d:" % n) * rng.choice([10, 300, 2500])
                                    ok = reply("/tool/ajaxupdateenv",
                                               {"envnamesel": "1", "envkey": key, "envvalue": value}) == OK
                                    with lock:
                                        if ok:
                                            acked_vars[key] = value
                                else:
                                    name = "r%d-g%d" % (rnd, n)
                                    ok = reply("/tool/adddoc", {"pro": "1", "fenzu": name}) == OK
                                    with lock:
                                        ok and acked_docs.append(name)
                                if ok:
                                    acked_now.release()
                        except Exception as e:
                            if not killed.is_set():  # only the kill may end a writer
                                failures_before_kill.append(repr(e))

                    threads = [threading.Thread(target=writer, args=(k,), daemon=True) for k in ("env", "var", "doc")]
                    for t in threads:
                        t.start()
                    for _ in range(kill_after):
                        self.assertTrue(acked_now.acquire(timeout=30), w.lines[-5:])
                    killed.set()
                    w.proc.send_signal(signal.SIGKILL)
                    w.proc.wait()
                    for t in threads:
                        t.join(30)
                    self.assertEqual(failures_before_kill, [])
                self.assertFileConsistent(d.file())
            self.assertGreater(len(acked_envs) + len(acked_vars) + len(acked_docs), self.ROUNDS * 5)

    def verify(self, acked_envs, acked_vars, acked_docs):
        import json
        envs = json.loads(reply("/tool/ajaxgetenvname"))["data"]["envname"]
        ids = [e["id"] for e in envs]
        self.assertEqual(ids, sorted(set(ids)))
        names = [e["name"] for e in envs]
        self.assertEqual(len(names), len(set(names)))
        self.assertLessEqual(set(acked_envs), set(names))
        variables = json.loads(reply("/tool/ajaxgetenv", {"envnamesel": "1"}))["data"]["env"]
        for key, value in acked_vars.items():
            self.assertEqual(variables.get(key), value, key)
        docs = json.loads(reply("/tool/ajaxgetdoc", {"pro": "1"}))["data"]["doc"]
        for doc in docs:
            self.assertRegex(doc["id"], r"^doc_1_[0-9]+$")
        self.assertLessEqual(set(acked_docs), {doc["name"] for doc in docs})


class Target(BaseHTTPRequestHandler):
    """A local target: answers every GET with its path, padded to ?size= bytes."""
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        body = self.path.encode()
        size = int(query.get("size", ["0"])[0])
        body += b"x" * max(0, size - len(body))
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that vanish with the killed server are expected


class TargetServer:
    def __enter__(self):
        self.server = QuietServer(("127.0.0.1", 0), Target)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.base = "http://127.0.0.1:%d" % self.server.server_address[1]
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


def submit(url):
    """One workbench submission; returns the request key when answered with code 1, else None."""
    fields = {"url": url, "seltype": "get", "parms": "", "ck": "", "header": "", "proxy": "", "code": "utf8",
              "cy": "1", "ct": "", "bkv": "kvchuan", "hcid": "area", "cookcid": "area", "jieya": "1",
              "newenv": "-1"}
    answer = json.loads(reply("/tool/ajaxpost", fields))
    return answer["data"]["md5uuid"] if answer["code"] == 1 else None


def history():
    """Every history entry, newest first, as (number, request key, URL)."""
    out, start = [], ""
    while True:
        page = json.loads(reply("/tool/ajaxhistory", {"id": start}))["data"]
        for r in page["data"] or []:
            out.append((int(r["uuid"]), r["md5uuid"], r["headerbase"]["URL"]))
        if not page["isNext"]:
            return out
        start = str(out[-1][0])


def wait_history(count, timeout=30):
    deadline = time.time() + timeout
    while True:
        entries = history()
        if len(entries) >= count or time.time() > deadline:
            return entries
        time.sleep(0.1)


class FsyncLoad:
    """dd writing with fsync beside the data file until stopped."""

    def __init__(self, folder):
        self.folder, self.stop = folder, threading.Event()

    def __enter__(self):
        def run():
            while not self.stop.is_set():
                subprocess.run(["dd", "if=/dev/zero", "of=" + os.path.join(self.folder, "ballast"), "bs=256k",
                                "count=64", "conv=fsync"], capture_output=True)
        self.threads = [threading.Thread(target=run, daemon=True) for _ in range(2)]
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join(30)


class Submitters:
    """Threads that send distinct workbench submissions until the server goes away;
    `acked` collects the request keys answered with code 1."""

    def __init__(self, target, tag, threads=6):
        self.target, self.tag, self.acked, self.lock = target, tag, [], threading.Lock()
        self.gone = threading.Event()  # set just before the test stops the server
        self.failures = []  # what went wrong while the server was meant to be up
        self.threads = [threading.Thread(target=self.run, args=(i,), daemon=True) for i in range(threads)]

    def run(self, i):
        n = 0
        try:
            while True:
                n += 1
                key = submit("%s/%s/t%d/n%d" % (self.target.base, self.tag, i, n))
                if key:
                    with self.lock:
                        self.acked.append(key)
        except Exception as e:
            if not self.gone.is_set():
                with self.lock:
                    self.failures.append(repr(e))

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        for t in self.threads:
            t.join(30)

    def count(self):
        with self.lock:
            return len(self.acked)


class HistoryTest(unittest.TestCase, FileChecks):
    def test_numbers_follow_reply_order_under_fsync_load(self):
        sends = 150
        with Workdir() as d, TargetServer() as target, Wickmere(workdir=d.path):
            with FsyncLoad(d.path):
                urls = ["%s/seq/%d" % (target.base, i) for i in range(sends)]
                for url in urls:
                    self.assertIsNotNone(submit(url))
            entries = wait_history(sends)
            by_number = [url for _, _, url in sorted(entries)]
            self.assertEqual(by_number, urls)

    def test_answered_submissions_lost_to_sigkill(self):
        """Kills the process under a stream of submissions; the share of answered
        submissions missing afterwards is printed and must stay small."""
        rounds = 5
        rng = random.Random(7)
        acked_total = lost_total = 0
        with Workdir() as d, TargetServer() as target:
            for rnd in range(rounds):
                with Wickmere(workdir=d.path) as w:
                    with Submitters(target, "r%d" % rnd) as subs:
                        time.sleep(rng.uniform(1.5, 3.0))
                        subs.gone.set()
                        w.proc.send_signal(signal.SIGKILL)
                        w.proc.wait()
                    self.assertEqual(subs.failures, [])
                self.assertFileConsistent(d.file())
                with Wickmere(workdir=d.path):
                    present = {key for _, key, _ in history()}
                acked = set(subs.acked)
                lost = len(acked - present)
                acked_total += len(acked)
                lost_total += lost
            print("\nanswered submissions lost to SIGKILL: %d of %d in %d rounds" % (lost_total, acked_total, rounds))
            self.assertGreater(acked_total, rounds * 20)
            # What can be lost is the last group commit in flight: a few dozen at most per kill.
            self.assertLessEqual(lost_total, rounds * 60)

    def test_full_disk_save_failure_prints_a_line(self):
        """The data folder is a 192 KiB tmpfs in a mount namespace of the server's own."""
        with Workdir() as d, TargetServer() as target:
            os.makedirs(os.path.join(d.path, "data"))
            wrapper = os.path.join(d.path, "wickmere-small-disk")
            with open(wrapper, "w") as f:
                f.write("#!/bin/sh\nexec unshare --mount --propagation private sh -c "
                        "'mount -t tmpfs -o size=192k tmpfs data && exec \"$0\"' %s\n" % os.path.abspath(BIN))
            os.chmod(wrapper, 0o755)
            with Wickmere(binary=wrapper, workdir=d.path) as w:
                saved = []
                for i in range(40):
                    key = submit("%s/big/%d?size=30000" % (target.base, i))
                    self.assertIsNotNone(key)
                    saved.append(key)
                    if w.wait_line("历史记录保存失败:", timeout=0.3):
                        break
                self.assertTrue(w.wait_line("历史记录保存失败:", timeout=10), w.lines[-5:])
                failure = [l for l in w.lines if l.startswith("历史记录保存失败:")][0]
                self.assertIn("/big/", failure)
                self.assertRegex(failure, "No space left on device|file resize error|file sync error")
                # The server goes on; what was saved before the disk filled is listed.
                entries = history()
                self.assertGreater(len(entries), 0)
                self.assertLessEqual({k for _, k, _ in entries}, set(saved))
                self.assertIn(reply("/tool/ajaxaddenv", {"name": "still"}), (OK, ADD_FAILED))
                w.proc.send_signal(signal.SIGTERM)
                self.assertEqual(w.proc.wait(10), 0)


class ShutdownTest(unittest.TestCase, FileChecks):
    LINE = "已停止服务，数据已保存"

    def test_sigterm_during_writes_keeps_every_answered_write(self):
        rounds = 3
        acked_envs = []
        with Workdir() as d, TargetServer() as target:
            for rnd in range(rounds):
                with Wickmere(workdir=d.path) as w:
                    stop = threading.Event()

                    signalled = threading.Event()
                    env_failures = []

                    def add_envs():
                        n = 0
                        try:
                            while not stop.is_set():
                                n += 1
                                name = "r%d-e%d" % (rnd, n)
                                if reply("/tool/ajaxaddenv", {"name": name}) == OK:
                                    acked_envs.append(name)
                        except Exception as e:
                            if not signalled.is_set():
                                env_failures.append(repr(e))

                    env_thread = threading.Thread(target=add_envs, daemon=True)
                    env_thread.start()
                    with Submitters(target, "r%d" % rnd) as subs:
                        time.sleep(1.5)
                        signalled.set()
                        subs.gone.set()
                        sent = time.time()
                        w.proc.send_signal(signal.SIGTERM)
                        status = w.proc.wait(10)
                        took = time.time() - sent
                    stop.set()
                    env_thread.join(30)
                    self.assertEqual((env_failures, subs.failures), ([], []))
                    self.assertEqual(status, 0, w.lines[-5:])
                    self.assertTrue(w.wait_line(self.LINE, timeout=2), w.lines[-5:])
                    self.assertLess(took, 3.0)
                    print("\nSIGTERM to exit: %.2f s, %d submissions answered" % (took, len(subs.acked)))
                self.assertFileConsistent(d.file())
                with Wickmere(workdir=d.path):
                    present = {key for _, key, _ in history()}
                    self.assertEqual(set(subs.acked) - present, set())
                    names = {e["name"] for e in json.loads(reply("/tool/ajaxgetenvname"))["data"]["envname"]}
                    self.assertLessEqual(set(acked_envs), names)
            self.assertGreater(len(acked_envs), rounds)

    def test_sigint_idle(self):
        with Workdir() as d, Wickmere(workdir=d.path) as w:
            w.proc.send_signal(signal.SIGINT)
            self.assertEqual(w.proc.wait(5), 0)
            self.assertTrue(w.wait_line(self.LINE, timeout=2), w.lines)
            self.assertFalse(port_open(PORT), subprocess.run(["ss", "-ltnp"], capture_output=True, text=True).stdout)


if __name__ == "__main__":
    unittest.main()
