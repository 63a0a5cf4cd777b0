// Data files: a mutated file is opened, every bucket (nested ones too) is
// walked forwards and backwards, every key is looked up again (a key found
// must be where a cursor's seek finds it), and the consistency check runs.
// Then one write transaction changes the file (puts that split pages, deletes
// that merge them, a nested bucket) and, when it commits, the file is walked
// again. Malformed pages must come back as errors
// or check lines, never as a crash, a hang or a broken invariant of the engine.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/bolt/bucket.h"
#include "store/bolt/cursor.h"
#include "store/bolt/db.h"
#include "store/bolt/tx.h"

namespace {

namespace bolt = wm::store::bolt;

constexpr int kMaxDepth = 8;
constexpr size_t kMaxItems = 20000;  // a walk never needs more on inputs this small

void walk(bolt::Bucket* b, int depth, size_t& items) {
  if (depth > kMaxDepth) return;
  bolt::Cursor c = b->NewCursor();
  for (bolt::Item it = c.First(); it && items < kMaxItems; it = c.Next(), ++items) {
    if (it.IsBucket()) {
      if (bolt::Bucket* child = b->GetBucket(it.key)) walk(child, depth + 1, items);
    } else if (auto v = b->Get(it.key)) {
      // A lookup that finds a key lands where a cursor's seek does.
      bolt::Cursor s = b->NewCursor();
      bolt::Item at = s.Seek(it.key);
      if (!at || at.key != it.key || at.value.data() != v->data() || at.value.size() != v->size()) std::abort();
    }
  }
  for (bolt::Item it = c.Last(); it && items < kMaxItems; it = c.Prev(), ++items) {
    (void)c.Seek(it.key);
  }
}

const std::string& scratchPath() {
  static const std::string path = [] {
    char name[] = "/tmp/bolt_file_fuzz_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd < 0) std::abort();
    ::close(fd);
    return std::string(name);
  }();
  return path;
}

// Puts and deletes in the first bucket (or the root) enough to split and merge
// pages; keys and value sizes come from the input so runs differ.
wm::base::Status change(bolt::Tx& tx, const uint8_t* data, size_t size) {
  bolt::Bucket* b = &tx.Root();
  {
    bolt::Cursor c = b->NewCursor();
    for (bolt::Item it = c.First(); it; it = c.Next()) {
      if (!it.IsBucket()) continue;
      if (bolt::Bucket* child = b->GetBucket(it.key)) b = child;
      break;
    }
  }
  const uint8_t seed = size > 0 ? data[size / 2] : 0;
  for (int i = 0; i < 64; ++i) {
    std::string key = "k" + std::to_string((i * 7 + seed) % 97);
    wm::base::Status s = b->Put(key, std::string(static_cast<size_t>(16 + (seed + i) % 300), 'v'));
    if (!s.ok()) return s;
  }
  std::vector<std::string> keys;
  {
    bolt::Cursor c = b->NewCursor();
    for (bolt::Item it = c.First(); it && keys.size() < 200; it = c.Next()) {
      if (!it.IsBucket()) keys.emplace_back(it.key);
    }
  }
  for (size_t i = 0; i < keys.size(); i += 1 + seed % 3) {
    wm::base::Status s = b->Delete(keys[i]);
    if (!s.ok()) return s;
  }
  auto nested = b->CreateBucketIfNotExists("fuzz-nested");
  if (!nested.ok()) return nested.error();
  return (*nested)->Put("x", "y");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string& path = scratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  bolt::Options options;
  options.no_sync = true;
  auto db = bolt::DB::Open(path, 0600, options);
  if (!db.ok()) return 0;
  auto read_all = [](bolt::Tx& tx) {
    size_t items = 0;
    walk(&tx.Root(), 0, items);
    (void)tx.Check();
    return wm::base::Status::Ok();
  };
  (void)(*db)->View(read_all);
  if ((*db)->Update([&](bolt::Tx& tx) { return change(tx, data, size); }).ok()) (void)(*db)->View(read_all);
  return 0;
}
