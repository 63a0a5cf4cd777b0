#include "portscan/check_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace wm::portscan {
namespace {

std::vector<std::string> expand(const PortList& list, size_t limit = 1000000) {
  std::vector<std::string> out;
  std::string entry;
  auto cursor = list.Begin();
  while (out.size() < limit && cursor.Next(entry)) out.push_back(entry);
  return out;
}

std::vector<std::string> numbers(int first, int last) {
  std::vector<std::string> out;
  for (int i = first; i <= last; ++i) out.push_back(std::to_string(i));
  return out;
}

TEST(CheckPortTest, DecodesFieldsWhateverTheirCase) {
  auto r = DecodeCheckPort(R"({"port":"80,22","IP":"a\nb","nTime":"3","NTHREAD":"7","other":5})");
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r->Port, "80,22");
  EXPECT_EQ(r->Ip, "a\nb");
  EXPECT_EQ(r->Ntime, "3");
  EXPECT_EQ(r->Nthread, "7");
}

TEST(CheckPortTest, NullIsEmptyAndBadMessagesAreErrors) {
  auto empty = DecodeCheckPort("null");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->Ip, "");
  auto null_field = DecodeCheckPort(R"({"ip":null,"port":"1"})");
  ASSERT_TRUE(null_field.ok());
  EXPECT_EQ(null_field->Port, "1");

  for (const char* bad : {"", "not json", "{\"ip\":\"a\"", "[]", "\"x\"", "5", R"({"port":80})",
                          R"({"ip":["a"]})", R"({"ntime":2})", R"({"Nthread":true})", R"({"ip":{}})"}) {
    EXPECT_FALSE(DecodeCheckPort(bad).ok()) << bad;
  }
}

TEST(CheckPortTest, NtimeAndNthreadFallBackToDefaults) {
  struct Case {
    const char* text;
    int ntime, nthread;
  } cases[] = {
      {"3", 3, 3},
      {"+4", 4, 4},
      {"", 2, 10},
      {"abc", 2, 10},
      {" 3", 2, 10},
      {"0", 2, 10},
      {"-5", 2, 10},
      {"2147483647", 2147483647, kMaxNthread},
      {"2147483648", 2, kMaxNthread},
      {"99999999999999999999", 2, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseNtime(c.text), c.ntime) << c.text;
    EXPECT_EQ(ParseNthread(c.text), c.nthread) << c.text;
  }
}

TEST(PortListTest, EntriesAndRangesInOrder) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  } cases[] = {
      {"80,21,22", {"80", "21", "22"}},
      {"20-10", {}},
      {"1-2-3", {"1-2-3"}},
      {"80,", {"80", ""}},
      {" 80", {" 80"}},
      {"5-5", {"5"}},
      {"0-2", {"0", "1", "2"}},
      {"65534-70000", {"65534", "65535"}},
      {"70000-80000,7", {"7"}},
      {"", {""}},
  };
  for (const auto& c : cases) {
    auto list = PortList::Parse(c.text);
    ASSERT_TRUE(list.ok()) << c.text;
    EXPECT_EQ(expand(*list), c.want) << c.text;
  }
  auto mixed = PortList::Parse("10-20,6");
  ASSERT_TRUE(mixed.ok());
  auto want = numbers(10, 20);
  want.push_back("6");
  EXPECT_EQ(expand(*mixed), want);
}

TEST(PortListTest, MalformedRangesAreRefused) {
  for (const char* bad : {"a-5", "5-a", "80,1 - 5", "1- 5", "-5", "5-", "1-99999999999999999999"}) {
    EXPECT_FALSE(PortList::Parse(bad).ok()) << bad;
  }
}

TEST(PortListTest, RepeatedFullRangesAreWalkedNotStored) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "1-65535,";
  auto list = PortList::Parse(text);
  ASSERT_TRUE(list.ok());
  auto first = expand(*list, 65536);
  ASSERT_EQ(first.size(), 65536u);
  EXPECT_EQ(first[65534], "65535");
  EXPECT_EQ(first[65535], "1");  // the second copy begins
}

