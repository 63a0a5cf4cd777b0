"""The text tools through the real binary: word segmentation over the
"dictionary" file of the working folder (absent, appearing later, odd lines,
a path that cannot be read as a file, the dictionary the program offers for
download) and Chinese-to-pinyin in its three modes."""

import json
import os
import shutil
import socket
import tempfile
import unittest
import urllib.parse

from harness import ServerTest, Wickmere, get, multipart, request

FORM = {"Content-Type": "application/x-www-form-urlencoded"}
NO_DICTIONARY = "没有加载分词词库，请先下载分词词库，放到对应的目录下"
EMPTY = "参数不能为空"
JIEBA_DICT = "/usr/lib/python3/dist-packages/jieba/dict.txt"

FIVE_WORDS = "中华 10\n人民 10\n共和 10\n共和国 10\n中华人民共和国 10\n"


def call(path, fields=None, query="", body=None):
    """POSTs the URL-encoded fields (or raw body bytes); returns the reply text."""
    if body is None:
        body = urllib.parse.urlencode(fields or {}).encode()
    status, headers, data = request("POST", path + query, body=body, headers=FORM)
    assert status == 200, (path, status)
    return headers, data.decode("utf-8")


def ajax(path, fields=None, query="", body=None):
    headers, text = call(path, fields, query, body)
    assert headers["content-type"] == "application/json;charset=utf-8", headers
    reply = json.loads(text)
    assert list(reply) == ["code", "msg", "data"], text
    return reply


def fenci(article):
    return ajax("/tool/ajaxfenci", {"article": article})


def words(article):
    """The words of a successful segmentation."""
    reply = fenci(article)
    assert reply["code"] == 1 and reply["msg"] == "OK", reply
    return reply["data"].split("\t")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("utf-8"))


class DictionaryServerTest(ServerTest):
    """One process whose working folder is prepared before it starts."""

    @classmethod
    def prepare(cls, workdir):
        pass

    @classmethod
    def setUpClass(cls):
        cls.server = Wickmere(prepare=cls.prepare)
        cls.server.__enter__()


class LazyLoadTest(ServerTest):
    def test_dictionary_placed_after_start_is_loaded_once(self):
        # No file: -5 comes before the article check, again and again.
        for article in ("中华", ""):
            self.assertEqual(fenci(article), {"code": -5, "msg": NO_DICTIONARY, "data": None})
        write(self.server.path("dictionary"), FIVE_WORDS)
        # Search mode lists the shorter words before the word that holds them.
        self.assertEqual(fenci("中华人民共和国"),
                         {"code": 1, "msg": "OK", "data": "中华\t人民\t共和\t共和国\t中华人民共和国"})
        self.assertEqual(words("共和国人民"), ["共和", "共和国", "人民"])
        # Once loaded, the file is never read again: not when it changes...
        write(self.server.path("dictionary"), "共和国人民 10\n")
        self.assertEqual(words("共和国人民"), ["共和", "共和国", "人民"])
        # ...nor when it goes away.
        os.remove(self.server.path("dictionary"))
        self.assertEqual(words("人民"), ["人民"])


