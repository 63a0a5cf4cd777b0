#include "text/dictionary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

#include "base/unique_fd.h"
#include "text/dictionary_line.h"
#include "text/least_cost.h"

namespace wm::text {

std::string_view Dictionary::text(std::uint32_t id) const {
  return std::string_view(pool_).substr(words_[id].text_offset, words_[id].text_size);
}

std::string_view Dictionary::tag(std::uint32_t id) const {
  return std::string_view(pool_).substr(words_[id].tag_offset, words_[id].tag_size);
}

std::span<const std::uint32_t> Dictionary::search_listing(std::uint32_t id) const {
  return {listings_.data() + words_[id].listing_offset, words_[id].listing_size};
}

std::int32_t Dictionary::Find(std::string_view word) const {
  // No word has more than kMaxWordUnits units: longer texts are not looked up.
  std::array<std::uint32_t, kMaxWordUnits> codes;
  std::size_t n = 0;
  std::string scratch;
  for (std::size_t pos = 0; pos < word.size();) {
    if (n == codes.size()) return -1;
    const UnitSpan u = NextUnit(word, pos);
    codes[n] = alphabet_.Find(word, u, scratch);
    if (codes[n++] == 0) return -1;
    pos = std::size_t(u.begin) + u.size;
  }
  std::int32_t found = -1;
  trie_.ForEachPrefix(codes.data(), n, [&](std::size_t length, std::int32_t id) {
    if (length == n) found = id;
  });
  return found;
}

void Dictionary::setDerived() {
  const double log_total = total_ > 0 ? std::log2(double(total_)) : 0.0;
  log_frequency_.resize(words_.size());
  ascii_pairs_.fill(0);
  for (std::uint32_t id = 0; id < words_.size(); ++id) {
    const double frequency = double(words_[id].frequency);
    words_[id].cost = float(log_total - std::log2(frequency));
    log_frequency_[id] = std::log(frequency);
    const std::string_view t = text(id);
    if (t.size() >= 2 && std::uint8_t(t[0]) < 0x80 && std::uint8_t(t[1]) < 0x80) {
      const std::size_t bit = std::size_t(foldAscii(char32_t(t[0]))) << 7 | foldAscii(char32_t(t[1]));
      ascii_pairs_[bit / 64] |= std::uint64_t(1) << (bit % 64);
    }
  }
}

std::size_t Dictionary::MemoryBytes() const {
  return words_.capacity() * sizeof(Word) + log_frequency_.capacity() * sizeof(double) + pool_.capacity() +
         listings_.capacity() * sizeof(std::uint32_t) + trie_.slots() * sizeof(DoubleArray::Slot);
}

DictionaryBuilder::DictionaryBuilder() = default;

void DictionaryBuilder::Add(std::string_view word, std::int64_t frequency, std::string_view tag) {
  // Offsets are 32-bit: entries past 4 GiB of text are not taken.
  if (dict_.pool_.size() + word.size() + tag.size() > UINT32_MAX ||
      codes_.size() + word.size() > UINT32_MAX) {
    return;
  }
  units_scratch_.clear();
  SplitUnits(word, units_scratch_);
  if (units_scratch_.size() > kMaxWordUnits) {
    ++skipped_long_;
    return;
  }
  Dictionary::Word w{};
  w.text_offset = std::uint32_t(dict_.pool_.size());
  for (const UnitSpan& u : units_scratch_) AppendUnitText(word, u, dict_.pool_);
  w.text_size = std::uint32_t(dict_.pool_.size()) - w.text_offset;
  w.tag_offset = std::uint32_t(dict_.pool_.size());
  w.tag_size = std::uint32_t(tag.size());
  dict_.pool_.append(tag);
  w.units = std::uint32_t(units_scratch_.size());
  w.frequency = frequency;
  dict_.words_.push_back(w);
  code_offsets_.push_back(std::uint32_t(codes_.size()));
  for (const UnitSpan& u : units_scratch_) codes_.push_back(dict_.alphabet_.Intern(word, u));
}

std::size_t DictionaryBuilder::AddContents(std::string_view contents) {
  const std::size_t lines = std::size_t(std::count(contents.begin(), contents.end(), '\n')) + 1;
  dict_.words_.reserve(dict_.words_.size() + lines);
  code_offsets_.reserve(code_offsets_.size() + lines);
  dict_.pool_.reserve(dict_.pool_.size() + contents.size());
  codes_.reserve(codes_.size() + contents.size() / 3);
  std::size_t added = 0;
  while (!contents.empty()) {
    const std::size_t nl = contents.find('\n');
    const std::string_view line = contents.substr(0, nl);
    contents.remove_prefix(nl == std::string_view::npos ? contents.size() : nl + 1);
    if (auto entry = ParseDictionaryLine(line)) {
      Add(entry->word, entry->frequency, entry->tag);
      ++added;
    }
  }
  return added;
}

base::Result<std::string> DictionaryBuilder::ReadFile(const std::string& path) {
  // O_NONBLOCK: a named pipe without a writer must not hold up the load;
  // it reads as empty. Regular files and directories are unaffected.
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return base::Err("无法载入字典文件 \"" + path + "\" \n");
  std::string contents;
  struct stat st{};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) contents.reserve(std::size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of file, or a read error (e.g. a directory)
    contents.append(buf, std::size_t(got));
  }
  return contents;
}

