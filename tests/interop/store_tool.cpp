// store_tool: the Wickmere side of the data file interop tests. Mirrors the
// commands of gobolt (the reference side) so that files written by either
// program can be read, dumped and checked by both:
//
//   store_tool write <file>   run the shared workload through our engine and codec
//   store_tool dump <file>    print every bucket entry in the canonical dump form
//   store_tool check <file>   run our consistency check; exit 1 on any problem
//   store_tool gob <kind>     print the stream of a sample record
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "store/bolt/db.h"
#include "store/records.h"

namespace {

using wm::base::Err;
using wm::base::Status;
using wm::store::bolt::Bucket;
using wm::store::bolt::DB;
using wm::store::bolt::Tx;
namespace st = wm::store;

const std::vector<std::string> kBuckets = {"history", "hrel", "env", "env_name", "project", "doc"};

std::string hx(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}

// Binary form of a time value: version 1, seconds since year 1, nanoseconds,
// zone offset in minutes (-1 for UTC), all big-endian.
std::string timeBinary(int64_t unix_sec, int32_t nsec, int16_t offset_min) {
  int64_t sec = unix_sec + 62135596800LL;
  std::string b(1, '\x01');
  for (int i = 7; i >= 0; --i) b.push_back(static_cast<char>(sec >> (8 * i)));
  for (int i = 3; i >= 0; --i) b.push_back(static_cast<char>(nsec >> (8 * i)));
  b.push_back(static_cast<char>(offset_min >> 8));
  b.push_back(static_cast<char>(offset_min));
  return b;
}

std::string requestKey(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", i % 250);
  return buf;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

st::OutData historyRecord(int i) {
  st::OutData r;
  std::string n = std::to_string(i);
  r.Response = "响应 " + n + " <b>&amp;</b> \"引号\" 'x' \u2028 end";
  r.ReqHeader = {{"Content-Type", {"application/x-www-form-urlencoded; charset=utf-8"}}, {"X-Multi", {"a", "", "中文"}}};
  r.ResHeader = {{"Server", {"nginx"}}, {"Set-Cookie", {"a=1", "b=2"}}};
  r.HeaderBase = {{"Method", "POST"}, {"Status", "200 OK"}, {"Proto", "HTTP/1.1"}, {"ExecTime", "12ms"},
                  {"URL", "http://example.test/api/" + n + "?q=<script>&x=中"}};
  r.Method = "POST";
  r.Base = {{"url", "http://example.test/api/" + n}, {"seltype", "1"}, {"empty", ""}};
  if (i == 150) r.Response = repeat("大块内容<>&", 1200);
  if (i % 10 == 0) {
    st::Cookie sid;
    sid.Name = "sid";
    sid.Value = "v" + n;
    sid.Path = "/";
    sid.Domain = "example.test";
    sid.Expires = timeBinary(1704164645, 6, -1);
    sid.MaxAge = 3600;
    sid.Secure = sid.HttpOnly = true;
    sid.SameSite = 2;
    sid.Raw = "sid=v";
    sid.Unparsed = {"foo=bar"};
    st::Cookie zone;
    zone.Name = "zone";
    zone.Value = "z";
    zone.Expires = timeBinary(1686096550, 0, 8 * 60);
    st::Cookie plain;
    plain.Name = "plain";
    r.Cookie = {sid, zone, plain};
  }
  if (i % 7 == 0) {
    r.ReqHeader.clear();
    r.Base.clear();
  }
  return r;
}

Status updateHistory(Tx& tx, const std::string& key, st::OutData r) {
  Bucket* h = tx.GetBucket("history");
  Bucket* rel = tx.GetBucket("hrel");
  if (auto old = rel->Get(key); old && !old->empty()) {
    std::string seq(*old);
    (void)rel->Delete(key);
    (void)h->Delete(seq);
  }
  auto seq = h->NextSequence();
  if (!seq.ok()) return seq.error();
  r.Uuid = std::to_string(*seq);
  r.Md5UUid = key;
  auto bytes = st::Encode(r);
  if (!bytes.ok()) return bytes.error();
  Status s = h->Put(st::itob(*seq), *bytes);
  if (!s.ok()) return s;
  return rel->Put(key, st::itob(*seq));
}

template <typename Make>
Status addRecord(DB& db, const char* bucket, Make make) {
  return db.Update([&](Tx& tx) -> Status {
    Bucket* b = tx.GetBucket(bucket);
    auto seq = b->NextSequence();
    if (!seq.ok()) return seq.error();
    auto [key, rec] = make(*seq);
    auto bytes = st::Encode(rec);
    if (!bytes.ok()) return bytes.error();
    return b->Put(key.empty() ? st::itob(*seq) : key, *bytes);
  });
}

int fail(const Status& s) {
  std::cerr << s.message() << "\n";
  return 2;
}

int write(const std::string& path) {
  auto db = DB::Open(path, 0644);
  if (!db.ok()) return fail(db.error());
  DB& d = **db;
  Status s = d.Update([](Tx& tx) -> Status {
    for (const auto& n : kBuckets) {
      auto b = tx.CreateBucketIfNotExists(n);
      if (!b.ok()) return b.error();
    }
    return Status::Ok();
  });
  if (!s.ok()) return fail(s);
  for (int i = 1; i <= 300; ++i) {
    s = d.Update([&](Tx& tx) { return updateHistory(tx, requestKey(i), historyRecord(i)); });
    if (!s.ok()) return fail(s);
    if (i % 37 == 0) {
      s = d.Update([&](Tx& tx) -> Status {
        std::string key = requestKey(i - 5);
        if (auto seq = tx.GetBucket("hrel")->Get(key)) {
          Status del = tx.GetBucket("history")->Delete(std::string(*seq));
          if (!del.ok()) return del;
        }
        return tx.GetBucket("hrel")->Delete(key);
      });
      if (!s.ok()) return fail(s);
    }
  }
  for (std::string name : {"开发环境", "test <env>", "prod"}) {
    s = addRecord(d, "env_name", [&](uint64_t seq) {
      return std::pair{std::string(), st::EnvName{static_cast<int64_t>(seq), name}};
    });
    if (!s.ok()) return fail(s);
  }
  s = d.Update([](Tx& tx) -> Status {
    for (auto [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"env_1_host", "127.0.0.1:8080"}, {"env_1_token", "令牌&<>"}, {"env_10_host", "ten"}, {"env_2_ host ", "spaced"}}) {
      Status p = tx.GetBucket("env")->Put(k, v);
      if (!p.ok()) return p;
    }
    return Status::Ok();
  });
  if (!s.ok()) return fail(s);
  for (std::string name : {"项目一", "second"}) {
    s = addRecord(d, "project", [&](uint64_t seq) {
      return std::pair{std::string(), st::Project{static_cast<int64_t>(seq), name}};
    });
    if (!s.ok()) return fail(s);
  }
  const char* names[] = {"分组 A", "group b", "第三组", "four"};
  const char* pros[] = {"1", "1", "2", "1"};
  for (int i = 0; i < 4; ++i) {
    s = addRecord(d, "doc", [&](uint64_t seq) {
      std::string id = std::string("doc_") + pros[i] + "_" + std::to_string(seq);
      return std::pair{id, st::Doc{id, names[i]}};
    });
    if (!s.ok()) return fail(s);
  }
  return 0;
}

std::string listForm(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + hx(v[i]);
  return out + "]";
}

std::string headerForm(const st::HeaderMap& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    out += (first ? "" : ",") + hx(k) + ":" + listForm(v);
    first = false;
  }
  return out + "}";
}

