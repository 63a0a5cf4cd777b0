#include "portscan/service_table.h"

#include <gtest/gtest.h>

#include <set>

namespace wm::portscan {
namespace {

TEST(ServiceTableTest, NamesWellKnownPorts) {
  EXPECT_EQ(TcpServiceName(22).value_or(""), "ssh");
  EXPECT_EQ(TcpServiceName(80).value_or(""), "http");
  EXPECT_EQ(TcpServiceName(443).value_or(""), "https");
  EXPECT_EQ(TcpServiceName(3306).value_or(""), "mysql");
  EXPECT_FALSE(TcpServiceName(0).has_value());
}

TEST(ServiceTableTest, TopPortsAreTheMostFrequentDistinctPorts) {
  const auto top100 = TopTcpPorts(100);
  const auto top1000 = TopTcpPorts(1000);
  ASSERT_EQ(top100.size(), 100u);
  ASSERT_EQ(top1000.size(), 1000u);
  EXPECT_EQ(top100[0], 80);
  EXPECT_EQ(std::set<std::uint16_t>(top1000.begin(), top1000.end()).size(), 1000u);
  // Shorter lists are the heads of longer ones.
  for (size_t i = 0; i < top100.size(); ++i) EXPECT_EQ(top100[i], top1000[i]);
  const std::set<std::uint16_t> first100(top100.begin(), top100.end());
  for (std::uint16_t must : {21, 22, 23, 25, 53, 110, 443, 3306, 3389, 8080}) EXPECT_TRUE(first100.count(must)) << must;
  // Falling frequency.
  auto ppm = [](std::uint16_t port) {
    for (size_t i = 0; i < kTcpServiceCount; ++i) {
      if (kTcpServices[i].port == port) return kTcpServices[i].open_ppm;
    }
    return 0u;
  };
  for (size_t i = 1; i < top1000.size(); ++i) EXPECT_GE(ppm(top1000[i - 1]), ppm(top1000[i])) << i;
}

TEST(ServiceTableTest, PortListTextJoinsRuns) {
  const std::uint16_t ports[] = {80, 22, 21, 23, 443, 1, 80, 65535, 65534};
  EXPECT_EQ(PortListText(ports), "1,21-23,80,443,65534-65535");
  EXPECT_EQ(PortListText({}), "");
}

}  // namespace
}  // namespace wm::portscan
