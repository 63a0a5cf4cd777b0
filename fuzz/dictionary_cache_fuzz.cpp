// Kept dictionaries: the cache file of a small dictionary, damaged by the
// input (pairs of a position and a byte to mix in, and a length to cut it
// to), with its hashes made right again so that the checks behind them are
// reached, then read back and, when taken, used. Checked: a taken
// dictionary's listings name stored words; segmenting a text in every mode
// neither crashes nor loses text (the precise mode gives the text back).
#include <fuzzer/FuzzedDataProvider.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "base/unique_fd.h"
#include "text/dictionary_cache.h"
#include "text/segmenter.h"
#include "text/word_modes.h"

namespace {

constexpr std::size_t kHeaderSize = 40;  // magic, source size and hash, body size and hash
const wm::text::DictionaryCache::Key kKey{42, 7};

std::string path() { return "/tmp/wm-dictionary-cache-fuzz-" + std::to_string(::getpid()); }

// The cache file of a small dictionary, made once.
const std::string& pristine() {
  static const std::string file = [] {
    wm::text::DictionaryBuilder b;
    b.AddContents("中华 10\n人民 10\n共和 10\n共和国 10\n中华人民共和国 10\nabc 5 eng\n𠀀字 3\n小明 4\n");
    const wm::text::Dictionary d = std::move(b).Finish();
    if (!wm::text::DictionaryCache::Write(path(), kKey, d).ok()) std::abort();
    std::ifstream in(path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    ::unlink(path().c_str());
    return ss.str();
  }();
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::string file = pristine();
  std::string body = file.substr(kHeaderSize);
  const bool cut = in.ConsumeBool();
  if (cut) body.resize(in.ConsumeIntegralInRange<std::size_t>(0, body.size()));
  while (in.remaining_bytes() >= 5 && !body.empty()) {
    const std::size_t at = in.ConsumeIntegral<std::uint32_t>() % body.size();
    body[at] = char(body[at] ^ in.ConsumeIntegral<std::uint8_t>());
  }
  const std::uint64_t body_size = body.size(), body_hash = wm::text::HashBytes(body);
  file.resize(kHeaderSize);
  std::memcpy(file.data() + 24, &body_size, 8);
  std::memcpy(file.data() + 32, &body_hash, 8);
  file += body;
  {
    const wm::base::UniqueFd fd(::open(path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd || ::write(fd.get(), file.data(), file.size()) != ssize_t(file.size())) return 0;
  }
  auto read = wm::text::DictionaryCache::Read(path(), kKey);
  ::unlink(path().c_str());
  if (!read) return 0;
  auto dict = std::make_shared<const wm::text::Dictionary>(std::move(*read));
  for (std::uint32_t id = 0; id < dict->size(); ++id) {
    for (std::uint32_t listed : dict->search_listing(id)) {
      if (listed >= dict->size()) std::abort();
    }
  }
  const std::string text = "中华人民共和国 abc 小明 ABC\xff!𠀀字";
  const wm::text::Segmenter seg(dict);
  std::string out;
  seg.AppendSearchWords(text, "|", out);
  out.clear();
  wm::text::AppendModeWords(*dict, wm::text::WordMode::kPrecise, text, "", out);
  if (out != text) std::abort();
  out.clear();
  wm::text::AppendModeWords(*dict, wm::text::WordMode::kFull, text, "|", out);
  out.clear();
  wm::text::AppendModeWords(*dict, wm::text::WordMode::kSearchEngine, text, "|", out);
  return 0;
}