base::Status DictionaryBuilder::AddFile(const std::string& path) {
  auto contents = ReadFile(path);
  if (!contents.ok()) return contents.error();
  // A partial last line left by a read error is read like any other line.
  AddContents(*contents);
  return base::Status::Ok();
}

Dictionary DictionaryBuilder::Finish() && {
  Dictionary& d = dict_;
  // Most frequent units get the smallest codes: child sets then cluster at
  // low codes and pack more densely in the trie.
  {
    const std::uint32_t n = d.alphabet_.size();
    std::vector<std::uint32_t> count(n + 1, 0);
    for (std::uint32_t c : codes_) ++count[c];
    std::vector<std::uint32_t> by_count(n);
    for (std::uint32_t c = 1; c <= n; ++c) by_count[c - 1] = c;
    std::stable_sort(by_count.begin(), by_count.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return count[a] > count[b]; });
    std::vector<std::uint32_t> new_code(n + 1, 0);
    for (std::uint32_t i = 0; i < n; ++i) new_code[by_count[i]] = i + 1;
    for (std::uint32_t& c : codes_) c = new_code[c];
    d.alphabet_.Renumber(new_code);
  }
  auto codes_of = [&](std::uint32_t id) {
    return std::span<const std::uint32_t>(codes_.data() + code_offsets_[id], d.words_[id].units);
  };

  // Sort by unit codes, then by order of addition, so that repeats of a word
  // follow its first entry and can be dropped.
  std::vector<std::uint32_t> sorted(d.words_.size());
  for (std::uint32_t id = 0; id < sorted.size(); ++id) sorted[id] = id;
  std::sort(sorted.begin(), sorted.end(), [&](std::uint32_t a, std::uint32_t b) {
    const auto ca = codes_of(a), cb = codes_of(b);
    const auto [ia, ib] = std::mismatch(ca.begin(), ca.end(), cb.begin(), cb.end());
    if (ia != ca.end() && ib != cb.end()) return *ia < *ib;
    if (ca.size() != cb.size()) return ca.size() < cb.size();
    return a < b;
  });
  std::vector<bool> keep(d.words_.size(), false);
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    keep[sorted[i]] = i == 0 || !std::ranges::equal(codes_of(sorted[i - 1]), codes_of(sorted[i]));
  }

  // Renumber the kept words in order of addition.
  std::vector<std::uint32_t> new_id(d.words_.size());
  std::vector<Dictionary::Word> words;
  std::vector<std::uint32_t> offsets;
  words.reserve(d.words_.size());
  offsets.reserve(d.words_.size());
  for (std::uint32_t id = 0; id < d.words_.size(); ++id) {
    if (!keep[id]) continue;
    new_id[id] = std::uint32_t(words.size());
    words.push_back(d.words_[id]);
    offsets.push_back(code_offsets_[id]);
  }
  d.words_ = std::move(words);
  code_offsets_ = std::move(offsets);

  d.total_ = 0;
  d.max_units_ = 0;
  for (const Dictionary::Word& w : d.words_) {
    if (__builtin_add_overflow(d.total_, w.frequency, &d.total_)) d.total_ = INT64_MAX;
    d.max_units_ = std::max(d.max_units_, w.units);
  }
  d.setDerived();

  std::vector<DoubleArray::Key> keys;
  keys.reserve(d.words_.size());
  for (std::uint32_t old : sorted) {
    if (!keep[old]) continue;
    const std::uint32_t id = new_id[old];
    keys.push_back({codes_of(id), std::int32_t(id)});
  }
  d.trie_.Build(std::move(keys), d.alphabet_.size());

  // Listings, shorter words first: a word's shorter words have fewer units.
  // Counting sort by length keeps it linear.
  std::vector<std::uint32_t> starts(std::size_t(d.max_units_) + 2, 0);
  for (const Dictionary::Word& w : d.words_) ++starts[w.units + 1];
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<std::uint32_t> order(d.words_.size());
  for (std::uint32_t id = 0; id < d.words_.size(); ++id) order[starts[d.words_[id].units]++] = id;
  d.listings_.reserve(d.words_.size() * 2);
  PathScratch scratch;
  std::vector<PathSegment> segments;
  for (std::uint32_t id : order) {
    Dictionary::Word& w = d.words_[id];
    segments.clear();
    LeastCostSegments(d, codes_.data() + code_offsets_[id], w.units, /*search_mode=*/true,
                      scratch, segments);
    w.listing_offset = std::uint32_t(d.listings_.size());
    for (const PathSegment& s : segments) {
      if (s.units < 2) continue;
      const Dictionary::Word& shorter = d.words_[std::uint32_t(s.word)];
      for (std::uint32_t i = 0; i < shorter.listing_size; ++i) {
        const std::uint32_t listed = d.listings_[shorter.listing_offset + i];
        d.listings_.push_back(listed);
      }
    }
    d.listings_.push_back(id);
    w.listing_size = std::uint32_t(d.listings_.size()) - w.listing_offset;
  }
  d.listings_.shrink_to_fit();
  d.pool_.shrink_to_fit();
  d.words_.shrink_to_fit();
  codes_.clear();
  return std::move(dict_);
}

}  // namespace wm::text
