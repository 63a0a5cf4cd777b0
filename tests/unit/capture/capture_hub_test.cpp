#include "capture/capture_hub.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "compress.h"

namespace wm::capture {
namespace {

// A page connection that keeps what it is sent.
class FakePage : public net::WebSocketConnection {
 public:
  explicit FakePage(bool accept = true) : accept_(accept) {}
  bool Send(std::string text) override {
    std::lock_guard lock(mu_);
    if (!accept_) return false;
    sent_.push_back(std::move(text));
    return true;
  }
  void Close() override { closed_ = true; }
  bool IsOpen() const override { return !closed_; }
  const net::Request& UpgradeRequest() const override { return req_; }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mu_);
    return sent_;
  }
  std::atomic<bool> closed_{false};

 private:
  bool accept_;
  std::mutex mu_;
  std::vector<std::string> sent_;
  net::Request req_;
};

RequestMess request(int64_t uid) {
  RequestMess r;
  r.Uid = uid;
  r.Url = {"http", "h", "/p" + std::to_string(uid), ""};
  return r;
}

// Waits (bounded) until `page` holds `n` messages.
std::vector<std::string> await(FakePage& page, size_t n) {
  for (int i = 0; i < 2000 && page.Sent().size() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return page.Sent();
}

TEST(CaptureHubTest, KeepsTheNewestRecordsUntilTheFirstPageThenDeliversInOrder) {
  CaptureHub hub;
  const size_t total = CaptureHub::kMaxQueued + 5;
  for (size_t i = 1; i <= total; ++i) hub.Push(request(static_cast<int64_t>(i)));
  EXPECT_EQ(hub.QueuedCount(), CaptureHub::kMaxQueued);
  auto page = std::make_shared<FakePage>();
  hub.AddConnection(page);
  const auto sent = await(*page, CaptureHub::kMaxQueued);
  ASSERT_EQ(sent.size(), CaptureHub::kMaxQueued);
  EXPECT_NE(sent.front().find("\"Uuid\":6,"), std::string::npos);
  EXPECT_NE(sent.back().find("\"Uuid\":" + std::to_string(total) + ","), std::string::npos);
}

TEST(CaptureHubTest, FailedPagesAreUnlistedAndClosedOthersStillReceive) {
  CaptureHub hub;
  auto good = std::make_shared<FakePage>();
  auto bad = std::make_shared<FakePage>(false);
  hub.AddConnection(bad);
  hub.AddConnection(good);
  hub.Push(request(1));
  ResponseMess res;
  res.Uid = 1;
  res.Code = 200;
  res.Url = request(1).Url;
  // A gzip body is shown decoded.
  res.Body = wm::test_support::Compress("decoded text", 16 + MAX_WBITS, Z_DEFAULT_COMPRESSION);
  res.Cencoding = "gzip";
  hub.Push(res);
  const auto sent = await(*good, 2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("\"State\":1}"), std::string::npos);
  EXPECT_NE(sent[1].find("\"Body\":\"decoded text\""), std::string::npos);
  EXPECT_TRUE(bad->closed_);
  EXPECT_EQ(hub.ConnectionCount(), 1u);
}

TEST(CaptureHubTest, RecordsWithNoListedPageAfterTheFirstAreDropped) {
  CaptureHub hub;
  auto page = std::make_shared<FakePage>();
  hub.AddConnection(page);
  hub.RemoveConnection(page);
  hub.Push(request(1));
  for (int i = 0; i < 2000 && hub.QueuedCount() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(hub.QueuedCount(), 0u);
  auto later = std::make_shared<FakePage>();
  hub.AddConnection(later);
  hub.Push(request(2));
  const auto sent = await(*later, 1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find("\"Uuid\":2,"), std::string::npos);
  EXPECT_TRUE(page->Sent().empty());
}

TEST(CaptureHubTest, AjaxproxyOriginRule) {
  const struct {
    const char* origin;
    bool ok;
  } cases[] = {{"", false}, {"null", false}, {"http://[bad", false}, {"not a url", false},
               {"http://localhost:9090", true}, {"https://example.com", true}};
  for (const auto& c : cases) {
    net::Request req;
    if (*c.origin) req.headers.set("Origin", c.origin);
    EXPECT_EQ(AjaxproxyOrigin(req), c.ok) << c.origin;
  }
}

}  // namespace
}  // namespace wm::capture
