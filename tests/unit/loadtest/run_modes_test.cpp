// The figures and the exports beyond the specified report: per-second
// figures, the latency spread, how a reader's faults and reusable answers
// are told, the new message keys, and the tsung scenario.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "loadtest/detail_report.h"
#include "loadtest/endpoint.h"
#include "loadtest/latencies.h"
#include "loadtest/per_second.h"
#include "loadtest/response_reader.h"
#include "loadtest/tsung_scenario.h"

namespace wm::loadtest {
namespace {

TEST(LatenciesSpreadTest, StddevAndQuantilesExactAndFromTheHistogram) {
  for (size_t exact : {size_t{1000}, size_t{0}}) {
    Latencies l(exact);
    for (int i = 1; i <= 100; ++i) l.Add(i / 1000.0);  // 1 ms .. 100 ms
    l.Seal();
    // Population standard deviation of 1..100 is sqrt((100^2 - 1) / 12).
    EXPECT_NEAR(l.stddev(), std::sqrt((100.0 * 100 - 1) / 12) / 1000, 1e-9) << exact;
    EXPECT_NEAR(l.Quantile(0.50), 0.050, 0.050 / 200) << exact;
    EXPECT_NEAR(l.Quantile(0.99), 0.099, 0.099 / 200) << exact;
    EXPECT_DOUBLE_EQ(l.Quantile(0.999), 0.100) << exact;
    int64_t visited = 0;
    double last = 0;
    l.Visit([&](double s, int64_t n) {
      EXPECT_GE(s, last);
      last = s;
      visited += n;
    });
    EXPECT_EQ(visited, 100);
  }
  Latencies one;
  one.Add(0.5);
  EXPECT_EQ(one.stddev(), 0);
}

TEST(PerSecondTest, BucketsHoldTheirMidpointsWithinSevenPercent) {
  for (double s : {1e-6, 7e-6, 9e-6, 1e-4, 0.0123, 0.5, 1.0, 4.9, 100.0}) {
    const double mid = SecondBucketMid(SecondBucketOf(s));
    EXPECT_NEAR(mid, s, s * 0.07 + 1e-6) << s;
  }
  EXPECT_EQ(SecondBucketOf(1e9), kSecondBuckets - 1);
  EXPECT_LT(SecondBucketOf(0.001), SecondBucketOf(0.002));
}

TEST(PerSecondTest, SlotsKeepEachSecondApartAndReuseTheRing) {
  SecondSlots slots;
  for (int i = 0; i < 99; ++i) slots.Record(0, true, 0.010, false, 5);
  slots.Record(0, true, 0.500, true, 5);
  slots.Record(0, false, 0, true, 0);
  slots.Record(1, true, 0.020, false, 1);
  SecondSum zero;
  slots.AddTo(0, zero);
  const SecondStats s0 = zero.Finish(0);
  EXPECT_EQ(s0.requests, 101);
  EXPECT_EQ(s0.errors, 2);
  EXPECT_EQ(s0.bytes, 500);
  EXPECT_NEAR(s0.p50, 0.010, 0.0007);
  EXPECT_NEAR(s0.p99, 0.010, 0.0007);  // the 99th of 100 answers
  // Second 4 takes second 0's place: 0 is gone, 4 is there alone.
  slots.Record(4, true, 0.030, false, 0);
  SecondSum gone, four;
  slots.AddTo(0, gone);
  slots.AddTo(4, four);
  EXPECT_EQ(gone.Finish(0).requests, 0);
  EXPECT_EQ(four.Finish(4).requests, 1);
  EXPECT_NEAR(four.Finish(4).p99, 0.030, 0.002);
}

TEST(ResponseReaderFaultTest, FaultsAndReuseAreTold) {
  using Fault = ResponseReader::Fault;
  struct Case {
    const char* wire;
    bool closes;
    Fault fault;
    bool reusable;
  };
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, Fault::kNone, true},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", false, Fault::kNone, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, Fault::kNone, false},
      {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok", false, Fault::kNone, true},
      {"HTTP/1.1 200 OK\r\n\r\nuntil close", true, Fault::kNone, false},
      {"", true, Fault::kClosedEarly, false},
      {"HTTP/1.1 200", true, Fault::kMalformed, false},
      {"SMTP ready\r\n\r\n", false, Fault::kMalformed, false},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", true, Fault::kCutShort, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, Fault::kCutShort, false},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, Fault::kMalformed, false},
  };
  for (const auto& c : cases) {
    ResponseReader r;
    r.Reset(false, true, nullptr);
    const std::string wire = c.wire;
    if (!wire.empty()) r.Feed(wire.data(), wire.size());
    if (c.closes) r.End();
    EXPECT_EQ(r.fault(), c.fault) << c.wire;
    EXPECT_EQ(r.reusable(), c.reusable) << c.wire;
    EXPECT_EQ(r.state() == ResponseReader::State::kError, c.fault != Fault::kNone) << c.wire;
  }
}

TEST(InterTestDecodeTest, ModeKeys) {
  auto t = DecodeInterTest(R"({"url":"u","KeepAlive":true,"duration":2.5,"RPS":100,"detail":1})");
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_TRUE(t.value().KeepAlive);
  EXPECT_EQ(t.value().Duration, 2.5);
  EXPECT_EQ(t.value().Rps, 100);
  EXPECT_TRUE(t.value().Detail);
  auto plain = DecodeInterTest(R"({"url":"u","keepalive":null,"duration":null})");
  ASSERT_TRUE(plain.ok());
  EXPECT_FALSE(plain.value().KeepAlive);
  EXPECT_EQ(plain.value().Duration, 0);
  for (const char* bad : {R"({"keepalive":"yes"})", R"({"duration":"2"})", R"({"rps":[1]})", R"({"detail":{}})"}) {
    EXPECT_FALSE(DecodeInterTest(bad).ok()) << bad;
  }
}

TEST(LiveMessageTest, TotalsAndTimeLeft) {
  SecondStats last;
  last.second = 1;
  last.requests = 40;
  last.errors = 2;
  last.p50 = 0.01;
  last.p99 = 0.2;
  EXPECT_EQ(LiveMessage(80, 100, 2, 0, last),
            R"({"done":80,"total":100,"elapsed":2,"left":0.5,"rps":40,"p50":0.01,"p99":0.2,"errors":2,"second":1})");
  EXPECT_NE(LiveMessage(80, 0, 2, 10, last).find(R"("left":8,)"), std::string::npos);
  EXPECT_NE(LiveMessage(0, 100, 1, 0, last).find(R"("left":-1,)"), std::string::npos);
}

TEST(DetailHtmlTest, LinesFollowOneAnother) {
  RunDetail d;
  d.answered = 2;
  d.mean = 0.5;
  d.quantiles = {0.4, 0.5, 0.5, 0.6, 0.6};
  d.codes = {{200, 1}, {404, 1}};
  d.fails[static_cast<size_t>(FailKind::kRefused)] = 3;
  d.body_size = 100;
  d.seconds = 2;
  d.connections = 5;
  d.mode.keep_alive = true;
  d.mode.rate = 50;
  const std::string html = DetailHtml(d);
  EXPECT_EQ(html,
            "<br/>Latency Mean:0.500000 sec<br/>Latency Stddev:0.000000 sec<br/>Latency p50:0.400000 sec<br/>"
            "Latency p90:0.500000 sec<br/>Latency p95:0.500000 sec<br/>Latency p99:0.600000 sec<br/>"
            "Latency p99.9:0.600000 sec<br/>Status Codes: 200=1, 404=1<br/>Failures: connection refused=3, "
            "time-out=0, reset=0, TLS=0, malformed answer=0, body cut short=0, other=0<br/>"
            "Bytes per second:50.000000<br/>Connections:5<br/>Mode: keep-alive on, rate 50 req/sec<br/>");
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(TsungScenarioTest, LoadFollowsTheMode) {
  net::OutgoingRequest req;
  req.method = "POST";
  req.url = "https://example.test:8443/p?q=1";
  req.headers = {{"Content-Type", "text/plain"}, {"X-A", "\"quoted\" <b>"}};
  req.body = "line1\nline2\t&";
  struct Case {
    RunMode mode;
    int64_t c, n;
    size_t users;
    std::vector<std::string> has;
  };
  const Case cases[] = {
      {{}, 3, 10, 3, {R"(<session name="more" probability="0")", R"(to="4")", R"(<session name="each")", R"(to="3")",
                      R"(<http_header name="Connection" value="close"/>)"}},
      {{}, 5, 5, 5, {R"(<session name="each")"}},
      {{true, 2, 0}, 4, 10, 4, {R"(<load duration="2" unit="second">)"}},
      {{false, 0, 20}, 4, 10, 0, {R"(maxnumber="10" arrivalrate="20")", R"(probability="100")"}},
      {{false, 3, 20}, 4, 10, 0, {R"(maxnumber="60")"}},
  };
  for (const auto& c : cases) {
    auto xml = TsungScenario(req, c.mode, c.c, c.n);
    ASSERT_TRUE(xml.ok()) << xml.message();
    EXPECT_EQ(count(*xml, "<user session="), c.users) << *xml;
    for (const auto& h : c.has) EXPECT_NE(xml->find(h), std::string::npos) << h << "\n" << *xml;
    EXPECT_NE(xml->find(R"(<server host="example.test" port="8443" type="ssl"/>)"), std::string::npos);
    EXPECT_NE(xml->find(R"(url="/p?q=1" method="POST")"), std::string::npos);
    EXPECT_NE(xml->find(R"(contents="line1&#10;line2&#9;&amp;" content_type="text/plain")"), std::string::npos);
    EXPECT_NE(xml->find(R"(value="&quot;quoted&quot; &lt;b&gt;")"), std::string::npos);
    EXPECT_EQ(count(*xml, R"(name="Connection")"), c.mode.keep_alive ? 0u : count(*xml, "<request>"));
  }
  req.url = "ftp://example.test/";
  EXPECT_FALSE(TsungScenario(req, {}, 1, 1).ok());
}

}  // namespace
}  // namespace wm::loadtest
