#include "text/dictionary.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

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
  std::vector<UnitSpan> units;
  SplitUnits(word, units);
  std::vector<std::uint32_t> codes;
  std::string scratch;
  for (const UnitSpan& u : units) {
    codes.push_back(alphabet_.Find(word, u, scratch));
    if (codes.back() == 0) return -1;
  }
  std::int32_t found = -1;
  trie_.ForEachPrefix(codes.data(), codes.size(), [&](std::size_t length, std::int32_t id) {
    if (length == codes.size()) found = id;
  });
  return found;
}

std::size_t Dictionary::MemoryBytes() const {
  return words_.capacity() * sizeof(Word) + pool_.capacity() +
         listings_.capacity() * sizeof(std::uint32_t) + trie_.slots() * 3 * sizeof(std::int32_t);
}

DictionaryBuilder::DictionaryBuilder() = default;

bool DictionaryBuilder::Add(std::string_view word, std::int64_t frequency, std::string_view tag) {
  units_scratch_.clear();
  SplitUnits(word, units_scratch_);
  text_scratch_.clear();
  for (const UnitSpan& u : units_scratch_) AppendUnitText(word, u, text_scratch_);
  auto [it, added] = index_.try_emplace(text_scratch_, std::uint32_t(dict_.words_.size()));
  if (!added) return false;

  Dictionary::Word w{};
  w.text_offset = std::uint32_t(dict_.pool_.size());
  w.text_size = std::uint32_t(text_scratch_.size());
  dict_.pool_.append(text_scratch_);
  w.tag_offset = std::uint32_t(dict_.pool_.size());
  w.tag_size = std::uint32_t(tag.size());
  dict_.pool_.append(tag);
  w.units = std::uint32_t(units_scratch_.size());
  w.frequency = frequency;
  dict_.words_.push_back(w);

  code_offsets_.push_back(std::uint32_t(codes_.size()));
  for (const UnitSpan& u : units_scratch_) codes_.push_back(dict_.alphabet_.Intern(word, u));
  dict_.max_units_ = std::max(dict_.max_units_, w.units);
  if (__builtin_add_overflow(dict_.total_, frequency, &dict_.total_)) {
    dict_.total_ = INT64_MAX;
  }
  return true;
}

std::size_t DictionaryBuilder::AddContents(std::string_view contents) {
  const std::size_t lines = std::size_t(std::count(contents.begin(), contents.end(), '\n')) + 1;
  index_.reserve(index_.size() + lines);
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
      if (Add(entry->word, entry->frequency, entry->tag)) ++added;
    }
  }
  return added;
}

base::Status DictionaryBuilder::AddFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Err("无法载入字典文件 \"" + path + "\" \n");
  std::string contents;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) contents.reserve(std::size_t(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // end of file, or a read error (e.g. a directory)
    contents.append(buf, std::size_t(got));
  }
  ::close(fd);
  // A partial last line left by a read error is read like any other line.
  AddContents(contents);
  return base::Status::Ok();
}

Dictionary DictionaryBuilder::Finish() && {
  Dictionary& d = dict_;
  const double log_total = d.total_ > 0 ? std::log2(double(d.total_)) : 0.0;
  for (Dictionary::Word& w : d.words_) {
    w.cost = float(log_total - std::log2(double(w.frequency)));
  }

  std::vector<DoubleArray::Key> keys;
  keys.reserve(d.words_.size());
  for (std::size_t id = 0; id < d.words_.size(); ++id) {
    keys.push_back({{codes_.data() + code_offsets_[id], d.words_[id].units}, std::int32_t(id)});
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
  index_.clear();
  codes_.clear();
  return std::move(dict_);
}

}  // namespace wm::text
