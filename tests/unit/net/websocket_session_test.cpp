// WebSocket sessions through a real server, frame by frame: the handshake,
// messages (whole and fragmented), control frames and the size limit.
#include "net/websocket_session.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_server.h"

namespace wm::net::testing {
namespace {

// Echoes each message; "close please" makes the server close instead.
std::shared_ptr<WebSocketEndpoint> echoEndpoint() {
  return std::make_shared<FunctionWebSocketEndpoint>([](const std::shared_ptr<WebSocketConnection>& conn, std::string text) {
    if (text == "close please") {
      conn->Close();
    } else {
      (void)conn->Send(std::move(text));
    }
  });
}

class WebSocketSessionTest : public ::testing::Test {
 protected:
  WebSocketSessionTest() : endpoint_(std::make_shared<TrackedEndpoint>(echoEndpoint())), server_(mux(endpoint_)) {}

  // Every session has ended and let go of the server before it stops.
  void TearDown() override { EXPECT_TRUE(endpoint_->WaitGone(sessions_)); }

  static std::shared_ptr<Mux> mux(std::shared_ptr<WebSocketEndpoint> endpoint) {
    auto m = std::make_shared<Mux>();
    m->HandleWebSocket("/ws", std::move(endpoint));
    return m;
  }

  std::unique_ptr<RawClient> open() {
    ++sessions_;
    return OpenWebSocket(server_.port(), "/ws");
  }

