#include "portscan/scan_report.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/go_json.h"

namespace wm::portscan {
namespace {

struct Sent {
  std::vector<base::Json> messages;
  ScanReport::Send sender() {
    return [this](std::string text) {
      messages.push_back(base::Json::parse(text));
      return true;
    };
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m["Type"]);
    return out;
  }
};

TEST(ScanReportTest, EndsAfterTheLastResultOnceAllAreStarted) {
  Sent sent;
  ScanReport report("s1", 3, sent.sender());
  report.Started();
  report.Started();
  report.Finished("h", "22", ProbeOutcome::kOpen);
  report.Started();
  report.Finished("h", "23", ProbeOutcome::kClosed);
  report.AllStarted();
  EXPECT_EQ(sent.types(), (std::vector<std::string>{"service"}));  // one probe still pending
  report.Finished("h", "24", ProbeOutcome::kFiltered);
  ASSERT_EQ(sent.types(), (std::vector<std::string>{"service", "end"}));
  const auto& end = sent.messages[1];
  EXPECT_EQ(end["Scan"], "s1");
  EXPECT_EQ(end["Tried"], 3);
  EXPECT_EQ(end["Total"], 3);
  EXPECT_EQ(end["Open"], 1);
  EXPECT_EQ(end["Closed"], 1);
  EXPECT_EQ(end["Filtered"], 1);
  EXPECT_FALSE(end.contains("Status"));
  const auto& service = sent.messages[0];
  EXPECT_EQ(service["Service"], "ssh");
  EXPECT_EQ(service["Protocol"], "tcp");
  EXPECT_EQ(service["Port"], "22");
  EXPECT_EQ(service["Host"], "h");
}

TEST(ScanReportTest, EmptyScanEndsAtOnceAndOnlyOnce) {
  Sent sent;
  ScanReport report("x", 0, sent.sender());
  report.AllStarted();
  report.AllStarted();
  EXPECT_EQ(sent.types(), (std::vector<std::string>{"end"}));
}

TEST(ScanReportTest, ProgressIsSentAtIntervals) {
  Sent sent;
  ScanReport report("p", 100, sent.sender());
  for (int i = 0; i < 10; ++i) report.Started();
  report.Finished("h", "1", ProbeOutcome::kClosed);
  EXPECT_TRUE(sent.messages.empty());
  std::this_thread::sleep_for(kProgressInterval + std::chrono::milliseconds(20));
  report.Finished("h", "2", ProbeOutcome::kClosed);
  report.Finished("h", "3", ProbeOutcome::kClosed);
  ASSERT_EQ(sent.types(), (std::vector<std::string>{"progress"}));
  EXPECT_EQ(sent.messages[0]["Tried"], 2);
  EXPECT_EQ(sent.messages[0]["Total"], 100);
}

TEST(ScanReportTest, UnknownPortsAndErrors) {
  Sent sent;
  ScanReport report("e", 1, sent.sender());
  report.Error("无法解析主机: a<b");
  report.Started();
  report.Finished("h", "1", ProbeOutcome::kOpen);
  ASSERT_EQ(sent.types(), (std::vector<std::string>{"error", "service"}));
  EXPECT_EQ(sent.messages[0]["Msg"], "无法解析主机: a<b");
  EXPECT_EQ(sent.messages[1]["Service"], "tcpmux");
  EXPECT_EQ(report.ServiceMessage("h", "0", "unknown"),
            R"({"Type":"service","Scan":"e","Host":"h","Port":"0","Service":"unknown","Protocol":"tcp"})");
}

}  // namespace
}  // namespace wm::portscan
