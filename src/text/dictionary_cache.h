// DictionaryCache: a built Dictionary kept in a file beside its source, so
// that a later load of an unchanged dictionary reads the finished arrays
// instead of building them again.
//
// The file holds a key (the source's size and a 64-bit hash of its bytes),
// the dictionary's arrays, and a hash of those arrays. Read() takes a file
// only when its key matches, its arrays hash right and every offset and id
// in them is in bounds; word costs and the frequency total are computed
// afresh from the frequencies. Anything else (no file, another source, a
// damaged or foreign file) reads as nothing, and the caller builds. Write()
// replaces the file atomically (a temporary file renamed over it). Pure
// file operations; any thread, but callers should not write one path from
// two threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "text/dictionary.h"

namespace wm::text {

class DictionaryCache {
 public:
  struct Key {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    bool operator==(const Key&) const = default;
  };

  // The key of dictionary file contents.
  static Key KeyOf(std::string_view contents);

  // The cache file that goes with the dictionary at `dictionary_path`.
  static std::string PathFor(const std::string& dictionary_path);

  static std::optional<Dictionary> Read(const std::string& path, const Key& key);
  static base::Status Write(const std::string& path, const Key& key, const Dictionary& dict);
};

// 64-bit hash of `bytes` (not cryptographic: it tells changed bytes apart,
// it does not resist a chosen collision).
std::uint64_t HashBytes(std::string_view bytes);

}  // namespace wm::text
