#include "loadtest/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "loadtest/engine.h"

namespace wm::loadtest {
namespace {

// A finished job with the given samples (seconds), counters and bodies.
ReqParam finished(std::vector<double> et, int64_t success, int64_t fail, int64_t bytes, double sum_t) {
  ReqParam job;
  job.C = 1;
  job.Result->Success = success;
  job.Result->Fail = fail;
  job.Result->BodySize = bytes;
  job.Result->SumT = sum_t;
  for (double e : et) job.Result->Ret.Add(e);
  return job;
}

const std::string kHeading = "<br/><br/>temporal distribution:[percent %]  [time min sec]~[time max sec] <br/>";

TEST(ReportTest, TenSamplesGiveOneLinePerSampleAndTheWholeText) {
  // Samples arrive unsorted; the report sorts them.
  ReqParam job = finished({1.0, 0.5, 0.3, 0.1, 0.9, 0.2, 0.7, 0.4, 0.8, 0.6}, 10, 0, 1234, 2.0);
  std::string expected =
      "<br/>Time Total:2.000000 sec<br/>"
      "Time Fastest:0.100000 sec<br/>"
      "Time Slowest:1.000000 sec<br/>"
      "<br/>Success Num:10<br/>"
      "Fail Num:0<br/>"
      "Response Size:1234 bytes<br/>"
      "Requests per second:5.000000 [#/sec]<br/>" +
      kHeading;
  const char* values[] = {"0.100000", "0.200000", "0.300000", "0.400000", "0.500000",
                          "0.600000", "0.700000", "0.800000", "0.900000", "1.000000"};
  for (int m = 0; m < 10; ++m) {
    expected += std::to_string(10 * (m + 1)) + "%  " + values[m] + "~" + values[m] + "  <br/>";
  }
  expected += "<br/><br/>";
  EXPECT_EQ(job.Str(), expected);
  EXPECT_DOUBLE_EQ(job.Result->Fastest, 0.1);
  EXPECT_DOUBLE_EQ(job.Result->Slowest, 1.0);
  EXPECT_TRUE(job.Result->Ret.empty()) << "the report drains the samples";
}

TEST(ReportTest, DistributionStepsCoverTenthsOfTheSortedSamples) {
  // 25 samples 0.01 .. 0.25: steps cover indices 0-1, 2-4, 5-6, 7-9, 10-11,
  // 12-14, 15-16, 17-19, 20-21, 22-24.
  std::vector<double> et;
  for (int i = 25; i >= 1; --i) et.push_back(i / 100.0);
  ReqParam job = finished(et, 25, 0, 0, 1.0);
  const std::string report = job.Str();
  const struct {
    int lo, hi;
  } steps[] = {{0, 1}, {2, 4}, {5, 6}, {7, 9}, {10, 11}, {12, 14}, {15, 16}, {17, 19}, {20, 21}, {22, 24}};
  std::string lines;
  for (int m = 0; m < 10; ++m) {
    lines += std::to_string(10 * (m + 1)) + "%  " + FixedSix((steps[m].lo + 1) / 100.0) + "~" +
             FixedSix((steps[m].hi + 1) / 100.0) + "  <br/>";
  }
  EXPECT_NE(report.find(kHeading + lines + "<br/><br/>"), std::string::npos) << report;
}

TEST(ReportTest, FewerThanTenSamplesGiveTheHeadingOnly) {
  const struct {
    size_t samples;
    bool timing_lines;
  } cases[] = {{9, true}, {1, true}, {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    ReqParam job = finished(std::vector<double>(c.samples, 0.25), static_cast<int64_t>(c.samples), 0, 0, 1.0);
    const std::string report = job.Str();
    EXPECT_NE(report.find(kHeading + "<br/><br/>"), std::string::npos) << report;
    EXPECT_EQ(report.find("%  "), std::string::npos);
    EXPECT_EQ(report.find("Time Fastest:0.250000 sec<br/>Time Slowest:0.250000 sec<br/>") != std::string::npos,
              c.timing_lines);
    if (!c.timing_lines) EXPECT_EQ(job.Result->Fastest, 0);
  }
}

TEST(ReportTest, RunWithoutRequestsShowsZeroesAndNaN) {
  ReqParam job = finished({}, 0, 0, 0, 0);
  EXPECT_EQ(job.Str(),
            "<br/>Time Total:0.000000 sec<br/>"
            "<br/>Success Num:0<br/>Fail Num:0<br/>Response Size:0 bytes<br/>"
            "Requests per second:NaN [#/sec]<br/>" +
                kHeading + "<br/><br/>");
}

TEST(ReportTest, CountersAreSixtyFourBit) {
  ReqParam job = finished({}, 5000000000LL, 3000000000LL, 9000000000LL, 1.0);
  const std::string report = job.Str();
  EXPECT_NE(report.find("Success Num:5000000000<br/>Fail Num:3000000000<br/>Response Size:9000000000 bytes"),
            std::string::npos)
      << report;
}

TEST(ReportTest, BodiesShownByIsDis) {
  const std::vector<std::string> queued = {"<h1>nf</h1>", "a&b", "ok", "it's \"q\""};
  const struct {
    int64_t is_dis, c, success;
    std::string tail;
  } cases[] = {
      // The smaller of C and Success, from the front, 4xx bodies included.
      {2, 5, 3, "&lt;h1&gt;nf&lt;/h1&gt;<br/>a&amp;b<br/>ok<br/>"},
      {2, 1, 3, "&lt;h1&gt;nf&lt;/h1&gt;<br/>"},
      {2, 5, 0, ""},
      {3, 1, 0, "&lt;h1&gt;nf&lt;/h1&gt;<br/>a&amp;b<br/>ok<br/>it&#39;s &#34;q&#34;<br/>"},
      {1, 5, 4, ""},
      {0, 5, 4, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "IsDis " << c.is_dis << " C " << c.c << " Success " << c.success);
    ReqParam job = finished({}, c.success, 0, 0, 1.0);
    job.IsDis = c.is_dis;
    job.C = c.c;
    job.bodyChan = queued;
    const std::string report = job.Str();
    const std::string end = kHeading + "<br/><br/>" + c.tail;
    ASSERT_GE(report.size(), end.size());
    EXPECT_EQ(report.substr(report.size() - end.size()), end);
  }
}

TEST(ReportTest, CutAndLeftOutBodiesAreSaid) {
  const struct {
    int64_t is_dis, c, success, samples, cut;
    size_t kept;
    std::string size_tail, body_tail;
  } cases[] = {
      // Nothing cut or left out: the report as ever.
      {3, 1, 3, 3, 0, 3, "bytes<br/>Requests", "b0<br/>b1<br/>b2<br/>"},
      {2, 2, 3, 3, 0, 3, "bytes<br/>Requests", "b0<br/>b1<br/>"},
      // Bodies beyond the allowance were not kept.
      {3, 1, 5, 5, 0, 2, "bytes<br/>Requests", "b0<br/>b1<br/>" + LeftOutLine(3)},
      {2, 4, 5, 5, 0, 1, "bytes<br/>Requests", "b0<br/>" + LeftOutLine(3)},
      {1, 4, 5, 5, 0, 0, "bytes<br/>Requests", ""},
      // Bodies cut while decoding.
      {1, 1, 2, 2, 2, 0, "bytes<br/>" + CutLine(2) + "Requests", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "IsDis " << c.is_dis << " kept " << c.kept << " cut " << c.cut);
    ReqParam job = finished(std::vector<double>(c.samples, 0.01), c.success, 0, 7, 1.0);
    job.IsDis = c.is_dis;
    job.C = c.c;
    job.Result->Cut = c.cut;
    for (size_t i = 0; i < c.kept; ++i) job.bodyChan.push_back("b" + std::to_string(i));
    const std::string report = job.Str();
    EXPECT_NE(report.find("Response Size:7 " + c.size_tail), std::string::npos) << report;
    const std::string end = "<br/><br/>" + c.body_tail;
    EXPECT_EQ(report.substr(report.size() - end.size()), end) << report;
  }
  EXPECT_EQ(LeftOutLine(3), "另有 3 个响应体超出 64 MiB 的保留上限，未输出<br/>");
  EXPECT_EQ(CutLine(2), "其中 2 个响应体解压后超过 256 MiB，只读取并计入了前 256 MiB<br/>");
}

// The distribution of a run too large to keep every sample agrees with the
// exact order statistics within the histogram's precision.
TEST(ReportTest, LargeRunsReportTheDistributionWithinPrecision) {
  std::mt19937_64 rng(7);
  std::lognormal_distribution<double> spread(-5.0, 1.2);  // mostly milliseconds, a long tail
  const size_t k = 3 * Latencies::kDefaultExactLimit + 17;
  std::vector<double> et(k);
  for (double& e : et) e = spread(rng);
  ReqParam job = finished(et, static_cast<int64_t>(k), 0, 0, 1.0);
  ASSERT_FALSE(job.Result->Ret.exact());
  const std::string report = job.Str();
  std::sort(et.begin(), et.end());
  EXPECT_EQ(job.Result->Fastest, et.front());
  EXPECT_EQ(job.Result->Slowest, et.back());
  EXPECT_NE(report.find("Time Fastest:" + FixedSix(et.front()) + " sec<br/>Time Slowest:" + FixedSix(et.back())),
            std::string::npos);
  const std::regex line(R"((\d+)%  (\d+\.\d{6})~(\d+\.\d{6})  <br/>)");
  int m = 0;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it, ++m) {
    ASSERT_LT(m, 10);
    EXPECT_EQ(std::stoi((*it)[1]), 10 * (m + 1));
    const double lo = et[m * k / 10], hi = et[(m + 1) * k / 10 - 1];
    // Within 1/256 of the value, plus the rounding of the six decimals.
    EXPECT_NEAR(std::stod((*it)[2]), lo, lo / 256 + 1e-6) << m;
    EXPECT_NEAR(std::stod((*it)[3]), hi, hi / 256 + 1e-6) << m;
  }
  EXPECT_EQ(m, 10);
}

TEST(ReportTest, EscapeBody) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a<b>&\"'z", "a&lt;b&gt;&amp;&#34;&#39;z"},
      {std::string("x\0y", 3), "x\xEF\xBF\xBDy"},
      {"line1\nline2", "line1\nline2"},
      {"\xff\xfe", "\xff\xfe"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeBody(c.in), c.out) << c.in;
}

