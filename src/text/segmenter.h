// Segmenter: splits a text into words over a loaded Dictionary.
//
// Segment() chooses the least-cost split of the whole text (see least_cost.h);
// ListWords() turns segments into output words, in search mode listing for
// each dictionary word its shorter words (recursively, computed at load time)
// before the word itself. Word texts are unit texts: ASCII capitals folded.
//
// A Segmenter shares its dictionary immutably; copies are cheap and every
// const method may run on any number of threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "text/dictionary.h"

namespace wm::text {

// Dictionaries from this size on are cached when built.
inline constexpr std::size_t kCachedFromBytes = 1 << 20;

class Segmenter {
 public:
  struct Segment {
    std::size_t begin;  // byte offsets of the segment in the segmented text
    std::size_t end;
    std::int32_t word;  // dictionary word id, or -1 for a single unit
    std::string text;   // the segment's unit text
  };

  // A segmenter with an empty dictionary: every unit is a word of its own.
  Segmenter();
  explicit Segmenter(std::shared_ptr<const Dictionary> dict);

  // Loads the comma-separated dictionary files in order into one dictionary.
  // Returns an error, holding the line to print, when a file cannot be
  // opened. Logs one line per file and one when done through `log` (may be
  // null). With `keep_cache`, a single file of at least kCachedFromBytes is
  // kept built beside it (DictionaryCache, "<file>.cache") and read from
  // there while its bytes stay the same; a cache that cannot be written is
  // logged and otherwise passed over.
  static base::Result<Segmenter> Load(std::string_view file_list,
                                      void (*log)(std::string_view line) = nullptr, bool keep_cache = false);

  const Dictionary& dictionary() const { return *dict_; }

  // Returns the segments of `text` in text order. REQUIRES: text < 4 GiB.
  std::vector<Segment> Split(std::string_view text) const;

  // Returns the words for `segments`: their texts, or in search mode each
  // dictionary word's search listing.
  std::vector<std::string> ListWords(const std::vector<Segment>& segments,
                                     bool search_mode) const;

  // Appends the search-mode words of `text` to `out`, each followed by `sep`
  // except the last. Same words as ListWords(Split(text), true), faster.
  void AppendSearchWords(std::string_view text, std::string_view sep, std::string& out) const;

 private:
  static Segmenter finish(DictionaryBuilder builder, void (*log)(std::string_view line));
  static base::Result<Segmenter> loadCached(const std::string& name, void (*log)(std::string_view line));

  struct Scratch;
  template <typename F>
  void forEachSegment(std::string_view text, Scratch& s, F&& f) const;

  std::shared_ptr<const Dictionary> dict_;
};

}  // namespace wm::text
