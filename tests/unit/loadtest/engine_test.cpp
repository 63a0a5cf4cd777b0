// Load-test runs against real peers on loopback: a server that counts what
// it receives, peers that refuse or close early, the progress pipe, and the
// /tool/inter endpoint's final report over a WebSocket.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/go_json.h"
#include "loadtest/endpoint.h"
#include "loadtest/engine.h"
#include "test_server.h"

namespace wm::loadtest {
namespace {

using net::testing::ClosedPort;
using net::testing::ClosingListener;
using net::testing::LoopbackUrl;
using net::testing::TestServer;

// What the target saw: one "<method> <target> <body>" per request, and the
// peer address of each.
struct Target {
  std::mutex mu;
  std::vector<std::string> requests;
  std::set<std::string> peers;

  size_t count() {
    std::lock_guard lock(mu);
    return requests.size();
  }
};

std::shared_ptr<net::Mux> targetMux(Target& target) {
  auto mux = std::make_shared<net::Mux>();
  auto record = [&target](const net::Request& req) {
    std::lock_guard lock(target.mu);
    target.requests.push_back(req.method + " " + req.target + " " + req.body);
    target.peers.insert(req.remote_addr);
  };
  mux->Handle("/count", [record](const net::Request& req, net::Response& res) {
    record(req);
    res.text = "counted";
  }, net::RunOn::kIoThread);
  mux->Handle("/fail", [record](const net::Request& req, net::Response& res) {
    record(req);
    net::PlainError(res, 500, "failed on purpose");
  }, net::RunOn::kIoThread);
  // Each answer takes a while; one request at a time.
  mux->Handle("/slow", [record](const net::Request& req, net::Response& res) {
    record(req);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    res.text = "slow";
  }, net::RunOn::kIoThread);
  return mux;
}

ReqParam job(std::string url, int64_t n, int64_t c, std::string method = "GET", std::string param = "") {
  ReqParam j;
  j.Url = std::move(url);
  j.Method = std::move(method);
  j.Param = std::move(param);
  j.N = n;
  j.C = c;
  return j;
}

TEST(EngineRunTest, SendsExactlyNRequestsEachOnANewConnection) {
  const struct {
    int64_t n, c;
    std::string method, param;
    std::string seen;  // what the target records of each request
  } cases[] = {
      {1, 1, "GET", "", "GET /count?k=v "},
      {7, 3, "GET", "", "GET /count?k=v "},
      {20, 20, "POST", "a=1&b=2", "POST /count?k=v a=1&b=2"},
      {5, 12, "GET", "", "GET /count?k=v "},  // more workers asked for than requests
  };
  for (const auto& c : cases) {
    Target target;
    TestServer server(targetMux(target));
    ReqParam j = job(server.Url("/count?k=v"), c.n, c.c, c.method, c.param);
    std::ostringstream console;
    j.Run(console);
    const std::string name = std::to_string(c.n) + " x " + std::to_string(c.c);
    EXPECT_EQ(j.Result->Success, c.n) << name << console.str();
    EXPECT_EQ(j.Result->Fail, 0) << name;
    EXPECT_EQ(j.Result->BodySize, c.n * 7) << name;  // "counted"
    EXPECT_EQ(j.Result->Ret.count(), c.n) << name;
    std::lock_guard lock(target.mu);
    EXPECT_EQ(target.requests, std::vector<std::string>(c.n, c.seen)) << name;
    EXPECT_EQ(target.peers.size(), static_cast<size_t>(c.n)) << name << ": connections were reused";
  }
}

TEST(EngineRunTest, FailuresAreCountedByRequest) {
  Target target;
  TestServer server(targetMux(target));
  ClosingListener closing;
  const struct {
    const char* name;
    std::string url;
  } cases[] = {
      {"refused", LoopbackUrl(ClosedPort(), "/")},
      {"closed without answer", LoopbackUrl(closing.port(), "/")},
      {"answered 500", server.Url("/fail")},
  };
  for (const auto& c : cases) {
    ReqParam j = job(c.url, 6, 2);
    std::ostringstream console;
    j.Run(console);
    EXPECT_EQ(j.Result->Success, 0) << c.name;
    EXPECT_EQ(j.Result->Fail, 6) << c.name << console.str();
  }
  EXPECT_EQ(closing.accepted(), 6) << "a failed request is not sent again";
  EXPECT_EQ(target.count(), 6u);
}

TEST(EngineRunTest, ProgressReachesThePipeWhileTheRunLasts) {
  Target target;
  TestServer server(targetMux(target));
  // Five answers of 300 ms one after another: the run outlasts the first tick.
  ReqParam j = job(server.Url("/slow"), 5, 1);
  std::vector<int64_t> progress;
  std::thread receiver([&] {
    while (auto v = j.Pipe->Receive()) progress.push_back(*v);
  });
  std::ostringstream console;
  j.Run(console);
  j.Pipe->Close();
  receiver.join();
  EXPECT_EQ(j.Result->Success, 5);
  ASSERT_FALSE(progress.empty());
  for (size_t i = 0; i < progress.size(); ++i) {
    EXPECT_GE(progress[i], i == 0 ? 1 : progress[i - 1]);
    EXPECT_LE(progress[i], 5);
  }
}

TEST(InterEndpointRunTest, TheFinalReportArrivesOverTheWebSocket) {
  Target target;
  auto mux = targetMux(target);
  auto endpoint = std::make_shared<net::testing::TrackedEndpoint>(NewInterEndpoint(nullptr, ""));
  mux->HandleWebSocket("/tool/inter", endpoint);
  TestServer server(mux);
  {
    auto client = net::testing::OpenWebSocket(server.port(), "/tool/inter");
    base::Json test = {{"Url", server.Url("/count")}, {"Seltype", "GET"}, {"C", 2}, {"N", 6}, {"NewEnv", "-1"}};
    ASSERT_TRUE(client->Send(net::testing::ClientFrame(net::testing::kText, test.dump())));
    base::Json last;
    for (;;) {
      const auto message = net::testing::ReadMessage(*client);
      ASSERT_TRUE(message.read) << "no final report";
      ASSERT_EQ(message.opcode, net::testing::kText);
      last = base::Json::parse(message.payload);
      if (last["Type"] != "rate") break;
    }
    EXPECT_EQ(last["Type"], "S");
    const std::string report = last["Msg"];
    EXPECT_EQ(report.rfind("命令行参数参考： -c 2 -n 6 ", 0), 0u) << report;
    EXPECT_NE(report.find("<br/>Success Num:6<br/>Fail Num:0<br/>"), std::string::npos) << report;
    ASSERT_TRUE(client->Send(net::testing::ClientFrame(net::testing::kClose, net::testing::ClosePayload(1000))));
    EXPECT_TRUE(client->ReadToEnd());
  }
  EXPECT_EQ(target.count(), 6u);
  EXPECT_TRUE(endpoint->WaitGone(1));
}

}  // namespace
}  // namespace wm::loadtest
