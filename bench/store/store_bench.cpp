// store_bench: the data file workloads on our engine and codec. Prints one
// "name value" line per figure; bench/store/run prints them beside the same
// workloads on the reference bbolt and Go's gob (gobench/main.go).
//
//   store_bench <empty work folder>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: store_bench <work folder>\n");
    return 2;
  }
  const std::string dir = argv[1];

  // (a) history saves, one write transaction each, fsync on.
  const std::string history_path = dir + "/history.db";
  auto hdb = open(history_path);
  must(hdb->Update([](Tx& tx) {
         for (const char* name : {"history", "hrel"}) {
           auto b = tx.CreateBucketIfNotExists(name);
           if (!b.ok()) return Status(b.error());
         }
         return Status::Ok();
       }),
       "buckets");
  size_t record_bytes = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 1; i <= kHistoryTxs; ++i) {
    must(hdb->Update([&](Tx& tx) -> Status {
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
           record_bytes = bytes->size();
           if (Status s = h->Put(st::itob(*seq), *bytes); !s.ok()) return s;
           return rel->Put(key, st::itob(*seq));
         }),
         "history save");
  }
  std::printf("a_history_saves_per_s %.1f\n", kHistoryTxs / seconds(t0));
  std::printf("a_record_bytes %zu\n", record_bytes);

  // (d) newest-first pages of 30 with a cursor; (d2) the same, decoding every record.
  for (bool decode : {false, true}) {
    size_t seen = 0;
    t0 = std::chrono::steady_clock::now();
    for (int p = 0; p < kPages; ++p) {
      const uint64_t start = kPageSize + 1 + (static_cast<uint64_t>(p) * 37) % (kHistoryTxs - kPageSize);
      must(hdb->View([&](Tx& tx) -> Status {
             auto c = tx.GetBucket("history")->NewCursor();
             Item it = c.Seek(st::itob(start));
             if (it) it = c.Prev();
             for (int n = 0; it && n < kPageSize; ++n, it = c.Prev()) {
               if (decode) {
                 st::OutData r;
                 if (st::Decode(it.value, &r).ok()) seen += r.Uuid.size();
               } else {
                 seen += it.value.size();
               }
             }
             return Status::Ok();
           }),
           "page");
    }
    std::printf("%s %.1f\n", decode ? "d2_decoded_pages_per_s" : "d_pages_per_s", kPages / seconds(t0));
    if (seen == 0) return 1;
  }
  std::printf("e_file_bytes_after_a %llu\n", static_cast<unsigned long long>(std::filesystem::file_size(history_path)));
  hdb.reset();

  // (b) 200,000 puts of 8-byte big-endian keys and 200-byte values in one transaction.
  const std::string bulk_path = dir + "/bulk.db";
  auto bdb = open(bulk_path);
  const std::string value(200, 'v');
  t0 = std::chrono::steady_clock::now();
  must(bdb->Update([&](Tx& tx) -> Status {
         auto b = tx.CreateBucket("bulk");
         if (!b.ok()) return b.error();
         for (uint64_t i = 1; i <= kPuts; ++i) {
           if (Status s = (*b)->Put(st::itob(i), value); !s.ok()) return s;
         }
         return Status::Ok();
       }),
       "bulk");
  std::printf("b_puts_per_s %.1f\n", kPuts / seconds(t0));
  std::printf("e_file_bytes_after_b %llu\n", static_cast<unsigned long long>(std::filesystem::file_size(bulk_path)));

  // (c) random gets, 1,000 per read transaction.
  Lcg rng;
  size_t found = 0;
  t0 = std::chrono::steady_clock::now();
  for (int t = 0; t < kGetTxs; ++t) {
    must(bdb->View([&](Tx& tx) -> Status {
           auto* b = tx.GetBucket("bulk");
           for (int g = 0; g < kGetsPerTx; ++g) {
             if (auto v = b->Get(st::itob(1 + rng.Next(kPuts)))) found += v->size() == 200;
           }
           return Status::Ok();
         }),
         "gets");
  }
  std::printf("c_gets_per_s %.1f\n", kGetTxs * kGetsPerTx / seconds(t0));
  return found == static_cast<size_t>(kGetTxs) * kGetsPerTx ? 0 : 1;
}