TEST(ReportTest, NumberFormats) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double v;
    const char* fixed;
    const char* shortest;
  } cases[] = {
      {0, "0.000000", "0"},
      {1e6, "1000000.000000", "1e+06"},
      {123456.7, "123456.700000", "123456.7"},
      {1234567, "1234567.000000", "1.234567e+06"},
      {0.0001, "0.000100", "0.0001"},
      {0.00001, "0.000010", "1e-05"},
      {12.5, "12.500000", "12.5"},
      {3, "3.000000", "3"},
      {2.0 / 3, "0.666667", "0.6666666666666666"},
      {-0.5, "-0.500000", "-0.5"},
      {1e21, "1000000000000000000000.000000", "1e+21"},
      {nan, "NaN", "NaN"},
      {inf, "+Inf", "+Inf"},
      {-inf, "-Inf", "-Inf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FixedSix(c.v), c.fixed) << c.v;
    EXPECT_EQ(Shortest(c.v), c.shortest) << c.v;
  }
}

TEST(ReportTest, SdrOutSummary) {
  const struct {
    int64_t c, success, fail, bytes;
    double sum_t;
    std::string expected;
  } cases[] = {
      {50, 8, 2, 10239, 0.5,
       "Concurrency Level:50\nTime Total:0.500000\n\n\nSuccess Num:8\nFail Num:2\n"
       "Requests per second:16.000000 [#/sec]\n8 2 9 0.5 16\n"},
      {1, 0, 0, 0, 0,
       "Concurrency Level:1\nTime Total:0.000000\n\n\nSuccess Num:0\nFail Num:0\n"
       "Requests per second:NaN [#/sec]\n0 0 0 0 NaN\n"},
      {3, 2, 0, 2048, 3,
       "Concurrency Level:3\nTime Total:3.000000\n\n\nSuccess Num:2\nFail Num:0\n"
       "Requests per second:0.666667 [#/sec]\n2 0 2 3 0.6666666666666666\n"},
  };
  for (const auto& c : cases) {
    ReqParam job = finished({}, c.success, c.fail, c.bytes, c.sum_t);
    job.C = c.c;
    std::ostringstream out;
    job.SdrOut(out);
    EXPECT_EQ(out.str(), c.expected);
  }
}

}  // namespace
}  // namespace wm::loadtest
