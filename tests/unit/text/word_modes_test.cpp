// The precise and full modes and the unknown-word model, over small
// dictionaries written here and over the jieba dictionary of python3-jieba.
#include "text/word_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/segmenter.h"
#include "text/unknown_words.h"
#include "text/utf8.h"
#include "text_test_util.h"

namespace wm::text {
namespace {

std::string words(const Dictionary& d, WordMode mode, std::string_view text) {
  std::string out;
  AppendModeWords(d, mode, text, "|", out);
  return out;
}

const Segmenter& jieba() {
  static const Segmenter s = [] {
    auto loaded = Segmenter::Load(WM_JIEBA_DICT);
    EXPECT_TRUE(loaded.ok()) << "python3-jieba's dictionary is needed: " << loaded.message();
    return loaded.ok() ? std::move(loaded).value() : Segmenter();
  }();
  return s;
}

TEST(WordModesTest, JiebaDictionaryCases) {
  struct Case {
    WordMode mode;
    std::string text, want;
  };
  const std::vector<Case> cases = {
      // Names and new words come out whole in the precise mode.
      {WordMode::kPrecise, "小明硕士毕业于中国科学院计算所", "小明|硕士|毕业|于|中国科学院|计算所"},
      {WordMode::kPrecise, "他来到了网易杭研大厦", "他|来到|了|网易|杭研|大厦"},
      {WordMode::kPrecise, "我来到北京清华大学", "我|来到|北京|清华大学"},
      {WordMode::kPrecise, "Hello 世界 v1.5% ok", "Hello| |世界| |v1.5%| |ok"},
      {WordMode::kPrecise, "一。\r\n二", "一|。|\r\n|二"},
      {WordMode::kFull, "小明硕士毕业于中国科学院计算所", "小|明|硕士|毕业|于|中国|中国科学院|科学|科学院|学院|计算|计算所"},
      {WordMode::kFull, "我来到北京清华大学", "我|来到|北京|清华|清华大学|华大|大学"},
      {WordMode::kFull, "Hello 世界 v1.5% ok", "Hello| |世界| |v1|.|5|%| |ok"},
      {WordMode::kFull, "“引号”里", "“|引号|”|里"},
      {WordMode::kPrecise, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(words(jieba().dictionary(), c.mode, c.text), c.want) << c.text;
  }
}

TEST(WordModesTest, PreciseModeCoversEveryCharacterOnce) {
  // Bytes that are not UTF-8 and text outside every dictionary word too.
  const std::string text = "abc\xff中华人民共和国，Ünïcode 小明\xe4\xb8";
  std::string out;
  AppendModeWords(jieba().dictionary(), WordMode::kPrecise, text, "", out);
  EXPECT_EQ(out, text);
}

TEST(WordModesTest, MostProbableSplitOverASmallDictionary) {
  // 中华人民 is likelier whole than as 中华 + 人民 (10/40 against 5/40 * 5/40);
  // with an empty dictionary every run goes to the model.
  const Segmenter s = testing::SegmenterOf("中华 5\n人民 5\n中华人民 10\n共和国 20\n");
  EXPECT_EQ(words(s.dictionary(), WordMode::kPrecise, "中华人民共和国"), "中华人民|共和国");
  EXPECT_EQ(words(s.dictionary(), WordMode::kFull, "中华人民共和国"), "中华|中华人民|人民|共和国");
  const Segmenter rare = testing::SegmenterOf("中华 5\n人民 5\n中华人民 2\n");
  EXPECT_EQ(words(rare.dictionary(), WordMode::kPrecise, "中华人民"), "中华|人民");
}

TEST(UnknownWordsTest, SplitsAndKeepsEveryCharacter) {
  auto split = [](std::string_view text) {
    std::u32string runes;
    for (std::size_t pos = 0; pos < text.size();) {
      const DecodedRune d = DecodeRune(text, pos);
      runes.push_back(d.rune);
      pos += d.size;
    }
    std::vector<std::uint32_t> lengths;
    SplitUnknownWords(runes.data(), runes.size(), lengths);
    return lengths;
  };
  EXPECT_EQ(split("小明"), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(split("杭研"), (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(split("的"), (std::vector<std::uint32_t>{1}));
  // Characters the model never saw still come out, each in some word.
  const auto lengths = split("\U00020000\U00020001\U00020002");
  std::uint32_t total = 0;
  for (auto l : lengths) total += l;
  EXPECT_EQ(total, 3u);
}

}  // namespace
}  // namespace wm::text
