// Data files: a mutated file is opened, every bucket (nested ones too) is
// walked forwards and backwards, every key is looked up again, and the
// consistency check runs. Malformed pages must come back as errors or check
// lines, never as a crash or a hang.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    } else {
      (void)b->Get(it.key);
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
  (void)(*db)->View([](bolt::Tx& tx) {
    size_t items = 0;
    walk(&tx.Root(), 0, items);
    (void)tx.Check();
    return wm::base::Status::Ok();
  });
  return 0;
}
