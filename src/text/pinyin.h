// Pinyin: the built-in reading table `PinyinDict`, the tone-mark table
// `phoneticSymbol`, `ToN`, and the logic of the pinyin endpoint.
//
// PinyinDict maps a CJK ideograph code point to its readings: tone-marked
// pinyin separated by "," with no blank, the most usual reading first. It
// searches the constant rows (sorted by code point) in place, so it costs no
// memory and no time at start; every function here may run on any number of
// threads.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "text/text_reply.h"

namespace wm::text {

class PinyinDict {
 public:
  // The process-wide table.
  static const PinyinDict& Get();

  // Returns all readings of `cp` ("zhōng,zhòng"), or nullopt when it has no
  // entry. The view points into constant data.
  std::optional<std::string_view> Find(char32_t cp) const;

  std::size_t size() const;

 private:
  PinyinDict();
};

struct PhoneticSymbol {
  char32_t letter;         // a tone-marked letter
  std::string_view value;  // its plain letter followed by a tone digit
};

// The 27 tone-marked letters ToN knows. ǖ, ǹ and ḿ are deliberately absent.
extern const std::array<PhoneticSymbol, 27> phoneticSymbol;

// Returns `text` with each letter of phoneticSymbol replaced by its plain
// letter (ā→a, ü and ǜ→v, ń→n, U+E7C7→m); every other byte is kept.
std::string ToN(std::string_view text);

// Converts `article` code point by code point (an invalid UTF-8 byte counts
// as U+FFFD) and joins the elements with one blank. A character with an
// entry becomes, for `aid` "3", itself followed by "[" all readings "]"; for
// "2", ToN of its first reading; for any other `aid`, its first reading. A
// character without an entry stays as it is.
std::string ConvertHzp(std::string_view article, std::string_view aid);

// The logic of "/tool/ajaxhzp": -1 "参数不能为空" when `article` is empty,
// otherwise 1 "OK" with ConvertHzp(article, aid).
TextReply AjaxHzp(std::string_view article, std::string_view aid);

}  // namespace wm::text
