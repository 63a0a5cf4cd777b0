#include "text/pinyin.h"

#include <algorithm>

#include "text/pinyin_table.h"
#include "text/utf8.h"

namespace wm::text {

const std::array<PhoneticSymbol, 27> phoneticSymbol = {{
    {U'ā', "a1"}, {U'á', "a2"}, {U'ǎ', "a3"}, {U'à', "a4"},
    {U'ē', "e1"}, {U'é', "e2"}, {U'ě', "e3"}, {U'è', "e4"},
    {U'ō', "o1"}, {U'ó', "o2"}, {U'ǒ', "o3"}, {U'ò', "o4"},
    {U'ī', "i1"}, {U'í', "i2"}, {U'ǐ', "i3"}, {U'ì', "i4"},
    {U'ū', "u1"}, {U'ú', "u2"}, {U'ǔ', "u3"}, {U'ù', "u4"},
    {U'ü', "v0"}, {U'ǘ', "v2"}, {U'ǚ', "v3"}, {U'ǜ', "v4"},
    {U'ń', "n2"}, {U'ň', "n3"}, {U'\uE7C7', "m2"},
}};

namespace {

// The replacement for a phoneticSymbol value: a pinyin letter followed by a
// tone digit 0-4 at the end loses the digit.
std::string_view StripTone(std::string_view value) {
  if (value.size() >= 2) {
    const char letter = value[value.size() - 2];
    const char digit = value.back();
    if (std::string_view("aeoiuvnm").find(letter) != std::string_view::npos && digit >= '0' &&
        digit <= '4') {
      return value.substr(0, value.size() - 1);
    }
  }
  return value;
}

const PhoneticSymbol* FindSymbol(char32_t rune) {
  for (const PhoneticSymbol& s : phoneticSymbol) {
    if (s.letter == rune) return &s;
  }
  return nullptr;
}

}  // namespace

PinyinDict::PinyinDict() = default;

const PinyinDict& PinyinDict::Get() {
  static const PinyinDict dict;
  return dict;
}

std::optional<std::string_view> PinyinDict::Find(char32_t cp) const {
  const detail::PinyinRow* end = detail::kPinyinRows + detail::kPinyinRowCount;
  const detail::PinyinRow* row = std::lower_bound(
      detail::kPinyinRows, end, cp, [](const detail::PinyinRow& r, char32_t c) { return r.code_point < c; });
  if (row == end || row->code_point != cp) return std::nullopt;
  return std::string_view(detail::kPinyinReadings + row->offset, row->size);
}

std::size_t PinyinDict::size() const { return detail::kPinyinRowCount; }

std::string ToN(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedRune d = DecodeRune(text, pos);
    const PhoneticSymbol* sym = d.valid && d.rune >= 0x80 ? FindSymbol(d.rune) : nullptr;
    if (sym) {
      out.append(StripTone(sym->value));
    } else {
      out.append(text.substr(pos, d.size));
    }
    pos += d.size;
  }
  return out;
}

std::string ConvertHzp(std::string_view article, std::string_view aid) {
  const PinyinDict& dict = PinyinDict::Get();
  std::string out;
  out.reserve(article.size() * 2);
  for (std::size_t pos = 0; pos < article.size();) {
    const DecodedRune d = DecodeRune(article, pos);
    if (pos > 0) out.push_back(' ');
    pos += d.size;
    const std::optional<std::string_view> entry = dict.Find(d.rune);
    if (!entry) {
      AppendRune(out, d.rune);
      continue;
    }
    const std::string_view first = entry->substr(0, entry->find(','));
    if (aid == "3") {
      AppendRune(out, d.rune);
      out.push_back('[');
      out.append(*entry);
      out.push_back(']');
    } else if (aid == "2") {
      out.append(ToN(first));
    } else {
      out.append(first);
    }
  }
  return out;
}

TextReply AjaxHzp(std::string_view article, std::string_view aid) {
  if (article.empty()) return {-1, kEmptyArticleMsg, std::nullopt};
  return {1, "OK", ConvertHzp(article, aid)};
}

}  // namespace wm::text