TEST(HostLineTest, ReadsHostAndProbePort) {
  struct Case {
    const char* line;
    const char* host;
    const char* probe_port;
  } cases[] = {
      {"example.com", "example.com", "80"},
      {"example.com:8080", "example.com", "8080"},
      {"http://example.com:8081/path/x?q=1", "example.com", "8081"},
      {"https://user:pw@example.com/path", "example.com", "80"},
      {"httpbin.org", "httpbin.org", "80"},
      {"127.0.0.1", "127.0.0.1", "80"},
      {"127.0.0.1:22", "127.0.0.1", "22"},
      {"[::1]:8080", "::1", "8080"},
      {"http://[::1]/", "::1", "80"},
      {"::1", "::1", "80"},
      {"exa mple.com", "exa mple.com", "80"},
  };
  for (const auto& c : cases) {
    const HostTarget t = ParseHostLine(c.line);
    EXPECT_EQ(t.host, c.host) << c.line;
    EXPECT_EQ(t.probe_port, c.probe_port) << c.line;
  }
}

TEST(HostLineTest, SplitsLinesAndPassesOverEmptyOnes) {
  std::string_view rest = "a\r\n\nb\n\r\nc";
  std::vector<std::string> lines;
  std::string_view line;
  while (NextHostLine(rest, line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(PortEntryTest, NumbersAndServiceNames) {
  EXPECT_EQ(ResolvePortEntry("80"), 80);
  EXPECT_EQ(ResolvePortEntry("+443"), 443);
  EXPECT_EQ(ResolvePortEntry("0"), 0);
  EXPECT_EQ(ResolvePortEntry("65535"), 65535);
  for (const char* bad : {"65536", " 80", "80 ", "1-2-3", "", "-1", "99999999999999999999", "no-such-service"}) {
    EXPECT_FALSE(ResolvePortEntry(bad).has_value()) << bad;
  }
}

TEST(RportTest, FieldOrderAndEscaping) {
  EXPECT_EQ(EncodeRport({"localhost", "127.0.0.1", "80", "1"}),
            R"({"Host":"localhost","Ip":"127.0.0.1","Port":"80","Status":"1"})");
  EXPECT_EQ(EncodeRport({"", "", "", "-2"}), R"({"Host":"","Ip":"","Port":"","Status":"-2"})");
  EXPECT_EQ(EncodeRport({"a<b>&\"", "", "x\xff", "2"}),
            "{\"Host\":\"a\\u003cb\\u003e\\u0026\\\"\",\"Ip\":\"\",\"Port\":\"x\\ufffd\",\"Status\":\"2\"}");
}

}  // namespace
}  // namespace wm::portscan

namespace wm::portscan {
namespace {

TEST(CheckPortTest, ProgressKeyIsTakenOnlyAsText) {
  auto named = DecodeCheckPort(R"({"port":"1","PROGRESS":"s7"})");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->Progress, "s7");
  auto other = DecodeCheckPort(R"({"port":"1","progress":5})");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->Progress, "");
}

TEST(CheckPortTest, SummaryCountsWithoutWalkingRanges) {
  struct Case {
    std::string text;
    uint64_t entries;
    std::vector<std::string> malformed;
  };
  const std::vector<Case> cases = {
      {"1-65535", 65535, {}},
      {"1-65535,1-65535,1-65535", 3 * 65535, {}},
      {"10-20,6", 12, {}},
      {"20-10,,80,", 1, {}},
      {"65534-70000", 2, {}},
      {"http,1-2-3,x y,99999,+22", 5, {"1-2-3", "x y", "99999"}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    auto list = PortList::Parse(c.text);
    ASSERT_TRUE(list.ok()) << c.text;
    const auto s = list->Summarize(5);
    EXPECT_EQ(s.entries, c.entries) << c.text;
    EXPECT_EQ(s.malformed, c.malformed) << c.text;
    // The same count as walking the list and passing over empty entries.
    if (c.entries < 1000) {
      const auto walked = expand(*list);
      EXPECT_EQ(s.entries, walked.size() - size_t(std::count(walked.begin(), walked.end(), ""))) << c.text;
    }
  }
  auto many = PortList::Parse("a,b,c,d,e,f,g");
  EXPECT_EQ(many->Summarize(2).malformed.size(), 2u);
}

}  // namespace
}  // namespace wm::portscan
