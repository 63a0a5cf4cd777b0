// The side records in the capture hub: only connections that asked for them
// receive them, each after the Hp message it belongs to; the others receive
// exactly the Hp messages.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "capture/capture_hub.h"

namespace wm::capture {
namespace {

class Recorder : public net::WebSocketConnection {
 public:
  bool Send(std::string text) override {
    std::lock_guard lock(mu_);
    sent_.push_back(std::move(text));
    return true;
  }
  void Close() override {}
  bool IsOpen() const override { return true; }
  const net::Request& UpgradeRequest() const override { return req_; }
  std::vector<std::string> Await(size_t n) {
    for (int i = 0; i < 2000; ++i) {
      {
        std::lock_guard lock(mu_);
        if (sent_.size() >= n) return sent_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lock(mu_);
    return sent_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> sent_;
  net::Request req_;
};

TEST(CaptureSideTest, SideRecordsGoOnlyToPagesThatAskedAndFollowTheirHp) {
  CaptureHub hub;
  auto plain = std::make_shared<Recorder>();
  auto side = std::make_shared<Recorder>();
  hub.AddConnection(plain);
  hub.AddConnection(side, true);
  RequestMess req;
  req.Uid = 1;
  req.Url = {"http", "h", "/p", ""};
  hub.Push(req);
  ResponseMess res;
  res.Uid = 1;
  res.Url = req.Url;
  res.Body = std::string("\x89PNG\r\n", 6);
  res.facts.Uid = 1;
  res.facts.content_type = "image/png";
  hub.Push(res);
  ExchangeFacts failed;
  failed.Uid = 2;
  failed.error = "refused";
  hub.Push(failed);
  TunnelRecord tunnel;
  tunnel.Id = hub.NextTunnelId();
  hub.Push(tunnel);
  RequestMess last = req;
  last.Uid = 3;
  hub.Push(last);

  const auto got = side->Await(6);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_NE(got[0].find("\"State\":1}"), std::string::npos);
  EXPECT_NE(got[1].find("\"State\":2}"), std::string::npos);
  EXPECT_EQ(got[2].rfind("{\"Facts\":{\"Uuid\":1,", 0), 0u);
  EXPECT_NE(got[2].find("\"Binary\":true,\"Base64\":\"iVBORw0K\""), std::string::npos);
  EXPECT_EQ(got[3].rfind("{\"Facts\":{\"Uuid\":2,", 0), 0u);
  EXPECT_NE(got[3].find("\"Error\":\"refused\""), std::string::npos);
  EXPECT_EQ(got[4].rfind("{\"Tunnel\":{\"Id\":1,", 0), 0u);
  EXPECT_NE(got[5].find("\"Uuid\":3,"), std::string::npos);

  const auto hp = plain->Await(3);
  ASSERT_EQ(hp.size(), 3u);
  for (const auto& text : hp) EXPECT_NE(text.find("\"State\":"), std::string::npos) << text;
  EXPECT_EQ(hub.NextTunnelId(), 2);
}

}  // namespace
}  // namespace wm::capture
