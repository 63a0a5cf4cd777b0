#include "text/dictionary_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "base/unique_fd.h"
#include "base/write_all.h"
#include "text/dictionary_line.h"

namespace wm::text {
namespace {

constexpr char kMagic[8] = {'W', 'M', 'D', 'I', 'C', 'T', 0, 2};

struct Header {
  char magic[8];
  std::uint64_t source_size;
  std::uint64_t source_hash;
  std::uint64_t body_size;
  std::uint64_t body_hash;
};

// Appends arrays of plain values, each after its element count.
class Writer {
 public:
  template <typename T>
  void Array(const T* data, std::size_t count) {
    static_assert(std::is_trivially_copyable_v<T>);
    Value(std::uint64_t(count));
    if (count > 0) out_.append(reinterpret_cast<const char*>(data), count * sizeof(T));
  }
  template <typename T>
  void Value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  std::string& bytes() { return out_; }

 private:
  std::string out_;
};

// Reads what Writer wrote; every read is bounds-checked and fails for good
// once one has failed.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <typename T>
  bool Value(T& v) {
    if (failed_ || in_.size() < sizeof v) return fail();
    std::memcpy(&v, in_.data(), sizeof v);
    in_.remove_prefix(sizeof v);
    return true;
  }
  template <typename T, typename C>
  bool Array(C& out) {
    std::uint64_t count = 0;
    if (!Value(count) || count > in_.size() / sizeof(T)) return fail();
    out.resize(std::size_t(count));
    if (count > 0) std::memcpy(out.data(), in_.data(), std::size_t(count) * sizeof(T));
    in_.remove_prefix(std::size_t(count) * sizeof(T));
    return true;
  }
  bool done() const { return !failed_ && in_.empty(); }

 private:
  bool fail() {
    failed_ = true;
    return false;
  }
  std::string_view in_;
  bool failed_ = false;
};

// The whole file at `path`, when it is a regular file of at most `limit` bytes.
std::optional<std::string> readAll(const std::string& path, std::uint64_t limit) {
  const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > limit) return std::nullopt;
  std::string out(std::size_t(st.st_size), '\0');
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += std::size_t(n);
  }
  return out;
}

}  // namespace

std::uint64_t HashBytes(std::string_view bytes) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, bytes.data() + i, 8);
    h = (h ^ w) * kMul;
    h ^= h >> 29;
  }
  std::uint64_t tail = 0;
  if (i < bytes.size()) std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
  h = (h ^ tail) * kMul;
  return h ^ (h >> 32);
}

DictionaryCache::Key DictionaryCache::KeyOf(std::string_view contents) {
  return {contents.size(), HashBytes(contents)};
}

std::string DictionaryCache::PathFor(const std::string& dictionary_path) { return dictionary_path + ".cache"; }

base::Status DictionaryCache::Write(const std::string& path, const Key& key, const Dictionary& dict) {
  Writer w;
  w.Array(dict.words_.data(), dict.words_.size());
  w.Array(dict.pool_.data(), dict.pool_.size());
  w.Array(dict.listings_.data(), dict.listings_.size());
  const auto& slots = dict.trie_.raw();
  w.Array(slots.data(), slots.size());
  const UnitAlphabet& a = dict.alphabet_;
  w.Array(a.flat_.data(), a.flat_.size());
  std::vector<std::uint32_t> high;
  for (const auto& [rune, code] : a.high_) high.insert(high.end(), {std::uint32_t(rune), code});
  w.Array(high.data(), high.size());
  w.Value(std::uint64_t(a.strings_.size()));
  for (const auto& [text, code] : a.strings_) {
    w.Array(text.data(), text.size());
    w.Value(code);
  }
  w.Value(a.next_code_);
  w.Value(dict.max_units_);

  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.source_size = key.size;
  h.source_hash = key.hash;
  h.body_size = w.bytes().size();
  h.body_hash = HashBytes(w.bytes());

  static std::atomic<unsigned> counter{0};
  const std::string tmp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  {
    const base::UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd) return base::Err("cannot create " + tmp + ": " + std::strerror(errno));
    const auto bytes = [](const void* p, std::size_t n) {
      return std::span(static_cast<const std::uint8_t*>(p), n);
    };
    base::Status st = base::WriteAllAt(fd.get(), bytes(&h, sizeof h), 0);
    if (st.ok()) st = base::WriteAllAt(fd.get(), bytes(w.bytes().data(), w.bytes().size()), sizeof h);
    if (!st.ok()) {
      ::unlink(tmp.c_str());
      return st;
    }
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return base::Err("cannot rename " + tmp + ": " + std::strerror(err));
  }
  return base::Status::Ok();
}

