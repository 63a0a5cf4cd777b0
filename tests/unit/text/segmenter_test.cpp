#include "text/segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

#include "text/least_cost.h"
#include "text_test_util.h"

namespace wm::text {
namespace {

using testing::PlainWords;
using testing::SearchWords;
using testing::SegmenterOf;
using testing::TempDir;
using Words = std::vector<std::string>;

std::string Joined(const Segmenter& s, std::string_view text) {
  std::string out;
  s.AppendSearchWords(text, "\t", out);
  return out;
}

constexpr char kFiveWords[] =
    "中华 10\n人民 10\n共和 10\n共和国 10\n中华人民共和国 10\n";

TEST(SegmenterTest, SearchModeListsShorterWordsFirst) {
  const Segmenter s = SegmenterOf(kFiveWords);
  EXPECT_EQ(SearchWords(s, "中华人民共和国"),
            (Words{"中华", "人民", "共和", "共和国", "中华人民共和国"}));
  EXPECT_EQ(Joined(s, "中华人民共和国"), "中华\t人民\t共和\t共和国\t中华人民共和国");
  EXPECT_EQ(PlainWords(s, "中华人民共和国"), (Words{"中华人民共和国"}));
  // The listing is computed once per word at load time.
  const Dictionary& d = s.dictionary();
  const std::int32_t whole = d.Find("中华人民共和国");
  ASSERT_GE(whole, 0);
  Words listed;
  for (std::uint32_t id : d.search_listing(std::uint32_t(whole))) listed.emplace_back(d.text(id));
  EXPECT_EQ(listed, (Words{"中华", "人民", "共和", "共和国", "中华人民共和国"}));
}

// Each case: dictionary contents, text, expected search-mode words.
TEST(SegmenterTest, ReadingRulesAndSegmentation) {
  struct Case {
    const char* name;
    std::string dict;
    std::string text;
    Words words;
  };
  const std::vector<Case> cases = {
      {"empty dictionary: every unit alone", "", "中文 ABC,x", {"中", "文", " ", "abc", ",", "x"}},
      {"frequency 1 is not kept", "中文 1\n", "中文", {"中", "文"}},
      {"frequency 2 is kept", "中文 2\n", "中文", {"中文"}},
      {"CRLF line ends", "中文 5 n\r\n测试 5 v\r\n", "中文测试", {"中文", "测试"}},
      {"blank line skipped, later lines still read", "中文 5\n\n测试 5\n", "中文测试",
       {"中文", "测试"}},
      {"blank line of spaces skipped", "中文 5\n  \t \n测试 5\n", "中文测试", {"中文", "测试"}},
      {"one-field line skipped", "中文\n测试 5\n", "中文测试", {"中", "文", "测试"}},
      {"bad frequency skipped", "中文 x\n测试 5\n", "中文测试", {"中", "文", "测试"}},
      {"extra fields ignored, next line read", "中文 5 n junk words\n测试 5\n", "中文测试",
       {"中文", "测试"}},
      {"last line without newline", "中文 5\n测试 5", "中文测试", {"中文", "测试"}},
      {"capitals folded in words and text", "ABC 5\n", "买AbC了 abc",
       {"买", "abc", "了", " ", "abc"}},
      {"a whole Latin run is one unit", "ABC 5\n", "xAbCx", {"xabcx"}},
      {"Latin run is one unit, dictionary word of Latin", "iPhone 5\n手机 5\n", "iPhone手机",
       {"iphone", "手机"}},
      {"a run does not match a word inside it", "ab 5\n", "abc ab", {"abc", " ", "ab"}},
      {"word mixing units", "T恤 5\n", "买T恤衫", {"买", "t恤", "衫"}},
      {"spaces and punctuation stand alone", "你好 5\n", "你好， 世界！",
       {"你好", "，", " ", "世", "界", "！"}},
      {"digits form one run", "", "2024年", {"2024", "年"}},
      {"invalid bytes pass through", "你好 5\n", "你好\xFF", {"你好", "\xFF"}},
  };
  for (const Case& c : cases) {
    const Segmenter s = SegmenterOf(c.dict);
    EXPECT_EQ(SearchWords(s, c.text), c.words) << c.name;
    std::string joined;
    for (std::size_t i = 0; i < c.words.size(); ++i) joined += (i ? "\t" : "") + c.words[i];
    EXPECT_EQ(Joined(s, c.text), joined) << c.name;
  }
}

TEST(SegmenterTest, FirstLineOfAWordWins) {
  // 中国 is given twice: the first frequency (high) must count, and the second
  // line's frequency must not enter the total.
  const Segmenter s = SegmenterOf("中国 1000 ns\n中 10\n国人 20\n中国 2 x\n人 10\n");
  const Dictionary& d = s.dictionary();
  EXPECT_EQ(d.size(), 4u);
  EXPECT_EQ(d.total_frequency(), 1040);
  const std::int32_t id = d.Find("中国");
  ASSERT_GE(id, 0);
  EXPECT_EQ(d.frequency(std::uint32_t(id)), 1000);
  EXPECT_EQ(d.tag(std::uint32_t(id)), "ns");
  EXPECT_EQ(PlainWords(s, "中国人"), (Words{"中国", "人"}));
  // Words that differ only in ASCII case are the same word.
  const Segmenter latin = SegmenterOf("ABC 7\nabc 9\n");
  EXPECT_EQ(latin.dictionary().size(), 1u);
  EXPECT_EQ(latin.dictionary().frequency(0), 7);
}

TEST(SegmenterTest, CostsAndLongestWord) {
  const Segmenter s = SegmenterOf("a 2\n中华人民 6\n中 8\n");
  const Dictionary& d = s.dictionary();
  EXPECT_EQ(d.max_units(), 4u);
  EXPECT_EQ(d.total_frequency(), 16);
  EXPECT_FLOAT_EQ(d.cost(0), 3.0f);  // log2(16) - log2(2)
  EXPECT_FLOAT_EQ(d.cost(2), 1.0f);
  EXPECT_FLOAT_EQ(d.cost(1), float(4.0 - std::log2(6.0)));
}

TEST(SegmenterTest, LeastTotalCostWins) {
  // 研究生 + 命 (unknown, 32) loses to 研究 + 生命 when both words are common.
  const Segmenter s = SegmenterOf("研究 100\n研究生 100\n生命 100\n命 1\n");
  EXPECT_EQ(PlainWords(s, "研究生命"), (Words{"研究", "生命"}));
  // A single unit that is a one-unit word costs its word cost, not 32.
  const Segmenter t = SegmenterOf("研究 100\n研究生 100\n生命 100\n命 100\n");
  EXPECT_EQ(PlainWords(t, "研究生命"), (Words{"研究", "生命"}));
  const Segmenter u = SegmenterOf("研究 2\n研究生 1000000\n生命 2\n命 1000000\n");
  EXPECT_EQ(PlainWords(u, "研究生命"), (Words{"研究生", "命"}));
}

TEST(SegmenterTest, SplitReportsByteRangesAndWords) {
  const Segmenter s = SegmenterOf("中国 5\n");
  const auto segs = s.Split("Ab中国");
  ASSERT_EQ(segs.size(), 2u);
  EXPECT_EQ(segs[0].begin, 0u);
  EXPECT_EQ(segs[0].end, 2u);
  EXPECT_EQ(segs[0].word, -1);
  EXPECT_EQ(segs[0].text, "ab");
  EXPECT_EQ(segs[1].begin, 2u);
  EXPECT_EQ(segs[1].end, 8u);
  EXPECT_EQ(segs[1].word, s.dictionary().Find("中国"));
  EXPECT_TRUE(s.Split("").empty());
}

TEST(SegmenterTest, LoadReadsCommaSeparatedFilesInOrder) {
  TempDir dir;
  const std::string a = dir.Write("a", "中国 100\n中 5\n");
  const std::string b = dir.Write("b", "中国 3\n国人 9\n");
  auto loaded = Segmenter::Load(a + "," + b);
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const Dictionary& d = loaded->dictionary();
  EXPECT_EQ(d.size(), 3u);
  EXPECT_EQ(d.frequency(std::uint32_t(d.Find("中国"))), 100);
  EXPECT_EQ(d.total_frequency(), 114);

  auto missing = Segmenter::Load(a + "," + dir.Path("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.message(), "无法载入字典文件 \"" + dir.Path("none") + "\" \n");
}

// Words longer than kMaxWordUnits are passed over with a console line; the
// rest of the file loads. A degenerate file (one character repeated, every
// length up to the bound, so every word contains all shorter ones) loads too.
TEST(SegmenterTest, OverlongWordsAreSkipped) {
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += unit;
    return s;
  };
  std::string huge;
  for (std::size_t i = 0; i < 100000; ++i) huge += i % 2 ? "中" : "文";
  std::string degenerate;
  for (std::size_t n = kMaxWordUnits; n >= 1; --n) degenerate += repeat("重", n) + " 3\n";
  TempDir dir;
  const std::string path =
      dir.Write("dictionary", "中文 5\n" + huge + " 9\n" + repeat("长", kMaxWordUnits + 1) + " 4\n" +
                                  repeat("字", kMaxWordUnits) + " 4\n" + degenerate);
  static std::vector<std::string> lines;
  lines.clear();
  auto loaded = Segmenter::Load(path, [](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(loaded.ok()) << loaded.message();
  const Dictionary& d = loaded->dictionary();
  EXPECT_EQ(d.size(), 2u + kMaxWordUnits);
  EXPECT_EQ(d.max_units(), kMaxWordUnits);
  EXPECT_EQ(d.Find(huge), -1);
  EXPECT_GE(d.Find(repeat("字", kMaxWordUnits)), 0);
  EXPECT_EQ(d.total_frequency(), 5 + 4 + 3 * std::int64_t(kMaxWordUnits));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "跳过 2 个长于 256 个单位的词"), lines.end());
  EXPECT_EQ(SearchWords(*loaded, "中文"), (Words{"中文"}));
  const std::int32_t longest = d.Find(repeat("重", kMaxWordUnits));
  ASSERT_GE(longest, 0);
  EXPECT_FALSE(d.search_listing(std::uint32_t(longest)).empty());
}

TEST(SegmenterTest, DirectoryLoadsAsEmptyDictionary) {
  TempDir dir;
  auto loaded = Segmenter::Load(dir.Path(""));
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->dictionary().empty());
  EXPECT_EQ(SearchWords(*loaded, "中文AB"), (Words{"中", "文", "ab"}));
}

// Any split the segmenter returns must cost no more than a brute-force
// search over all splits finds, on random texts over a small dictionary.
TEST(SegmenterTest, MatchesExhaustiveSearchOnRandomTexts) {
  // "，" is in no word, so long texts are cut into pieces around it.
  const std::vector<std::string> chars = {"甲", "乙", "丙", "丁", "戊", "，"};
  std::mt19937 rng(7);
  std::string dict;
  std::map<std::string, int> freq;
  for (int i = 0; i < 25; ++i) {
    std::string w;
    const int len = 1 + int(rng() % 4);
    for (int j = 0; j < len; ++j) w += chars[rng() % (chars.size() - 1)];
    const int f = 2 + int(rng() % 50);
    if (freq.emplace(w, f).second) dict += w + " " + std::to_string(f) + "\n";
  }
  const Segmenter s = SegmenterOf(dict);
  const Dictionary& d = s.dictionary();
  auto cost_of = [&](const std::string& w) -> double {
    auto it = freq.find(w);
    if (it != freq.end()) return d.cost(std::uint32_t(d.Find(w)));
    return w.size() == 3 ? kSingleUnitCost : 1e9;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> units(round < 280 ? 1 + rng() % 9 : 500 + rng() % 2000);
    for (auto& u : units) u = chars[rng() % chars.size()];
    // best[i]: least cost of splitting units[0, i).
    std::vector<double> best(units.size() + 1, 1e18);
    best[0] = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
      std::string w;
      for (std::size_t j = i; j < units.size(); ++j) {
        w += units[j];
        best[j + 1] = std::min(best[j + 1], best[i] + cost_of(w));
      }
    }
    std::string text;
    for (const auto& u : units) text += u;
    double got = 0;
    std::string rebuilt;
    for (const auto& seg : s.Split(text)) {
      got += cost_of(seg.text);
      rebuilt += seg.text;
    }
    EXPECT_EQ(rebuilt, text);
    EXPECT_NEAR(got, best[units.size()], 1e-6 * best[units.size()] + 1e-3) << text;
  }
}

