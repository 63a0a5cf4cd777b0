#include "capture/exchange_facts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace wm::capture {
namespace {

TEST(ExchangeFactsTest, BinaryByTypeOrByTheBytesThemselves) {
  const struct {
    const char* type;
    std::string head;
    bool binary;
  } cases[] = {
      {"image/png", "x", true},
      {"IMAGE/JPEG; q=1", "x", true},
      {"image/svg+xml", "<svg/>", false},
      {"application/octet-stream", "", true},
      {"text/plain", "plain text", false},
      {"text/plain", std::string("nul\0byte", 8), true},
      {"", "\xff\xfe not utf-8", true},
      {"", "中文正文", false},
      {"", std::string("中文").substr(0, 4), false},  // a sequence cut at the end of the head
      {"application/json", "{\"a\":1}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(LooksBinary(c.type, c.head), c.binary) << c.type << " " << c.head;
}

TEST(ExchangeFactsTest, FactsCarryTheBodyAsBase64OnlyWhenBinary) {
  ExchangeFacts f;
  f.Uid = 7;
  f.start_ms = 1700000000123;
  f.ttfb_ms = 1.5;
  f.total_ms = 2.25;
  f.request_bytes = 3;
  f.response_bytes = 4;
  f.content_type = "image/png";
  f.error = "<bad>";
  const std::string text = FactsText(f, std::string("\x89PNG", 4), 3);
  EXPECT_NE(text.find("\\u003cbad\\u003e"), std::string::npos);
  const auto j = nlohmann::ordered_json::parse(text)["Facts"];
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Uuid", "Start", "Ttfb", "Total", "ReqBytes", "ResBytes", "Type", "Error",
                                            "Binary", "Base64"}));
  EXPECT_EQ(j["Uuid"], 7);
  EXPECT_EQ(j["Start"], 1700000000123);
  EXPECT_DOUBLE_EQ(j["Ttfb"].get<double>(), 1.5);
  EXPECT_EQ(j["Binary"], true);
  EXPECT_EQ(j["Base64"], "iVBO");  // three bytes kept of four
  f.content_type = "text/plain";
  const auto t = nlohmann::json::parse(FactsText(f, "text", 100))["Facts"];
  EXPECT_EQ(t["Binary"], false);
  EXPECT_EQ(t["Base64"], "");
}

TEST(ExchangeFactsTest, TunnelText) {
  TunnelRecord t;
  t.Id = 3;
  t.host = "example.com";
  t.port = "443";
  t.start_ms = 5;
  t.open = false;
  t.duration_ms = 10;
  t.up_bytes = 100;
  t.down_bytes = 2000;
  t.end = "client";
  EXPECT_EQ(TunnelText(t),
            "{\"Tunnel\":{\"Id\":3,\"Host\":\"example.com\",\"Port\":\"443\",\"Start\":5,\"Open\":false,\"Ms\":10.000,"
            "\"Up\":100,\"Down\":2000,\"End\":\"client\"}}");
}

}  // namespace
}  // namespace wm::capture
