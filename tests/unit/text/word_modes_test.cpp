// The precise, full and search engine modes and the unknown-word model, over
// small dictionaries written here and over the jieba dictionary of
// python3-jieba.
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

TEST(WordModesTest, SearchEngineModeListsAsJiebaCutForSearch) {
  // Expected: jieba's cut_for_search(text, HMM=True) over its own dictionary.
  // On each of these the default search listing comes out otherwise.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"小明硕士毕业于中国科学院计算所，后在日本京都大学深造",
       "小明|硕士|毕业|于|中国|科学|学院|科学院|中国科学院|计算|计算所|，|后|在|日本|京都|大学|日本京都大学|深造"},
      {"ab是apache http服务器性能测试工具", "ab|是|apache| |http|服务|务器|服务器|性能|测试|试工|工具|测试工具"},
      {"支持基本的验证证书,用户名和密码之间使用\"冒号\" :分隔开",
       "支持|基本|的|验证|证书|,|用户|户名|用户名|和|密码|之间|使用|\"|冒号|\"| |:|分|隔开"},
      {"也就是说你的服务器需要支持401认证.", "就是|就是说|也就是说|你|的|服务|务器|服务器|需要|支持|401|认证|."},
      {"http 会话当中，默认是不允许的也就是no keepalive啦;)",
       "http| |会话|当中|，|默认|是|不|允许|的|也|就是|no| |keepalive|啦|;|)"},
      {"from 1% to 100% the time", "from| |1%| |to| |100%| |the| |time"},
      {"设置环境变量--prefix 1.5... 第一个数据库",
       "设置|环境|变量|环境变|环境变量|--|prefix| |1.5|...| |第一|一个|第一个|数据|据库|数据库"},
      {"这是正则表达式解释器的中文版", "这是|正则|表达|达式|表达式|正则表达式|解释|释器|解释器|的|中文|文版|中文版"},
      {"来看看你的apache和机", "来|看看|你|的|apache|和机"},
      {"他来到了网易杭研大厦", "他|来到|了|网易|杭研|大厦"},
      {"查找到的IP地址通过", "查找|到|的|地址|IP地址|通过"},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(words(jieba().dictionary(), WordMode::kSearchEngine, text), want) << text;
    std::string listing;
    jieba().AppendSearchWords(text, "|", listing);
    EXPECT_NE(listing, want) << text;
  }
  // Pieces of two characters for words of three, of two and three for words
  // of four; a piece listed once for each word that holds it.
  const Segmenter s = testing::SegmenterOf("中华 5\n华人 5\n人民 5\n中华人民 10\n华人民 3\n共和 4\n共和国 20\n");
  EXPECT_EQ(words(s.dictionary(), WordMode::kSearchEngine, "中华人民共和国，共和"),
            "中华|华人|人民|华人民|中华人民|共和|共和国|，|共和");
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
