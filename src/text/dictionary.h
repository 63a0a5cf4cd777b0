// Dictionary: the segmentation dictionary, built once and then read-only.
//
// Each word is kept as its unit text (ASCII capitals folded), its frequency,
// its tag and its cost, log2(total frequency) - log2(frequency). A
// double-array trie over the words' unit codes finds every word starting at a
// position, shortest first. For every word the search listing is computed at
// build time: the listings of its shorter words (the multi-unit words of the
// least-cost split of the word itself, the whole word excluded), then the
// word.
//
// DictionaryBuilder is used by one thread. A finished Dictionary is immutable
// and may be read by any number of threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "text/alphabet.h"
#include "text/double_array.h"

namespace wm::text {

class Dictionary {
 public:
  Dictionary() = default;
  Dictionary(Dictionary&&) = default;
  Dictionary& operator=(Dictionary&&) = default;

  // Number of words; word ids are 0..size()-1 in the order they were added.
  std::size_t size() const { return words_.size(); }
  bool empty() const { return words_.empty(); }

  // REQUIRES: id < size(). Views are valid while the dictionary lives.
  std::string_view text(std::uint32_t id) const;
  std::string_view tag(std::uint32_t id) const;
  std::int64_t frequency(std::uint32_t id) const { return words_[id].frequency; }
  float cost(std::uint32_t id) const { return words_[id].cost; }
  // std::log(frequency(id)), computed once when the dictionary is made.
  double log_frequency(std::uint32_t id) const { return log_frequency_[id]; }
  std::uint32_t units(std::uint32_t id) const { return words_[id].units; }
  // The word ids to list for this word in search mode, the word itself last.
  std::span<const std::uint32_t> search_listing(std::uint32_t id) const;

  // Sum of the kept frequencies (saturating at INT64_MAX).
  std::int64_t total_frequency() const { return total_; }
  // Length in units of the longest word; 0 when empty.
  std::uint32_t max_units() const { return max_units_; }
  // Returns the word id whose text is `word` (compared after unit folding).
  std::int32_t Find(std::string_view word) const;
  // False when no word begins with the ASCII characters a and b (capitals
  // folded): a quick test before Find. True for any other a or b.
  bool MayBegin(char32_t a, char32_t b) const {
    if (a >= 0x80 || b >= 0x80) return true;
    const std::size_t bit = std::size_t(foldAscii(a)) << 7 | foldAscii(b);
    return ascii_pairs_[bit / 64] >> (bit % 64) & 1;
  }

  const UnitAlphabet& alphabet() const { return alphabet_; }
  const DoubleArray& trie() const { return trie_; }

  // Approximate heap bytes held.
  std::size_t MemoryBytes() const;

 private:
  friend class DictionaryBuilder;
  friend class DictionaryCache;

  struct Word {
    std::uint32_t text_offset, text_size;
    std::uint32_t tag_offset, tag_size;
    std::uint32_t listing_offset, listing_size;
    std::uint32_t units;
    float cost;
    std::int64_t frequency;
  };

  static char32_t foldAscii(char32_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }
  // Computes what follows from the words: each word's cost and log
  // frequency (from its frequency and total_) and ascii_pairs_.
  void setDerived();

  std::vector<Word> words_;
  std::vector<double> log_frequency_;  // per word, not kept in the cache file
  // Bit a << 7 | b: some word begins with the ASCII characters a, b.
  std::array<std::uint64_t, 128 * 128 / 64> ascii_pairs_{};
  std::string pool_;  // word texts and tags
  std::vector<std::uint32_t> listings_;
  UnitAlphabet alphabet_;
  DoubleArray trie_;
  std::int64_t total_ = 0;
  std::uint32_t max_units_ = 0;
};

// Words longer than this many units are not taken: every lookup and the
// build of the search listings cost time in proportion to the longest word,
// so one huge word would stall loading and every segmentation.
inline constexpr std::uint32_t kMaxWordUnits = 256;

class DictionaryBuilder {
 public:
  DictionaryBuilder();

  // Adds one entry. When its word (after unit folding) was added before, the
  // earlier entry wins: Finish() drops this one, frequency included.
  // Entries beyond 4 GiB of word and tag text in total are ignored, and so
  // are words of more than kMaxWordUnits units (counted by skipped_long()).
  // REQUIRES: word is non-empty; frequency >= kMinWordFrequency.
  void Add(std::string_view word, std::int64_t frequency, std::string_view tag);

  // Reads dictionary file contents line by line (LF or CR LF) and adds the
  // entries the lines give. Returns the number of lines that gave an entry.
  std::size_t AddContents(std::string_view contents);

  // Reads the file at `path` into the dictionary. Returns an error when the
  // file cannot be opened; a read failure part-way keeps what was read.
  base::Status AddFile(const std::string& path);

  // The contents of the file at `path` as AddFile reads them: an error when
  // it cannot be opened, what could be read otherwise (a directory reads as
  // empty, a pipe without a writer too).
  static base::Result<std::string> ReadFile(const std::string& path);

  // Computes costs, the trie and the search listings. The builder is spent.
  Dictionary Finish() &&;

  // Entries passed over because their word is longer than kMaxWordUnits.
  std::size_t skipped_long() const { return skipped_long_; }

 private:
  Dictionary dict_;
  std::vector<std::uint32_t> codes_;         // all words' unit codes
  std::vector<std::uint32_t> code_offsets_;  // word id -> start in codes_
  std::vector<UnitSpan> units_scratch_;
  std::size_t skipped_long_ = 0;
};

}  // namespace wm::text