std::string mapForm(const st::TextMap& m) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : m) {
    out += (first ? "" : ",") + hx(k) + ":" + hx(v);
    first = false;
  }
  return out + "}";
}

const char* tf(bool b) { return b ? "true" : "false"; }

std::string decodeForm(const std::string& bucket, std::string_view v) {
  if (bucket == "history") {
    st::OutData r;
    if (!st::Decode(v, &r).ok()) return "undecodable";
    std::string cookies;
    for (size_t i = 0; i < r.Cookie.size(); ++i) {
      const auto& c = r.Cookie[i];
      cookies += (i ? "," : "");
      cookies += "{" + hx(c.Name) + ";" + hx(c.Value) + ";" + hx(c.Path) + ";" + hx(c.Domain) + ";" + hx(c.Expires) + ";" +
                 hx(c.RawExpires) + ";" + std::to_string(c.MaxAge) + ";" + tf(c.Secure) + ";" + tf(c.HttpOnly) + ";" +
                 std::to_string(c.SameSite) + ";" + hx(c.Raw) + ";" + listForm(c.Unparsed) + "}";
    }
    return "OutData{" + hx(r.Response) + ";" + headerForm(r.ReqHeader) + ";" + headerForm(r.ResHeader) + ";" +
           mapForm(r.HeaderBase) + ";[" + cookies + "];" + hx(r.Method) + ";" + hx(r.Uuid) + ";" + hx(r.Md5UUid) + ";" +
           mapForm(r.Base) + "}";
  }
  if (bucket == "env_name" || bucket == "project") {
    st::EnvName r;
    if (!st::Decode(v, &r).ok()) return "undecodable";
    return "IdName{" + std::to_string(r.Id) + ";" + hx(r.Name) + "}";
  }
  if (bucket == "doc") {
    st::Doc r;
    if (!st::Decode(v, &r).ok()) return "undecodable";
    return "Doc{" + hx(r.Id) + ";" + hx(r.Name) + "}";
  }
  return hx(v);
}

