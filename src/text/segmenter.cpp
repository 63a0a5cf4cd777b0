#include "text/segmenter.h"

#include "text/dictionary_cache.h"
#include "text/least_cost.h"

namespace wm::text {

struct Segmenter::Scratch {
  std::vector<UnitSpan> units;
  std::vector<std::uint32_t> codes;
  std::vector<PathSegment> path;
  PathScratch path_scratch;
  std::string key;
};

Segmenter::Segmenter() : dict_(std::make_shared<Dictionary>()) {}

Segmenter::Segmenter(std::shared_ptr<const Dictionary> dict) : dict_(std::move(dict)) {
  if (!dict_) dict_ = std::make_shared<Dictionary>();
}

base::Result<Segmenter> Segmenter::Load(std::string_view file_list, void (*log)(std::string_view line),
                                        bool keep_cache) {
  if (keep_cache && file_list.find(',') == std::string_view::npos) return loadCached(std::string(file_list), log);
  DictionaryBuilder builder;
  while (true) {
    const std::size_t comma = file_list.find(',');
    const std::string name(file_list.substr(0, comma));
    if (log) log("载入分词词典 " + name);
    base::Status st = builder.AddFile(name);
    if (!st.ok()) return st.error();
    if (comma == std::string_view::npos) break;
    file_list.remove_prefix(comma + 1);
  }
  return finish(std::move(builder), log);
}

Segmenter Segmenter::finish(DictionaryBuilder builder, void (*log)(std::string_view line)) {
  if (log && builder.skipped_long() > 0) {
    log("跳过 " + std::to_string(builder.skipped_long()) + " 个长于 " + std::to_string(kMaxWordUnits) +
        " 个单位的词");
  }
  auto dict = std::make_shared<Dictionary>(std::move(builder).Finish());
  if (log) log("分词词典载入完毕，共 " + std::to_string(dict->size()) + " 个词");
  return Segmenter(std::move(dict));
}

base::Result<Segmenter> Segmenter::loadCached(const std::string& name, void (*log)(std::string_view line)) {
  if (log) log("载入分词词典 " + name);
  auto contents = DictionaryBuilder::ReadFile(name);
  if (!contents.ok()) return contents.error();
  // Small dictionaries build in moments; large ones are kept built beside
  // their file and read back while the file stays the same.
  const bool cached = contents->size() >= kCachedFromBytes;
  const DictionaryCache::Key key = cached ? DictionaryCache::KeyOf(*contents) : DictionaryCache::Key{};
  const std::string cache_path = DictionaryCache::PathFor(name);
  if (cached) {
    if (auto dict = DictionaryCache::Read(cache_path, key)) {
      if (log) log("分词词典载入完毕(缓存 " + cache_path + ")，共 " + std::to_string(dict->size()) + " 个词");
      return Segmenter(std::make_shared<Dictionary>(std::move(*dict)));
    }
  }
  DictionaryBuilder builder;
  builder.AddContents(*contents);
  contents->clear();
  contents->shrink_to_fit();
  Segmenter built = finish(std::move(builder), log);
  if (cached) {
    // Without a cache the next load only takes longer.
    if (auto st = DictionaryCache::Write(cache_path, key, built.dictionary()); !st.ok() && log) {
      log("分词词典缓存未写入: " + st.message());
    }
  }
  return built;
}

// Segments `text` chunk by chunk and calls f(units, segment) for each
// segment in text order. A unit outside the alphabet belongs to no word, so
// no segment crosses the boundaries around it and the least-cost split of
// the whole text is the concatenation of the splits of the pieces between
// such units. Cutting there keeps the working arrays small.
template <typename F>
void Segmenter::forEachSegment(std::string_view text, Scratch& s, F&& f) const {
  constexpr std::size_t kMinChunkUnits = 256;
  const UnitAlphabet& alphabet = dict_->alphabet();
  s.units.clear();
  s.codes.clear();
  auto flush = [&] {
    s.path.clear();
    LeastCostSegments(*dict_, s.codes.data(), s.codes.size(), /*search_mode=*/false,
                      s.path_scratch, s.path);
    for (const PathSegment& p : s.path) f(s.units.data(), p);
    s.units.clear();
    s.codes.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const UnitSpan unit = NextUnit(text, pos);
    pos = std::size_t(unit.begin) + unit.size;
    const std::uint32_t code = alphabet.Find(text, unit, s.key);
    s.units.push_back(unit);
    s.codes.push_back(code);
    if (code == 0 && s.units.size() >= kMinChunkUnits) flush();
  }
  if (!s.units.empty()) flush();
}

std::vector<Segmenter::Segment> Segmenter::Split(std::string_view text) const {
  Scratch s;
  std::vector<Segment> out;
  forEachSegment(text, s, [&](const UnitSpan* units, const PathSegment& p) {
    const UnitSpan& first = units[p.start];
    const UnitSpan& last = units[p.start + p.units - 1];
    Segment seg{first.begin, std::size_t(last.begin) + last.size, p.word, {}};
    if (p.word >= 0) {
      seg.text = dict_->text(std::uint32_t(p.word));
    } else {
      AppendUnitText(text, first, seg.text);
    }
    out.push_back(std::move(seg));
  });
  return out;
}

std::vector<std::string> Segmenter::ListWords(const std::vector<Segment>& segments,
                                              bool search_mode) const {
  std::vector<std::string> out;
  out.reserve(segments.size());
  for (const Segment& seg : segments) {
    if (search_mode && seg.word >= 0 && std::size_t(seg.word) < dict_->size()) {
      for (std::uint32_t id : dict_->search_listing(std::uint32_t(seg.word))) {
        out.emplace_back(dict_->text(id));
      }
    } else {
      out.push_back(seg.text);
    }
  }
  return out;
}

void Segmenter::AppendSearchWords(std::string_view text, std::string_view sep,
                                  std::string& out) const {
  Scratch s;
  bool first = true;
  auto put_sep = [&] {
    if (!first) out.append(sep);
    first = false;
  };
  forEachSegment(text, s, [&](const UnitSpan* units, const PathSegment& p) {
    if (p.word >= 0) {
      for (std::uint32_t id : dict_->search_listing(std::uint32_t(p.word))) {
        put_sep();
        out.append(dict_->text(id));
      }
    } else {
      put_sep();
      AppendUnitText(text, units[p.start], out);
    }
  });
}

}  // namespace wm::text
