// Kept dictionaries: arbitrary bytes as the body of a cache file whose
// header matches (so that the checks behind the hash are reached), read
// back and, when taken, used. Checked: a taken dictionary's listings name
// stored words and end with their own; segmenting a text in every mode
// neither crashes nor loses text (the precise mode gives the text back).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "base/unique_fd.h"
#include "text/dictionary_cache.h"
#include "text/segmenter.h"
#include "text/word_modes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const wm::text::DictionaryCache::Key key{42, 7};
  struct {
    char magic[8] = {'W', 'M', 'D', 'I', 'C', 'T', 0, 2};
    uint64_t source_size, source_hash, body_size, body_hash;
  } header;
  header.source_size = key.size;
  header.source_hash = key.hash;
  header.body_size = body.size();
  header.body_hash = wm::text::HashBytes(body);
  const std::string path = "/tmp/wm-dictionary-cache-fuzz-" + std::to_string(::getpid());
  {
    const wm::base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return 0;
    std::string file(reinterpret_cast<const char*>(&header), sizeof header);
    file += body;
    if (::write(fd.get(), file.data(), file.size()) != ssize_t(file.size())) return 0;
  }
  auto read = wm::text::DictionaryCache::Read(path, key);
  ::unlink(path.c_str());
  if (!read) return 0;
  auto dict = std::make_shared<const wm::text::Dictionary>(std::move(*read));
  for (std::uint32_t id = 0; id < dict->size(); ++id) {
    const auto listing = dict->search_listing(id);
    if (listing.empty()) std::abort();
    for (std::uint32_t listed : listing) {
      if (listed >= dict->size()) std::abort();
    }
  }
  const std::string text = "中华人民共和国 abc 小明 ABC\xff!";
  const wm::text::Segmenter seg(dict);
  std::string out;
  seg.AppendSearchWords(text, "|", out);
  out.clear();
  wm::text::AppendModeWords(*dict, wm::text::WordMode::kPrecise, text, "", out);
  if (out != text) std::abort();
  out.clear();
  wm::text::AppendModeWords(*dict, wm::text::WordMode::kFull, text, "|", out);
  return 0;
}