class DictionaryRulesTest(DictionaryServerTest):
    """One dictionary file holding every reading rule; each query shows one."""

    LINES = [
        "中华 5 ns\r\n",           # CR LF line end, with a tag
        "人民 5\r\n",              # CR LF line end, no tag
        "华人 1000\n",
        "中华 100000000\n",        # repeated word: the first line wins, its frequency is not counted
        "共和 1\n",                # below 2: skipped
        "国家\n",                  # one field: skipped
        "国民 x9\n",               # not a number: skipped
        "\n",                      # blank lines are skipped, reading goes on
        "  \t \n",
        "民主 +7\n",               # a signed frequency
        "主义 5 n 义务 5\n",        # extra fields are ignored, not read as an entry
        "务实 5\n",
        "Hello 5\n",               # Latin words are folded to small letters
        "2024 3\n",
    ]

    @classmethod
    def prepare(cls, workdir):
        write(os.path.join(workdir, "dictionary"), "".join(cls.LINES))

    def test_reading_rules(self):
        cases = [
            ("中华", ["中华"]),
            ("人民", ["人民"]),
            ("中华人民", ["中华", "人民"]),
            # 中华 kept frequency 5, so 华人 (1000) is the cheaper split.
            ("中华人", ["中", "华人"]),
            ("共和", ["共", "和"]),
            ("国家", ["国", "家"]),
            ("国民", ["国", "民"]),
            ("民主", ["民主"]),
            ("主义", ["主义"]),
            ("义务", ["义", "务"]),
            ("务实", ["务实"]),
        ]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(words(text), want)

    def test_units(self):
        cases = [
            # Runs of letters and digits are one unit, capitals folded.
            ("HELLO世界", ["hello", "世", "界"]),
            ("2024年", ["2024", "年"]),
            ("Hello2024", ["hello2024"]),
            ("ÀBÇ中华", ["ÀbÇ", "中华"]),
            # Blanks and punctuation marks are words of their own.
            ("中华 人民，民主!", ["中华", " ", "人民", "，", "民主", "!"]),
        ]
        for text, want in cases:
            with self.subTest(text):
                self.assertEqual(words(text), want)

    def test_empty_article(self):
        cases = [
            ("missing", {}, ""),
            ("empty", {"article": ""}, ""),
            ("only in the query", {}, "?article=%E4%B8%AD%E5%8D%8E"),
        ]
        for name, fields, query in cases:
            with self.subTest(name):
                self.assertEqual(ajax("/tool/ajaxfenci", fields, query),
                                 {"code": -1, "msg": EMPTY, "data": None})

    def test_multipart_body_fields_count(self):
        body, ctype = multipart({"article": "中华人民"}, {})
        status, _, data = request("POST", "/tool/ajaxfenci", body=body, headers={"Content-Type": ctype})
        self.assertEqual((status, json.loads(data)["data"]), (200, "中华\t人民"))

    def test_get_with_query_is_empty(self):
        status, _, data = get("/tool/ajaxfenci?article=%E4%B8%AD%E5%8D%8E")
        self.assertEqual((status, json.loads(data)["code"]), (200, -1))

    def test_load_was_logged_at_start(self):
        self.assertTrue(self.server.wait_line("载入分词词典 dictionary"), self.server.lines)
        self.assertTrue(self.server.wait_line("分词词典载入完毕"), self.server.lines)


class UnreadableDictionaryTest(DictionaryServerTest):
    """"dictionary" exists but open() fails even for root (a socket)."""

    @classmethod
    def prepare(cls, workdir):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(os.path.join(workdir, "dictionary"))
        sock.close()

    def test_keeps_serving_and_tries_again(self):
        self.assertTrue(self.server.wait_line('无法载入字典文件 "dictionary"'), self.server.lines)
        for _ in range(2):
            self.assertEqual(fenci("中华"), {"code": -5, "msg": NO_DICTIONARY, "data": None})
        self.assertIsNone(self.server.proc.poll())
        # The rest of the program is unaffected.
        self.assertEqual(ajax("/tool/ajaxhzp", {"article": "中"})["data"], "zhōng")
        self.assertEqual(get("/tool/fenci")[0], 200)
        # The next request tries again and takes a file that can now be read.
        os.remove(self.server.path("dictionary"))
        write(self.server.path("dictionary"), FIVE_WORDS)
        self.assertEqual(words("中华人民"), ["中华", "人民"])


class NonFileDictionaryTest(unittest.TestCase):
    """A "dictionary" that opens but reads as nothing gives an empty
    dictionary: start-up goes on and every unit comes back as a word."""

    def test_units_only(self):
        cases = [
            ("directory", lambda d: os.mkdir(os.path.join(d, "dictionary"))),
            # A pipe nobody writes to must not hold up the start.
            ("named pipe", lambda d: os.mkfifo(os.path.join(d, "dictionary"))),
        ]
        for name, prepare in cases:
            with self.subTest(name), Wickmere(prepare=prepare) as w:
                self.assertEqual(words("中华ABC，人民"), ["中", "华", "abc", "，", "人", "民"])
                self.assertIsNone(w.proc.poll())


class HostileDictionaryTest(unittest.TestCase):
    """Dictionaries that are valid text but extreme: one word of 100,000
    characters, and a degenerate file where every word holds all shorter ones.
    The process starts, says what it passed over, and segments."""

    def test_starts_and_segments(self):
        huge = "中文" * 50000
        degenerate = "".join("%s 3\n" % ("重" * n) for n in range(1, 2001))
        cases = [
            # name, file contents, text, check of the words, line expected in the log
            ("one huge word", "中华 10\n%s 9\n人民 10\n" % huge, "中华人民",
             lambda got: got == ["中华", "人民"], "跳过 1 个长于 256 个单位的词"),
            ("huge word in the text", huge + " 9\n中文 5\n", huge, lambda got: got == ["中文"] * 50000,
             "跳过 1 个长于 256 个单位的词"),
            ("degenerate", degenerate, "重" * 300,
             lambda got: set("".join(got)) == {"重"} and 150 <= max(map(len, got)) <= 256, "跳过 1744 个长于 256 个单位的词"),
        ]
        for name, contents, text, check, line in cases:
            with self.subTest(name), Wickmere(prepare=lambda d: write(os.path.join(d, "dictionary"), contents)) as w:
                self.assertTrue(w.wait_line("分词词典载入完毕", timeout=60), w.lines[-5:])
                self.assertTrue(w.wait_line(line), w.lines[-5:])
                got = words(text)
                self.assertTrue(check(got), got[:5])
                self.assertIsNone(w.proc.poll())


