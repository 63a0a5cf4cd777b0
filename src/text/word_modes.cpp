#include "text/word_modes.h"

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "text/unknown_words.h"
#include "text/units.h"
#include "text/utf8.h"

namespace wm::text {
namespace {

constexpr bool isHan(char32_t r) { return r >= 0x4E00 && r <= 0x9FD5; }
constexpr bool isAsciiAlnum(char32_t r) { return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9'); }
bool isDigit(char32_t r) { return r >= '0' && r <= '9'; }

// Characters of the blocks that are segmented over the dictionary.
constexpr bool inBlockSlow(char32_t r) {
  return isHan(r) || isAsciiAlnum(r) || r == '+' || r == '#' || r == '&' || r == '.' || r == '_' || r == '%' ||
         r == '-';
}
constexpr auto kAsciiInBlock = [] {
  std::array<bool, 128> t{};
  for (char32_t c = 0; c < 128; ++c) t[c] = inBlockSlow(c);
  return t;
}();
bool inBlock(char32_t r) { return r < 128 ? kAsciiInBlock[r] : isHan(r); }

// White space as Unicode counts it.
bool isSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || (r >= 0x1C && r <= 0x20) || r == 0x85 || r == 0xA0 || r == 0x1680 ||
         (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F || r == 0x205F || r == 0x3000;
}

// One piece of a text decoded: the code point and byte offset (in the whole
// text) of each of its characters.
struct Runes {
  std::vector<char32_t> rune;
  std::vector<std::uint32_t> at;  // at[i]: byte offset of character i; at[n]: the piece's end
  // Decodes from byte `pos` the longest piece whose characters all have
  // inBlock() equal to that of the first. Returns the piece's end.
  std::size_t DecodePiece(std::string_view text, std::size_t pos) {
    rune.clear();
    at.clear();
    bool block = false;
    while (pos < text.size()) {
      const auto b = std::uint8_t(text[pos]);
      const DecodedRune d = b < 0x80 ? DecodedRune{b, 1, true} : DecodeRune(text, pos);
      const bool in = inBlock(d.rune);
      if (rune.empty()) {
        block = in;
      } else if (in != block) {
        break;
      }
      rune.push_back(d.rune);
      at.push_back(std::uint32_t(pos));
      pos += d.size;
    }
    at.push_back(std::uint32_t(pos));
    return pos;
  }
};

// Buffers that one call reuses from block to block.
struct Scratch {
  std::vector<std::uint32_t> codes;
  std::vector<std::size_t> unit_first;
  std::vector<std::int32_t> unit_at;
  std::vector<std::uint8_t> short_words;
  std::vector<double> best;
  std::vector<std::size_t> end;
  std::vector<std::size_t> ends;
  std::vector<std::uint32_t> lengths;
  std::string unit_text;
};

// The dictionary view of one block: its units and, per unit, the words
// starting there (as end units, shortest first).
class Block {
 public:
  // REQUIRES: every character of [first, last) is inBlock(): its units are
  // runs of ASCII letters and digits and single other characters.
  Block(const Dictionary& dict, const Runes& r, std::string_view text, std::size_t first, std::size_t last,
        Scratch& s)
      : dict_(dict), first_(first), s_(s) {
    s.codes.clear();
    s.unit_first.clear();
    s.short_words.clear();
    s.unit_at.resize(last - first);
    for (std::size_t ch = first; ch < last;) {
      std::size_t next = ch + 1;
      UnitSpan u{r.at[ch], r.at[next] - r.at[ch], r.rune[ch], UnitSpan::Kind::kRune};
      if (isAsciiAlnum(r.rune[ch])) {
        while (next < last && isAsciiAlnum(r.rune[next])) s.unit_at[next++ - first] = -1;
        if (next - ch > 1) {
          u = {r.at[ch], r.at[next] - r.at[ch], 0, UnitSpan::Kind::kRun};
        } else if (u.rune >= 'A' && u.rune <= 'Z') {
          u.rune += 'a' - 'A';
        }
      }
      s.unit_at[ch - first] = std::int32_t(s.codes.size());
      s.unit_first.push_back(ch);
      s.codes.push_back(dict.alphabet().Find(text, u, s.unit_text));
      s.short_words.push_back(0);
      ch = next;
    }
    s.unit_first.push_back(last);
  }

  std::size_t units() const { return s_.codes.size(); }
  // First character of unit i; unit_first(units()) is the block's end.
  std::size_t unit_first(std::size_t i) const { return s_.unit_first[i]; }

  // Calls f(end_unit, word id) for every word starting at unit i.
  template <typename F>
  void ForEachWord(std::size_t i, F&& f) const {
    const std::size_t limit = std::min<std::size_t>(dict_.max_units(), s_.codes.size() - i);
    dict_.trie().ForEachPrefix(s_.codes.data() + i, limit,
                               [&](std::size_t length, std::int32_t id) { f(i + length - 1, id); });
  }

  // Notes that a word of units [i, end_unit] was found (for ShortWord).
  void NoteWord(std::size_t i, std::size_t end_unit) {
    const std::size_t k = end_unit + 1 - i;
    if (k < 8) s_.short_words[i] |= std::uint8_t(1u << k);
  }

  // For characters [first, last) of this block that are last - first units
  // of one character each: 1 when a word noted by NoteWord covers exactly
  // them, else 0. -1 when they are not such units (or too many to tell).
  int ShortWord(std::size_t first, std::size_t last) const {
    const std::size_t k = last - first;
    if (first < first_ || k >= 8 || first - first_ >= s_.unit_at.size()) return -1;
    const std::int32_t u = s_.unit_at[first - first_];
    if (u < 0 || std::size_t(u) + k > units() || s_.unit_first[std::size_t(u) + k] != last) return -1;
    return (s_.short_words[std::size_t(u)] >> k) & 1;
  }

 private:
  const Dictionary& dict_;
  std::size_t first_;
  Scratch& s_;
};

// Writes the words. With `grams` (the search engine mode) a word of more
// than two characters is preceded by its dictionary words of two characters,
// and one of more than three characters then by those of three, each in text
// order. While a block is set, pieces inside it are looked up in what the
// block noted.
class Writer {
 public:
  Writer(const Runes& r, std::string_view text, std::string_view sep, std::string& out, const Dictionary* grams)
      : r_(r), text_(text), sep_(sep), out_(out), grams_(grams) {}
  void SetBlock(const Block* block) { block_ = block; }
  // Characters [first, last) as one word.
  void Word(std::size_t first, std::size_t last) {
    if (first >= last) return;
    if (grams_) {
      for (std::size_t k = 2; k <= 3 && last - first > k; ++k) {
        for (std::size_t i = first; i + k <= last; ++i) {
          if (isWord(i, i + k)) append(i, i + k);
        }
      }
    }
    append(first, last);
  }

 private:
  std::string_view bytes(std::size_t first, std::size_t last) const {
    return text_.substr(r_.at[first], r_.at[last] - r_.at[first]);
  }
  bool isWord(std::size_t first, std::size_t last) const {
    const int known = block_ ? block_->ShortWord(first, last) : -1;
    if (known >= 0) return known == 1;
    return grams_->MayBegin(r_.rune[first], r_.rune[first + 1]) && grams_->Find(bytes(first, last)) >= 0;
  }
  void append(std::size_t first, std::size_t last) {
    if (!first_word_) out_.append(sep_);
    first_word_ = false;
    out_.append(bytes(first, last));
  }

  const Runes& r_;
  std::string_view text_;
  std::string_view sep_;
  std::string& out_;
  const Dictionary* grams_;
  const Block* block_ = nullptr;
  bool first_word_ = true;
};

// True when characters [first, last) are a dictionary word.
bool isWord(const Dictionary& dict, const Runes& r, std::string_view text, std::size_t first, std::size_t last) {
  return dict.Find(text.substr(r.at[first], r.at[last] - r.at[first])) >= 0;
}

// Splits characters [first, last), none of them part of a longer word,
// with the unknown-word model: Han runs by the model, the rest into runs of
// letters and digits (a decimal part and a "%" included) and the text
// between them.
void splitUnknown(const Runes& r, std::size_t first, std::size_t last, Writer& w, std::vector<std::uint32_t>& lengths) {
  std::size_t i = first;
  while (i < last) {
    std::size_t j = i;
    if (isHan(r.rune[i])) {
      while (j < last && isHan(r.rune[j])) ++j;
      lengths.clear();
      SplitUnknownWords(r.rune.data() + i, j - i, lengths);
      for (std::uint32_t len : lengths) {
        w.Word(i, i + len);
        i += len;
      }
      continue;
    }
    // Text up to the next Han character, cut around runs of letters and digits.
    std::size_t end = i;
    while (end < last && !isHan(r.rune[end])) ++end;
    std::size_t pending = i;
    while (j < end) {
      if (!isAsciiAlnum(r.rune[j])) {
        ++j;
        continue;
      }
      std::size_t k = j;
      while (k < end && isAsciiAlnum(r.rune[k])) ++k;
      if (k + 1 < end && r.rune[k] == '.' && isDigit(r.rune[k + 1])) {
        k += 1;
        while (k < end && isDigit(r.rune[k])) ++k;
      }
      if (k < end && r.rune[k] == '%') ++k;
      w.Word(pending, j);
      w.Word(j, k);
      pending = j = k;
    }
    w.Word(pending, end);
    i = end;
  }
}

void preciseBlock(const Dictionary& dict, const Runes& r, std::string_view text, std::size_t first, std::size_t last,
                  Writer& w, Scratch& s) {
  Block b(dict, r, text, first, last, s);
  const std::size_t n = b.units();
  const double log_total = std::log(double(std::max<std::int64_t>(dict.total_frequency(), 1)));
  // best[i]: the most probable split of units [i, n) and the end unit of its first word.
  std::vector<double>& best = s.best;
  std::vector<std::size_t>& end = s.end;
  best.resize(n + 1);
  end.resize(n + 1);
  best[n] = 0.0;
  for (std::size_t i = n; i-- > 0;) {
    double top = -std::numeric_limits<double>::infinity();
    std::size_t top_end = i;
    bool any = false;
    b.ForEachWord(i, [&](std::size_t e, std::int32_t id) {
      any = true;
      b.NoteWord(i, e);
      const double p = dict.log_frequency(std::uint32_t(id)) - log_total + best[e + 1];
      if (p >= top) {  // a tie goes to the longer word
        top = p;
        top_end = e;
      }
    });
    if (!any) top = -log_total + best[i + 1];
    best[i] = top;
    end[i] = top_end;
  }
  // Runs of single-unit words are gathered and, unless they form a
  // dictionary word, split by the unknown-word model.
  w.SetBlock(&b);
  std::size_t run_first = b.unit_first(0), run_last = run_first;
  auto flush = [&] {
    if (run_last - run_first == 1) {
      w.Word(run_first, run_last);
    } else if (run_last > run_first) {
      if (isWord(dict, r, text, run_first, run_last)) {
        for (std::size_t c = run_first; c < run_last; ++c) w.Word(c, c + 1);
      } else {
        splitUnknown(r, run_first, run_last, w, s.lengths);
      }
    }
    run_first = run_last;
  };
  for (std::size_t i = 0; i < n;) {
    const std::size_t next = end[i] + 1;
    if (next - i == 1) {
      run_last = b.unit_first(next);
    } else {
      flush();
      w.Word(b.unit_first(i), b.unit_first(next));
      run_first = run_last = b.unit_first(next);
    }
    i = next;
  }
  flush();
  w.SetBlock(nullptr);
}

void fullBlock(const Dictionary& dict, const Runes& r, std::string_view text, std::size_t first, std::size_t last,
               Writer& w, Scratch& s) {
  const Block b(dict, r, text, first, last, s);
  const std::size_t n = b.units();
  std::vector<std::size_t>& ends = s.ends;
  std::ptrdiff_t old_end = -1;
  bool latin = false;  // gathering single letters and digits into one word
  std::size_t latin_first = 0, latin_last = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (latin && !isAsciiAlnum(r.rune[b.unit_first(k)])) {
      latin = false;
      w.Word(latin_first, latin_last);
    }
    ends.clear();
    b.ForEachWord(k, [&](std::size_t e, std::int32_t) { ends.push_back(e); });
    if (ends.empty()) ends.push_back(k);
    if (ends.size() == 1 && std::ptrdiff_t(k) > old_end) {
      const std::size_t f = b.unit_first(k), l = b.unit_first(ends[0] + 1);
      if (isAsciiAlnum(r.rune[f])) {
        if (!latin) latin_first = f;
        latin = true;
        latin_last = l;
      }
      if (!latin) w.Word(f, l);
      old_end = std::ptrdiff_t(ends[0]);
    } else {
      for (std::size_t e : ends) {
        if (e > k) {
          w.Word(b.unit_first(k), b.unit_first(e + 1));
          old_end = std::ptrdiff_t(e);
        }
      }
    }
  }
  if (latin) w.Word(latin_first, latin_last);
}

}  // namespace

void AppendModeWords(const Dictionary& dict, WordMode mode, std::string_view text, std::string_view sep,
                     std::string& out) {
  Runes r;
  Writer w(r, text, sep, out, mode == WordMode::kSearchEngine ? &dict : nullptr);
  Scratch s;
  // Piece by piece, so that the working arrays stay small.
  for (std::size_t pos = 0; pos < text.size();) {
    pos = r.DecodePiece(text, pos);
    const std::size_t j = r.rune.size();
    if (inBlock(r.rune[0])) {
      if (mode == WordMode::kFull) {
        fullBlock(dict, r, text, 0, j, w, s);
      } else {
        preciseBlock(dict, r, text, 0, j, w, s);
      }
      continue;
    }
    // Between blocks: white space alone (CR LF together), the rest one by
    // one or as whole runs.
    std::size_t pending = 0;
    for (std::size_t k = 0; k < j;) {
      if (!isSpace(r.rune[k])) {
        if (mode != WordMode::kFull) w.Word(k, k + 1), pending = k + 1;
        ++k;
        continue;
      }
      if (mode == WordMode::kFull) w.Word(pending, k);
      const std::size_t len = r.rune[k] == '\r' && k + 1 < j && r.rune[k + 1] == '\n' ? 2 : 1;
      w.Word(k, k + len);
      k += len;
      pending = k;
    }
    if (mode == WordMode::kFull) w.Word(pending, j);
  }
}

}  // namespace wm::text
