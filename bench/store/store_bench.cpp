// store_bench: the data file workloads on our engine and codec, one phase per
// run, so that bench/store/run can alternate it with the same phase on the
// reference bbolt and Go's gob (gobench/main.go) from the same cache state.
// Each phase prints "<phase>_per_s <rate>" (timed inside, after opening) and
// "<phase>_work <text>", a summary of what it did that both programs must
// print alike (counts and bytes).
//
//   store_bench <work folder> history|pages|decoded|bulk|gets
//     history  2,000 history saves, one write transaction each (history.db)
//     pages    20,000 newest-first pages of 30 with a cursor (reads history.db)
//     decoded  the same pages, every record decoded (reads history.db)
//     bulk     200,000 puts in one write transaction (bulk.db)
//     gets     200,000 random gets, 1,000 per read transaction (reads bulk.db)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <functional>
#include <string>

#include "store/bolt/db.h"
#include "store/records.h"

namespace {

using wm::base::Status;
using wm::store::bolt::DB;
using wm::store::bolt::Item;
using wm::store::bolt::Tx;
namespace st = wm::store;

constexpr int kHistoryTxs = 2000;
constexpr uint64_t kPuts = 200000;
constexpr int kGetTxs = 200, kGetsPerTx = 1000;
constexpr int kPages = 20000, kPageSize = 30;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void must(const Status& s, const char* what) {
  if (!s.ok()) {
    std::fprintf(stderr, "%s: %s\n", what, s.message().c_str());
    std::exit(1);
  }
}

// The same pseudo-random sequence as gobench (64-bit LCG, high bits).
struct Lcg {
  uint64_t x = 88172645463325252ULL;
  uint64_t Next(uint64_t n) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    return (x >> 33) % n;
  }
};

// A history entry shaped like one the workbench saves.
st::OutData historyRecord(int i) {
  st::OutData r;
  r.Response = "{\"code\":0,\"msg\":\"ok\",\"data\":{\"id\":" + std::to_string(i) +
               ",\"items\":[\"alpha\",\"beta\",\"gamma\",\"delta\"],\"text\":\"" + std::string(40, 'x') + "\"}}";
  r.ReqHeader = {{"Content-Type", {"application/x-www-form-urlencoded"}}, {"User-Agent", {"wickmere"}}};
  r.ResHeader = {{"Content-Type", {"application/json; charset=utf-8"}}, {"Server", {"nginx"}}};
  r.HeaderBase = {{"Method", "POST"},
                  {"Status", "200 OK"},
                  {"Proto", "HTTP/1.1"},
                  {"ExecTime", "12ms"},
                  {"URL", "http://127.0.0.1:8080/api/items/" + std::to_string(i)}};
  r.Method = "POST";
  r.Base = {{"url", "http://127.0.0.1:8080/api/items/" + std::to_string(i)}, {"seltype", "1"}, {"parms", "a=1&b=2"}};
  return r;
}

std::string md5Like(int i) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%032x", i);
  return buf;
}

std::unique_ptr<DB> open(const std::string& path) {
  auto db = DB::Open(path, 0644);
  if (!db.ok()) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), db.message().c_str());
    std::exit(1);
  }
  return std::move(*db);
}

void history(const std::string& dir) {
  const std::string path = dir + "/history.db";
  auto db = open(path);
  must(db->Update([](Tx& tx) {
         for (const char* name : {"history", "hrel"}) {
           auto b = tx.CreateBucketIfNotExists(name);
           if (!b.ok()) return Status(b.error());
         }
         return Status::Ok();
       }),
       "buckets");
  uint64_t record_bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= kHistoryTxs; ++i) {
    must(db->Update([&](Tx& tx) -> Status {
           auto* h = tx.GetBucket("history");
           auto* rel = tx.GetBucket("hrel");
           const std::string key = md5Like(i);
           if (auto old = rel->Get(key); old && !old->empty()) {
             std::string old_key(*old);
             (void)rel->Delete(key);
             (void)h->Delete(old_key);
           }
           auto seq = h->NextSequence();
           if (!seq.ok()) return seq.error();
           st::OutData r = historyRecord(i);
           r.Uuid = std::to_string(*seq);
           r.Md5UUid = key;
           auto bytes = st::Encode(r);
           if (!bytes.ok()) return bytes.error();
           record_bytes += bytes->size();
           if (Status s = h->Put(st::itob(*seq), *bytes); !s.ok()) return s;
           return rel->Put(key, st::itob(*seq));
         }),
         "history save");
  }
  std::printf("history_per_s %.1f\n", kHistoryTxs / seconds(t0));
  std::printf("history_work %d saves, %llu record bytes, file %llu bytes\n", kHistoryTxs,
              static_cast<unsigned long long>(record_bytes),
              static_cast<unsigned long long>(std::filesystem::file_size(path)));
}