class DownloadedDictionaryTest(ServerTest):
    def test_offered_dictionary_works_when_saved(self):
        self.assertTrue(os.path.isfile(JIEBA_DICT), "python3-jieba is missing: run scripts/install-deps")
        # The page's download link.
        status, _, page = get("/tool/fenci")
        self.assertEqual(status, 200)
        self.assertIn(b'href="/static/dict/dictionary.txt" download="dictionary.txt"', page)
        status, headers, data = get("/static/dict/dictionary.txt")
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        with open(JIEBA_DICT, "rb") as f:
            self.assertEqual(data, f.read())
        # Saved as "dictionary" in the working folder, it is used by the next request.
        self.assertEqual(fenci("中华")["code"], -5)
        write(self.server.path("dictionary"), data)
        self.assertEqual(words("我来到北京清华大学"),
                         ["我", "来到", "北京", "清华", "大学", "清华大学"])
        self.assertEqual(words("中华人民共和国成立了"),
                         ["中华", "人民", "共和", "共和国", "人民共和国", "中华人民共和国", "成立", "了"])


class ModesTest(DictionaryServerTest):
    """The "mode" field picks the precise, full or search engine mode;
    without it (or with "search") the search listing stays."""

    @classmethod
    def prepare(cls, workdir):
        with open(JIEBA_DICT, "rb") as f:
            write(os.path.join(workdir, "dictionary"), f.read())

    def test_modes(self):
        text = "小明来到北京清华大学"
        search = "小\t明\t来到\t北京\t清华\t大学\t清华大学"
        cases = [
            # fields besides the article, expected reply
            ({}, {"code": 1, "msg": "OK", "data": search}),
            ({"mode": ""}, {"code": 1, "msg": "OK", "data": search}),
            ({"mode": "search"}, {"code": 1, "msg": "OK", "data": search}),
            ({"mode": "precise"}, {"code": 1, "msg": "OK", "data": "小明\t来到\t北京\t清华大学"}),
            ({"mode": "full"}, {"code": 1, "msg": "OK", "data": "小\t明来\t来到\t北京\t清华\t清华大学\t华大\t大学"}),
            ({"mode": "engine"}, {"code": 1, "msg": "OK", "data": "小明\t来到\t北京\t清华\t华大\t大学\t清华大学"}),
            ({"mode": "fast"}, {"code": -2, "msg": "未知的分词模式", "data": None}),
        ]
        for extra, want in cases:
            self.assertEqual(ajax("/tool/ajaxfenci", dict({"article": text}, **extra)), want, extra)
        # The precise mode keeps the text's own letters; the default folds capitals.
        self.assertEqual(ajax("/tool/ajaxfenci", {"article": "ABC 小明", "mode": "precise"})["data"], "ABC\t \t小明")
        self.assertEqual(ajax("/tool/ajaxfenci", {"article": "", "mode": "precise"}),
                         {"code": -1, "msg": EMPTY, "data": None})


class CachedDictionaryTest(unittest.TestCase):
    """A large dictionary is kept built as "dictionary.cache" beside it; the
    next start reads that while the dictionary stays the same, and builds
    again once it changes."""

    def test_second_start_reads_the_kept_dictionary(self):
        workdir = tempfile.mkdtemp(prefix="wickmere-it-")
        try:
            with open(JIEBA_DICT, "rb") as f:
                contents = f.read()
            write(os.path.join(workdir, "dictionary"), contents)
            texts = ["我来到北京清华大学", "小明硕士毕业于中国科学院计算所，ABC"]
            runs = []
            for label in ("build", "cached", "changed"):
                if label == "changed":
                    write(os.path.join(workdir, "dictionary"), "小明硕士 50\n".encode() + contents)
                with Wickmere(workdir=workdir) as w:
                    self.assertTrue(w.wait_line("分词词典载入完毕", timeout=60), w.lines[-5:])
                    done = [l for l in w.lines if "分词词典载入完毕" in l]
                    runs.append((label, "缓存" in done[-1],
                                 [ajax("/tool/ajaxfenci", {"article": t, "mode": m})["data"]
                                  for t in texts for m in ("", "precise", "full")]))
                    self.assertTrue(os.path.isfile(os.path.join(workdir, "dictionary.cache")), label)
            self.assertEqual([(label, cached) for label, cached, _ in runs],
                             [("build", False), ("cached", True), ("changed", False)])
            self.assertEqual(runs[1][2], runs[0][2])
            self.assertNotEqual(runs[2][2], runs[0][2])
            self.assertIn("小明硕士", runs[2][2][4].split("\t"))
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