// Arbitrary bytes, as dictionary lines and as texts: the segments must tile
// the text, and the fast joined listing must equal the listed words.
TEST(SegmenterTest, ArbitraryBytesAreSegmentedConsistently) {
  std::mt19937 rng(11);
  const std::string alphabet[] = {"中", "国", "A", "b", "1", " ", "\t", "，", "\xFF", "\xE4",
                                  "\xB8", "é", "\n", "\r", "5", "-"};
  auto random_text = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += alphabet[rng() % std::size(alphabet)];
    return t;
  };
  for (int round = 0; round < 40; ++round) {
    const Segmenter s = SegmenterOf(random_text(400));
    for (int k = 0; k < 10; ++k) {
      const std::string text = random_text(1 + rng() % 700);
      const auto segs = s.Split(text);
      std::size_t covered = 0;
      for (const auto& seg : segs) {
        ASSERT_EQ(seg.begin, covered);
        ASSERT_GT(seg.end, seg.begin);
        covered = seg.end;
      }
      ASSERT_EQ(covered, text.size());
      std::string joined;
      for (const auto& w : SearchWords(s, text)) joined += (joined.empty() ? "" : "\x01") + w;
      std::string fast;
      s.AppendSearchWords(text, "\x01", fast);
      EXPECT_EQ(fast, joined);
    }
  }
}

class JiebaDictTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = Segmenter::Load(WM_JIEBA_DICT);
    if (loaded.ok()) seg_ = new Segmenter(std::move(loaded).value());
  }
  void SetUp() override {
    ASSERT_NE(seg_, nullptr) << "cannot load " << WM_JIEBA_DICT << " (python3-jieba: run scripts/install-deps)";
  }
  static void TearDownTestSuite() {
    delete seg_;
    seg_ = nullptr;
  }
  static Segmenter* seg_;
};
Segmenter* JiebaDictTest::seg_ = nullptr;

TEST_F(JiebaDictTest, LoadsEveryDistinctWord) {
  // Count the distinct valid words of the file independently of the loader.
  std::ifstream in(WM_JIEBA_DICT);
  std::set<std::string> words;
  std::string line;
  std::int64_t total = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string w;
    std::int64_t f = 0;
    if (fields >> w >> f && f >= 2) {
      std::string folded = w;
      for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
      if (words.insert(folded).second) total += f;
    }
  }
  EXPECT_GT(words.size(), 340000u);
  EXPECT_EQ(seg_->dictionary().size(), words.size());
  EXPECT_EQ(seg_->dictionary().total_frequency(), total);
}

// jieba with HMM off picks the most probable split, which is our least-cost
// split whenever every character of the text is a dictionary word. These
// expectations are jieba's own output (jieba.lcut(text, HMM=False)).
TEST_F(JiebaDictTest, AgreesWithJiebaOnWholeTextSplits) {
  struct Case {
    std::string text;
    std::string jieba;
  };
  const std::vector<Case> cases = {
      {"我来到北京清华大学", "我/来到/北京/清华大学"},
      {"他来到了网易杭研大厦", "他/来到/了/网易/杭/研/大厦"},
      {"小明硕士毕业于中国科学院计算所后在日本京都大学深造",
       "小/明/硕士/毕业/于/中国科学院/计算所/后/在/日本京都大学/深造"},
      {"工信处女干事每月经过下属科室都要亲口交代二十四口交换机等技术性器件的安装工作",
       "工信处/女干事/每月/经过/下属/科室/都/要/亲口/交代/二十四/口/交换机/等/技术性/器件/的/"
       "安装/工作"},
      {"结婚的和尚未结婚的", "结婚/的/和/尚未/结婚/的"},
      {"南京市长江大桥", "南京市/长江大桥"},
      {"研究生命的起源", "研究/生命/的/起源"},
  };
  for (const Case& c : cases) {
    std::string got;
    for (const auto& w : PlainWords(*seg_, c.text)) got += (got.empty() ? "" : "/") + w;
    EXPECT_EQ(got, c.jieba);
  }
}

TEST_F(JiebaDictTest, SearchModeListings) {
  struct Case {
    std::string text;
    Words words;
  };
  const std::vector<Case> cases = {
      // The cheapest split of 中华人民共和国 without itself is 中华 + 人民共和国
      // (frequencies 2446 and 295 beat 中华 + 人民 + 共和国), and 人民共和国
      // in turn lists 人民 and 共和国, which lists 共和.
      {"中华人民共和国成立了",
       {"中华", "人民", "共和", "共和国", "人民共和国", "中华人民共和国", "成立", "了"}},
      {"南京市长江大桥", {"南京", "南京市", "长江", "大桥", "长江大桥"}},
      {"我来到北京清华大学", {"我", "来到", "北京", "清华", "大学", "清华大学"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SearchWords(*seg_, c.text), c.words) << c.text;
}

TEST_F(JiebaDictTest, MixedScriptText) {
  EXPECT_EQ(SearchWords(*seg_, "我用iPhone上网，B超检查2次。"),
            (Words{"我", "用", "iphone", "上网", "，", "b超", "检查", "2", "次", "。"}));
}

}  // namespace
}  // namespace wm::text