int dump(const std::string& path) {
  auto db = DB::Open(path, 0644);
  if (!db.ok()) return fail(db.error());
  Status s = (*db)->View([](Tx& tx) {
    return tx.Root().ForEach([&](std::string_view name, std::string_view, bool is_bucket) -> Status {
      if (!is_bucket) return Err("plain value in the root bucket");
      Bucket* b = tx.GetBucket(name);
      if (b == nullptr) return Err("unreadable bucket");
      std::string n(name);
      std::cout << n << "\t#seq\t" << b->Sequence() << "\n";
      return b->ForEach([&](std::string_view k, std::string_view v, bool) {
        std::cout << n << "\t" << hx(k) << "\t" << decodeForm(n, v) << "\n";
        return Status::Ok();
      });
    });
  });
  return s.ok() ? 0 : fail(s);
}

int check(const std::string& path) {
  auto db = DB::Open(path, 0644);
  if (!db.ok()) return fail(db.error());
  auto tx = (*db)->Begin(false);
  if (!tx.ok()) return fail(tx.error());
  auto errs = (*tx)->Check();
  for (const auto& e : errs) std::cout << e << "\n";
  return errs.empty() ? 0 : 1;
}

int sample(const std::string& kind) {
  wm::base::Result<std::string> bytes = Err("unknown sample " + kind);
  if (kind == "env") bytes = st::Encode(st::EnvName{7, "环境"});
  if (kind == "project") bytes = st::Encode(st::Project{300, "p"});
  if (kind == "doc") bytes = st::Encode(st::Doc{"doc_1_2", "组"});
  if (kind == "out") {
    st::OutData r;
    r.Response = "body";
    r.ReqHeader = {{"A", {"1", "2"}}};
    r.HeaderBase = {{"URL", "http://x/"}};
    r.Method = "GET";
    r.Uuid = "5";
    r.Md5UUid = "abc";
    r.Base = {{"url", "http://x/"}};
    bytes = st::Encode(r);
  }
  if (kind == "out-cookie") {
    st::OutData r;
    r.Method = "GET";
    st::Cookie c;
    c.Name = "n";
    c.Value = "v";
    c.MaxAge = -1;
    c.Unparsed = {"u"};
    c.Expires = timeBinary(1704164645, 6, -1);
    r.Cookie = {c};
    bytes = st::Encode(r);
  }
  if (!bytes.ok()) return fail(bytes.error());
  std::cout << *bytes;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: store_tool write|dump|check|gob <arg>\n";
    return 2;
  }
  std::string cmd = argv[1], arg = argv[2];
  if (cmd == "write") return write(arg);
  if (cmd == "dump") return dump(arg);
  if (cmd == "check") return check(arg);
  if (cmd == "gob") return sample(arg);
  std::cerr << "unknown command " << cmd << "\n";
  return 2;
}