class PinyinTest(ServerTest):
    def test_modes(self):
        cases = [
            ("中国", "1", "zhōng guó"),
            ("中国", "2", "zhong guo"),
            ("中国", "3", "中[zhōng,zhòng] 国[guó]"),
            ("绿", "1", "lǜ"),
            ("绿", "2", "lv"),
            ("女", "2", "nv"),
            ("嗯", "1", "ǹg"),
            ("嗯", "2", "ǹg"),              # ǹ has no plain form
            ("呣", "2", "ḿ"),
            ("嗯", "3", "嗯[ǹg,ńg,ňg,ǹ,ń,ň]"),
            ("呣", "3", "呣[ḿ,m̀,móu]"),
            ("好行女", "3", "好[hǎo,hào] 行[háng,xíng] 女[nǚ,rǔ]"),
            ("\u3400\U0002F8B7", "3", "\u3400[qiū] \U0002F8B7[juān]"),
            ("\u3400\U0002F8B7", "2", "qiu juan"),
            # Characters without an entry are elements of their own.
            ("中ab 国", "1", "zhōng a b   guó"),
            ("〇1,", "3", "〇 1 ,"),
        ]
        for article, aid, want in cases:
            with self.subTest(article=article, aid=aid):
                self.assertEqual(ajax("/tool/ajaxhzp", {"article": article, "aid": aid}),
                                 {"code": 1, "msg": "OK", "data": want})

    def test_other_modes_act_as_tone_marks(self):
        for fields in ({}, {"aid": "1"}, {"aid": "4"}, {"aid": "22"}, {"aid": ""}, {"aid": " 2"}):
            with self.subTest(fields):
                fields = dict(fields, article="中国")
                self.assertEqual(ajax("/tool/ajaxhzp", fields)["data"], "zhōng guó")

    def test_empty_article(self):
        cases = [({"aid": "1"}, ""), ({"article": ""}, ""), ({"aid": "2"}, "?article=%E4%B8%AD")]
        for fields, query in cases:
            with self.subTest(fields=fields, query=query):
                self.assertEqual(ajax("/tool/ajaxhzp", fields, query),
                                 {"code": -1, "msg": EMPTY, "data": None})

    def test_invalid_utf8_is_a_replacement_character(self):
        reply = ajax("/tool/ajaxhzp", body=b"article=%FF%E4%B8%AD&aid=1")
        self.assertEqual(reply["data"], "\ufffd zhōng")

    def test_jsonp_and_escaping(self):
        # A callback in the query or in the body gives JSONP; an empty one plain JSON.
        for query, extra in (("?callback=cb", {}), ("", {"callback": "cb"})):
            with self.subTest(query=query, extra=extra):
                headers, text = call("/tool/ajaxhzp", dict(extra, article="<国>&", aid="2"), query)
                self.assertEqual(headers["content-type"], "application/javascript;charset=utf-8")
                self.assertEqual(text, 'cb({"code":1,"msg":"OK","data":"\\u003c guo \\u003e \\u0026"})')
        headers, text = call("/tool/ajaxfenci", {"article": "中", "callback": "cb"})
        self.assertEqual(text, 'cb({"code":-5,"msg":"%s","data":null})' % NO_DICTIONARY)
        headers, text = call("/tool/ajaxhzp", {"article": "中"}, "?callback=")
        self.assertEqual(headers["content-type"], "application/json;charset=utf-8")
        self.assertEqual(text, '{"code":1,"msg":"OK","data":"zhōng"}')

    def test_pages(self):
        cases = [
            ("/tool/fenci", "在线分词，中文分词在线工具-wickmere", "doc/fenci", ["在线分词", "清空"]),
            ("/tool/hzp", "在线中文汉字转拼音,带声调,不带声调,多音字转换在线工具-wickmere", "doc/pinyin",
             ["带声调转换", "不带声调转换", "汉字拼音同显(支持多音字)", "清空"]),
        ]
        for path, title, doc, buttons in cases:
            with self.subTest(path):
                status, headers, body = get(path)
                self.assertEqual((status, headers["content-type"]), (200, "text/html; charset=utf-8"))
                text = body.decode()
                self.assertIn("<title>%s</title>" % title, text)
                self.assertIn('doc/%s" target="_blank"' % doc.split("/")[1], text)
                self.assertIn('id="article" rows="8"', text)
                self.assertIn('id="reimg" rows="15"', text)
                for label in buttons:
                    self.assertIn(">%s</button>" % label, text)
                self.assertTrue(text.rstrip().endswith("</html>"), text[-200:])


if __name__ == "__main__":
    unittest.main()