// Newest-first pages of 30 starting below a spread of entries, as the history
// list pages; with `decode`, every record is decoded.
void pages(const std::string& dir, bool decode) {
  auto db = open(dir + "/history.db");
  uint64_t records = 0, bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int p = 0; p < kPages; ++p) {
    const uint64_t start = kPageSize + 1 + (static_cast<uint64_t>(p) * 37) % (kHistoryTxs - kPageSize);
    must(db->View([&](Tx& tx) -> Status {
           auto c = tx.GetBucket("history")->NewCursor();
           Item it = c.Seek(st::itob(start));
           if (it) it = c.Prev();
           for (int n = 0; it && n < kPageSize; ++n, it = c.Prev()) {
             if (decode) {
               st::OutData r;
               if (!st::Decode(it.value, &r).ok()) continue;
               ++records;
               bytes += r.Response.size() + r.Uuid.size() + r.HeaderBase["URL"].size();
             } else {
               ++records;
               bytes += it.value.size();
             }
           }
           return Status::Ok();
         }),
         "page");
  }
  const char* name = decode ? "decoded" : "pages";
  std::printf("%s_per_s %.1f\n", name, kPages / seconds(t0));
  std::printf("%s_work %d pages, %llu records, %llu bytes\n", name, kPages, static_cast<unsigned long long>(records),
              static_cast<unsigned long long>(bytes));
}

void bulk(const std::string& dir) {
  const std::string path = dir + "/bulk.db";
  auto db = open(path);
  const std::string value(200, 'v');
  const auto t0 = std::chrono::steady_clock::now();
  must(db->Update([&](Tx& tx) -> Status {
         auto b = tx.CreateBucket("bulk");
         if (!b.ok()) return b.error();
         for (uint64_t i = 1; i <= kPuts; ++i) {
           if (Status s = (*b)->Put(st::itob(i), value); !s.ok()) return s;
         }
         return Status::Ok();
       }),
       "bulk");
  std::printf("bulk_per_s %.1f\n", kPuts / seconds(t0));
  std::printf("bulk_work %llu puts, file %llu bytes\n", static_cast<unsigned long long>(kPuts),
              static_cast<unsigned long long>(std::filesystem::file_size(path)));
}

void gets(const std::string& dir) {
  auto db = open(dir + "/bulk.db");
  Lcg rng;
  uint64_t found = 0, bytes = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < kGetTxs; ++t) {
    must(db->View([&](Tx& tx) -> Status {
           auto* b = tx.GetBucket("bulk");
           for (int g = 0; g < kGetsPerTx; ++g) {
             if (auto v = b->Get(st::itob(1 + rng.Next(kPuts)))) {
               ++found;
               bytes += v->size();
             }
           }
           return Status::Ok();
         }),
         "gets");
  }
  std::printf("gets_per_s %.1f\n", kGetTxs * kGetsPerTx / seconds(t0));
  std::printf("gets_work %d gets, %llu found, %llu bytes\n", kGetTxs * kGetsPerTx,
              static_cast<unsigned long long>(found), static_cast<unsigned long long>(bytes));
}

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, std::function<void(const std::string&)>> phases = {
      {"history", history},
      {"pages", [](const std::string& d) { pages(d, false); }},
      {"decoded", [](const std::string& d) { pages(d, true); }},
      {"bulk", bulk},
      {"gets", gets},
  };
  auto phase = argc == 3 ? phases.find(argv[2]) : phases.end();
  if (phase == phases.end()) {
    std::fprintf(stderr, "usage: store_bench <work folder> history|pages|decoded|bulk|gets\n");
    return 2;
  }
  phase->second(argv[1]);
  return 0;
}