  size_t sessions_ = 0;  // opened by the test
  std::shared_ptr<TrackedEndpoint> endpoint_;
  TestServer server_;
};

TEST_F(WebSocketSessionTest, HandshakeAnswersTheKeyAndRefusesForeignOriginsAndBadVersions) {
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  const std::string common = "GET /ws HTTP/1.1\r\nHost: " + host +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                             std::string(kHandshakeKey) + "\r\n";
  const struct {
    std::string request;
    std::string status_line;
  } cases[] = {
      {common + "Sec-WebSocket-Version: 13\r\n\r\n", "HTTP/1.1 101 Switching Protocols"},
      {common + "Sec-WebSocket-Version: 13\r\nOrigin: http://" + host + "\r\n\r\n", "HTTP/1.1 101 Switching Protocols"},
      {common + "Sec-WebSocket-Version: 13\r\nOrigin: http://elsewhere.example\r\n\r\n", "HTTP/1.1 403 Forbidden"},
      {common + "Sec-WebSocket-Version: 12\r\n\r\n", "HTTP/1.1 426 Upgrade Required"},
  };
  for (const auto& c : cases) {
    RawClient client(server_.port());
    ASSERT_TRUE(client.Send(c.request));
    const std::string head = client.ReadUntil("\r\n\r\n");
    EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status_line) << c.request;
    if (c.status_line.find(" 101 ") != std::string::npos) {
      ++sessions_;
      EXPECT_EQ(RawClient::HeaderValue(head, "Sec-WebSocket-Accept"), kHandshakeAccept);
      ASSERT_TRUE(client.Send(ClientFrame(kClose, ClosePayload(1000))));
    }
    std::string rest;
    EXPECT_TRUE(client.ReadToEnd(&rest)) << c.request;
  }
  EXPECT_TRUE(endpoint_->WaitClosed(sessions_));
}

TEST_F(WebSocketSessionTest, TextMessagesAreEchoedInOrder) {
  auto client = open();
  // Lengths on both sides of each frame-length form (7 bits, 16 bits, 64 bits).
  const std::vector<std::string> texts = {"hello",
                                          "你好",
                                          std::string(70000, 'z'),
                                          "",
                                          std::string(125, 'a'),
                                          std::string(126, 'b'),
                                          std::string(65535, 'c'),
                                          std::string(65536, 'd')};
  for (const auto& t : texts) ASSERT_TRUE(client->Send(ClientFrame(kText, t)));
  for (const auto& t : texts) {
    const ServerFrame echo = ReadMessage(*client);
    ASSERT_TRUE(echo.read);
    EXPECT_EQ(echo.opcode, kText);
    EXPECT_FALSE(echo.masked) << "server frames are never masked";
    EXPECT_TRUE(echo.payload == t) << t.substr(0, 10);
  }
  EXPECT_EQ(endpoint_->messages(), texts);
}

TEST_F(WebSocketSessionTest, FragmentedMessageIsReassembledAroundAPing) {
  auto client = open();
  ASSERT_TRUE(client->Send(ClientFrame(kText, "hel", false) + ClientFrame(kPing, "mid") +
                           ClientFrame(kContinuation, "lo ", false) + ClientFrame(kContinuation, "world")));
  const ServerFrame pong = ReadFrame(*client);
  EXPECT_EQ(pong.opcode, kPong);
  EXPECT_EQ(pong.payload, "mid");
  const ServerFrame echo = ReadMessage(*client);
  EXPECT_EQ(echo.opcode, kText);
  EXPECT_EQ(echo.payload, "hello world");
  EXPECT_EQ(endpoint_->messages(), std::vector<std::string>{"hello world"});
}

TEST_F(WebSocketSessionTest, PingIsAnsweredWithPong) {
  auto client = open();
  for (std::string payload : {"", "are you there?"}) {
    ASSERT_TRUE(client->Send(ClientFrame(kPing, payload)));
    const ServerFrame pong = ReadFrame(*client);
    ASSERT_TRUE(pong.read);
    EXPECT_EQ(pong.opcode, kPong);
    EXPECT_TRUE(pong.fin);
    EXPECT_EQ(pong.payload, payload);
  }
  EXPECT_TRUE(endpoint_->messages().empty());
}

TEST_F(WebSocketSessionTest, CloseIsAnsweredWithCloseFromEitherSide) {
  {
    // The client closes.
    auto client = open();
    ASSERT_TRUE(client->Send(ClientFrame(kClose, ClosePayload(1000, "bye"))));
    const ServerFrame close = ReadFrame(*client);
    EXPECT_EQ(close.opcode, kClose);
    EXPECT_EQ(close.CloseCode(), 1000);
    EXPECT_TRUE(client->ReadToEnd());
  }
  {
    // The endpoint closes: its close frame is answered and the connection ends.
    auto client = open();
    ASSERT_TRUE(client->Send(ClientFrame(kText, "close please")));
    const ServerFrame close = ReadFrame(*client);
    EXPECT_EQ(close.opcode, kClose);
    EXPECT_EQ(close.CloseCode(), 1000);
    ASSERT_TRUE(client->Send(ClientFrame(kClose, ClosePayload(1000))));
    EXPECT_TRUE(client->ReadToEnd());
  }
  EXPECT_TRUE(endpoint_->WaitClosed(sessions_));
}

TEST_F(WebSocketSessionTest, MessagesAboveTheLimitAreRefusedWith1009) {
  const std::string first_part(kMaxMessageBytes - 10, 'a');
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"one frame", ClientFrameHead(kText, kMaxMessageBytes + 1)},
      {"fragments", ClientFrame(kText, first_part, false) + ClientFrameHead(kContinuation, 11)},
  };
  for (const auto& c : cases) {
    auto client = open();
    ASSERT_TRUE(client->Send(c.bytes)) << c.name;
    const ServerFrame close = ReadFrame(*client);
    EXPECT_EQ(close.opcode, kClose) << c.name;
    EXPECT_EQ(close.CloseCode(), 1009) << c.name;
    EXPECT_TRUE(client->ReadToEnd()) << c.name;
  }
  EXPECT_TRUE(endpoint_->WaitClosed(sessions_));
  EXPECT_TRUE(endpoint_->messages().empty());
}

TEST_F(WebSocketSessionTest, MessageOfExactlyTheLimitIsDelivered) {
  auto client = open();
  const std::string biggest(kMaxMessageBytes, 'm');
  ASSERT_TRUE(client->Send(ClientFrame(kText, biggest.substr(0, 1000), false) +
                           ClientFrame(kContinuation, biggest.substr(1000))));
  const ServerFrame echo = ReadMessage(*client);
  ASSERT_TRUE(echo.read);
  EXPECT_EQ(echo.payload.size(), kMaxMessageBytes);
  EXPECT_TRUE(echo.payload == biggest);
}

}  // namespace
}  // namespace wm::net::testing
