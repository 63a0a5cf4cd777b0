// The built dictionary kept beside its file: written, read back only for the
// same file contents, refused when damaged, and used by Segmenter::Load.
#include "text/dictionary_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "text/word_modes.h"
#include "text_test_util.h"

namespace wm::text {
namespace {

using testing::TempDir;

const char kSmall[] = "中华 10\n人民 10\n共和 10\n共和国 10\n中华人民共和国 10\nABC 5 eng\n𠀀字 3\n";

std::string searchWords(const Segmenter& s, std::string_view text) {
  std::string out;
  s.AppendSearchWords(text, "|", out);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(DictionaryCacheTest, RoundTripGivesTheSameDictionary) {
  TempDir dir;
  const Segmenter built = testing::SegmenterOf(kSmall);
  const auto key = DictionaryCache::KeyOf(kSmall);
  const std::string path = dir.Path("d.cache");
  ASSERT_TRUE(DictionaryCache::Write(path, key, built.dictionary()).ok());
  auto read = DictionaryCache::Read(path, key);
  ASSERT_TRUE(read.has_value());
  const Segmenter cached(std::make_shared<Dictionary>(std::move(*read)));
  const Dictionary& a = built.dictionary();
  const Dictionary& b = cached.dictionary();
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.total_frequency(), b.total_frequency());
  EXPECT_EQ(a.max_units(), b.max_units());
  for (std::uint32_t id = 0; id < a.size(); ++id) {
    EXPECT_EQ(a.text(id), b.text(id));
    EXPECT_EQ(a.tag(id), b.tag(id));
    EXPECT_EQ(a.cost(id), b.cost(id));
    EXPECT_EQ(a.log_frequency(id), b.log_frequency(id));
    EXPECT_EQ(b.Find(a.text(id)), std::int32_t(id)) << a.text(id);
  }
  for (std::string_view text : {"中华人民共和国", "abc中华𠀀字!", "人民共和国万岁", ""}) {
    EXPECT_EQ(searchWords(cached, text), searchWords(built, text)) << text;
    for (WordMode mode : {WordMode::kPrecise, WordMode::kSearchEngine}) {
      std::string x, y;
      AppendModeWords(a, mode, text, "|", x);
      AppendModeWords(b, mode, text, "|", y);
      EXPECT_EQ(x, y) << text;
    }
  }
  EXPECT_EQ(searchWords(cached, "中华人民共和国"), "中华|人民|共和|共和国|中华人民共和国");
}

TEST(DictionaryCacheTest, OtherContentsAndDamagedFilesAreNotRead) {
  TempDir dir;
  const Segmenter built = testing::SegmenterOf(kSmall);
  const auto key = DictionaryCache::KeyOf(kSmall);
  const std::string path = dir.Path("d.cache");
  ASSERT_TRUE(DictionaryCache::Write(path, key, built.dictionary()).ok());
  const std::string good = readFile(path);

  EXPECT_FALSE(DictionaryCache::Read(path, DictionaryCache::KeyOf(std::string(kSmall) + " ")).has_value());
  EXPECT_FALSE(DictionaryCache::Read(dir.Path("missing"), key).has_value());
  // A flipped byte or a cut anywhere is noticed: every header byte and a
  // few hundred places spread over the rest.
  for (std::size_t at = 0; at < good.size(); at += at < 64 ? 1 : good.size() / 300 + 1) {
    std::string bad = good;
    bad[at] = char(bad[at] ^ 0x5A);
    dir.Write("bad", bad);
    EXPECT_FALSE(DictionaryCache::Read(dir.Path("bad"), key).has_value()) << "flip at " << at;
    dir.Write("cut", good.substr(0, at));
    EXPECT_FALSE(DictionaryCache::Read(dir.Path("cut"), key).has_value()) << "cut at " << at;
  }
  dir.Write("bad", good + "x");
  EXPECT_FALSE(DictionaryCache::Read(dir.Path("bad"), key).has_value());
  std::filesystem::create_directory(dir.Path("dir.cache"));
  EXPECT_FALSE(DictionaryCache::Read(dir.Path("dir.cache"), key).has_value());
}

TEST(DictionaryCacheTest, LoadKeepsALargeDictionaryBuiltAndNoticesChanges) {
  TempDir dir;
  // Enough lines to pass the size from which dictionaries are cached.
  std::string contents = kSmall;
  for (int i = 0; contents.size() < kCachedFromBytes; ++i) contents += "词" + std::to_string(i) + "号 7\n";
  const std::string dict = dir.Write("dictionary", contents);
  const std::string cache = DictionaryCache::PathFor(dict);
  static std::vector<std::string> lines;
  lines.clear();
  auto log = [](std::string_view line) { lines.emplace_back(line); };

  auto first = Segmenter::Load(dict, log, /*keep_cache=*/true);
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(std::filesystem::exists(cache));
  EXPECT_EQ(std::filesystem::status(cache).permissions() & std::filesystem::perms::others_write,
            std::filesystem::perms::none);
  const std::string built_log = lines.back();
  auto second = Segmenter::Load(dict, log, /*keep_cache=*/true);
  ASSERT_TRUE(second.ok());
  EXPECT_NE(lines.back().find("缓存"), std::string::npos) << lines.back();
  EXPECT_EQ(built_log.find("缓存"), std::string::npos) << built_log;
  EXPECT_EQ(second->dictionary().size(), first->dictionary().size());
  EXPECT_EQ(searchWords(*second, "中华人民共和国词12号"), searchWords(*first, "中华人民共和国词12号"));

  // A changed dictionary is built again, and its cache replaced.
  dir.Write("dictionary", "中华人民 50\n" + contents);
  auto third = Segmenter::Load(dict, log, /*keep_cache=*/true);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(lines.back().find("缓存"), std::string::npos) << lines.back();
  EXPECT_EQ(third->dictionary().size(), first->dictionary().size() + 1);
  EXPECT_GE(third->dictionary().Find("中华人民"), 0);
  // Without keep_cache nothing is written.
  std::filesystem::remove(cache);
  ASSERT_TRUE(Segmenter::Load(dict, log).ok());
  EXPECT_FALSE(std::filesystem::exists(cache));
}

}  // namespace
}  // namespace wm::text
