// Dictionary files: arbitrary bytes are read as a dictionary, then a small
// text is segmented with it. Checked: every stored word is found again by its
// text; each search listing ends with its own word and names only stored
// words; the segments of the text follow each other without gaps or overlaps
// up to its end; the fast search-mode join equals the listing of the
// segments; and the precise words put together give the text back (the
// search engine mode runs too).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "text/dictionary.h"
#include "text/segmenter.h"
#include "text/word_modes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string text = in.ConsumeRandomLengthString(256);
  const std::string contents = in.ConsumeRemainingBytesAsString();

  wm::text::DictionaryBuilder builder;
  builder.AddContents(contents);
  auto dict = std::make_shared<const wm::text::Dictionary>(std::move(builder).Finish());
  for (std::uint32_t id = 0; id < dict->size(); ++id) {
    if (dict->Find(dict->text(id)) != std::int32_t(id)) std::abort();
    if (dict->units(id) == 0 || dict->units(id) > wm::text::kMaxWordUnits) std::abort();
    const auto listing = dict->search_listing(id);
    if (listing.empty() || listing.back() != id) std::abort();
    for (std::uint32_t listed : listing) {
      if (listed >= dict->size()) std::abort();
    }
  }

  const wm::text::Segmenter seg(dict);
  const auto segments = seg.Split(text);
  std::size_t at = 0;
  for (const auto& s : segments) {
    if (s.begin != at || s.end <= s.begin) std::abort();
    if (s.word >= std::int32_t(dict->size())) std::abort();
    at = s.end;
  }
  if (at != text.size()) std::abort();

  std::string joined;
  const auto words = seg.ListWords(segments, /*search_mode=*/true);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += '\t';
    joined += words[i];
  }
  std::string fast;
  seg.AppendSearchWords(text, "\t", fast);
  if (fast != joined) std::abort();

  std::string out;
  wm::text::AppendModeWords(*dict, wm::text::WordMode::kPrecise, text, "", out);
  if (out != text) std::abort();
  out.clear();
  wm::text::AppendModeWords(*dict, wm::text::WordMode::kSearchEngine, text, "|", out);
  return 0;
}