std::optional<Dictionary> DictionaryCache::Read(const std::string& path, const Key& key) {
  // A kept dictionary is a few times the size of its source (the flat
  // alphabet alone is about 0.8 MB); a far larger file is not one.
  const std::uint64_t limit = std::min<std::uint64_t>(key.size, 1ull << 36) * 16 + (16 << 20);
  const auto file = readAll(path, limit);
  if (!file || file->size() < sizeof(Header)) return std::nullopt;
  Header h;
  std::memcpy(&h, file->data(), sizeof h);
  const std::string_view body = std::string_view(*file).substr(sizeof h);
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.source_size != key.size || h.source_hash != key.hash ||
      h.body_size != body.size() || h.body_hash != HashBytes(body)) {
    return std::nullopt;
  }

  Dictionary d;
  Reader r(body);
  std::vector<DoubleArray::Slot> slots;
  std::vector<std::uint32_t> high;
  r.Array<Dictionary::Word>(d.words_);
  r.Array<char>(d.pool_);
  r.Array<std::uint32_t>(d.listings_);
  r.Array<DoubleArray::Slot>(slots);
  UnitAlphabet& a = d.alphabet_;
  r.Array<std::uint32_t>(a.flat_);
  r.Array<std::uint32_t>(high);
  std::uint64_t strings = 0;
  r.Value(strings);
  for (std::uint64_t i = 0; i < strings; ++i) {
    std::string text;
    std::uint32_t code = 0;
    if (!r.Array<char>(text) || !r.Value(code)) return std::nullopt;
    a.noteKey(text);
    a.strings_.emplace(std::move(text), code);
  }
  r.Value(a.next_code_);
  r.Value(d.max_units_);
  if (!r.done() || a.flat_.size() != UnitAlphabet::kFlatLimit || high.size() % 2 != 0) return std::nullopt;
  for (std::size_t i = 0; i < high.size(); i += 2) a.high_.emplace(char32_t(high[i]), high[i + 1]);

  // Everything the lookups index must be in bounds.
  const std::size_t n = d.words_.size();
  std::uint32_t max_units = 0;
  d.total_ = 0;
  for (const Dictionary::Word& w : d.words_) {
    if (std::uint64_t(w.text_offset) + w.text_size > d.pool_.size() ||
        std::uint64_t(w.tag_offset) + w.tag_size > d.pool_.size() ||
        std::uint64_t(w.listing_offset) + w.listing_size > d.listings_.size() || w.listing_size == 0 ||
        w.units == 0 || w.units > kMaxWordUnits || w.frequency < kMinWordFrequency) {
      return std::nullopt;
    }
    max_units = std::max(max_units, w.units);
    if (__builtin_add_overflow(d.total_, w.frequency, &d.total_)) d.total_ = INT64_MAX;
  }
  if (max_units != d.max_units_) return std::nullopt;
  for (std::uint32_t id : d.listings_) {
    if (id >= n) return std::nullopt;
  }
  for (const DoubleArray::Slot& s : slots) {
    if (s.value < -1 || (s.value >= 0 && std::size_t(s.value) >= n)) return std::nullopt;
  }
  d.setDerived();
  d.trie_.Assign(std::move(slots));
  return d;
}

}  // namespace wm::text
