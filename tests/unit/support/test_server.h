// Helpers for tests that speak to real network parts over loopback TCP:
//   - TestServer: a net::Server on a port the system picks, run by one
//     io_context thread of its own; destroying it ends every connection;
//   - RawClient: a TCP client that sends and reads raw bytes, every wait
//     bounded by kWait, for exact status lines and frames;
//   - WebSocket frames built and read byte for byte, and TrackedEndpoint,
//     which records what an endpoint saw and tells when its sessions are gone;
//   - peers that misbehave: SilentListener (accepts, never answers),
//     ClosingListener (reads the request, closes without answer) and
//     ClosedPort (nothing listens).
// Ports are picked by the system. The test server listens where net::Server
// always does (every interface); the clients and the other peers use
// 127.0.0.1 only. Nothing outlives the object that started it.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/ascii.h"
#include "net/mux.h"
#include "base/work_pool.h"
#include "net/server.h"
#include "net/websocket.h"

namespace wm::net::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The longest any helper waits for the peer; far above what a test needs.
inline constexpr std::chrono::milliseconds kWait{5000};

inline std::string LoopbackUrl(unsigned short port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// An io_context run by one thread of its own from Start() until Stop() (or
// destruction), which stops it at once: pending operations are dropped with
// their sockets when the context goes. Owners that hold sockets or servers
// on the context call Stop() first in their destructor.
class IoThread {
 public:
  IoThread() : work_(asio::make_work_guard(ioc_)) {}
  ~IoThread() { Stop(); }
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  asio::io_context& context() { return ioc_; }
  void Start() {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void Stop() {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread thread_;
};

// A real server for `mux`, listening on a port the system picked.
// Destroying it ends every connection.
class TestServer {
 public:
  explicit TestServer(std::shared_ptr<const Mux> mux, ServerLimits limits = {}, unsigned session_threads = 0)
      : server_(io_.context(), std::move(mux), pool_, limits, session_threads) {
    if (auto listening = server_.Listen(0); !listening.ok()) throw std::runtime_error(listening.message());
    port_ = server_.Port();
    server_.Start();
    io_.Start();
  }
  ~TestServer() { io_.Stop(); }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  unsigned short port() const { return port_; }
  std::string Url(std::string_view path) const { return LoopbackUrl(port_, path); }

  // Server::Stop on the server's own thread; returns once it has run.
  void StopListening() {
    std::promise<void> done;
    asio::post(io_.context(), [&] {
      server_.Stop();
      done.set_value();
    });
    done.get_future().wait();
  }

 private:
  IoThread io_;
  // Handlers and WebSocket callbacks. Joined before the io_context goes, so
  // that no callback posts to a destroyed context.
  base::WorkPool pool_{8};
  Server server_;
  unsigned short port_ = 0;
};

// One response as read from the wire.
struct WireReply {
  std::string status_line;  // "HTTP/1.1 200 OK"
  std::string head;         // the whole head, status line and empty line included
  std::string body;
  bool complete = false;    // the head and the whole body arrived
};

// A plain TCP client on 127.0.0.1. Reads keep what they read beyond what
// they return for the next read.
class RawClient {
 public:
  explicit RawClient(unsigned short port) : socket_(ioc_) {
    boost::system::error_code ec;
    socket_.connect(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), ec);
    connect_error_ = ec;
    if (!ec) socket_.non_blocking(true, ec);
  }

  bool connected() const { return !connect_error_; }
  boost::system::error_code connect_error() const { return connect_error_; }

  // Sends all of `bytes`; false when the peer stopped taking them in time.
  bool Send(std::string_view bytes) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!bytes.empty()) {
      if (!waitFor(POLLOUT, deadline)) return false;
      boost::system::error_code ec;
      const size_t n = socket_.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
      if (ec == asio::error::would_block) continue;
      if (ec) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }

  // Everything up to and including the first `delim`; "" when the
  // connection ended or kWait passed first.
  std::string ReadUntil(std::string_view delim) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    size_t at;
    while ((at = buffer_.find(delim)) == std::string::npos) {
      if (!fill(deadline)) return {};
    }
    return take(at + delim.size());
  }

  // Exactly `n` bytes, or fewer when the connection ended or kWait passed.
  std::string ReadExactly(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (buffer_.size() < n && fill(deadline)) {
    }
    return take(std::min(n, buffer_.size()));
  }

  // True when the peer ends the connection (end of stream or reset) within
  // kWait; what it sent before goes to `rest`.
  bool ReadToEnd(std::string* rest = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (fill(deadline)) {
    }
    if (rest) *rest = take(buffer_.size());
    return ended_;
  }

  // One response: the head, then a body of Content-Length bytes, or up to
  // the end of the connection when the head gives no length.
  WireReply ReadReply() {
    WireReply reply;
    reply.head = ReadUntil("\r\n\r\n");
    if (reply.head.empty()) return reply;
    reply.status_line = reply.head.substr(0, reply.head.find("\r\n"));
    const std::string length = HeaderValue(reply.head, "Content-Length");
    if (length.empty()) {
      reply.complete = ReadToEnd(&reply.body);
    } else {
      const size_t n = std::stoul(length);
      reply.body = ReadExactly(n);
      reply.complete = reply.body.size() == n;
    }
    return reply;
  }

  // The value of field `name` in a response head, or "".
  static std::string HeaderValue(std::string_view head, std::string_view name) {
    size_t line = head.find("\r\n");
    while (line != std::string_view::npos && line + 2 < head.size()) {
      const size_t start = line + 2;
      const size_t end = head.find("\r\n", start);
      const std::string_view text = head.substr(start, end - start);
      const size_t colon = text.find(':');
      if (colon != std::string_view::npos && base::EqualFoldAscii(text.substr(0, colon), name)) {
        std::string_view value = text.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        return std::string(value);
      }
      line = end;
    }
    return {};
  }

 private:
  bool waitFor(short events, std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{socket_.native_handle(), events, 0};
    return ::poll(&p, 1, static_cast<int>(left.count())) > 0;
  }

  // Reads what has arrived into buffer_; false on end of stream, error or
  // deadline.
  bool fill(std::chrono::steady_clock::time_point deadline) {
    if (ended_ || !connected()) return false;
    for (;;) {
      if (!waitFor(POLLIN, deadline)) return false;
      char chunk[64 * 1024];
      boost::system::error_code ec;
      const size_t n = socket_.read_some(asio::buffer(chunk), ec);
      if (ec == asio::error::would_block) continue;
      if (ec) {
        ended_ = true;
        return false;
      }
      buffer_.append(chunk, n);
      return true;
    }
  }

  std::string take(size_t n) {
    std::string out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return out;
  }

  asio::io_context ioc_;
  tcp::socket socket_;
  boost::system::error_code connect_error_;
  std::string buffer_;
  bool ended_ = false;
};

// WebSocket opcodes.
enum Opcode : uint8_t { kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA };

// The head of a masked client frame announcing `length` payload bytes.
inline std::string ClientFrameHead(uint8_t opcode, uint64_t length, bool fin = true) {
  std::string out;
  out += static_cast<char>((fin ? 0x80 : 0x00) | opcode);
  if (length < 126) {
    out += static_cast<char>(0x80 | length);
  } else if (length <= 0xFFFF) {
    out += static_cast<char>(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  } else {
    out += static_cast<char>(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
  }
  out += "\x12\x34\x56\x78";  // the masking key
  return out;
}

// A whole masked client frame.
inline std::string ClientFrame(uint8_t opcode, std::string_view payload, bool fin = true) {
  std::string out = ClientFrameHead(opcode, payload.size(), fin);
  const char key[4] = {0x12, 0x34, 0x56, 0x78};
  const size_t start = out.size();
  out += payload;
  for (size_t i = 0; i < payload.size(); ++i) out[start + i] = static_cast<char>(out[start + i] ^ key[i % 4]);
  return out;
}

// The payload of a close frame: the code in network order, then the reason.
inline std::string ClosePayload(uint16_t code, std::string_view reason = {}) {
  std::string out{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
  return out + std::string(reason);
}

struct ServerFrame {
  bool read = false;  // a whole frame arrived
  bool fin = false;
  bool masked = false;
  int opcode = 0;
  std::string payload;
  // The status code of a close frame, 0 when it has none.
  uint16_t CloseCode() const {
    if (opcode != kClose || payload.size() < 2) return 0;
    return static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]));
  }
};

// Reads one frame as the server sent it.
inline ServerFrame ReadFrame(RawClient& client) {
  ServerFrame f;
  const std::string head = client.ReadExactly(2);
  if (head.size() < 2) return f;
  f.fin = head[0] & 0x80;
  f.opcode = head[0] & 0x0F;
  f.masked = head[1] & 0x80;
  uint64_t length = head[1] & 0x7F;
  const size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (extra) {
    const std::string bytes = client.ReadExactly(extra);
    if (bytes.size() < extra) return f;
    length = 0;
    for (char c : bytes) length = (length << 8) | static_cast<uint8_t>(c);
  }
  std::string key;
  if (f.masked) key = client.ReadExactly(4);
  f.payload = client.ReadExactly(length);
  if (f.payload.size() != length || key.size() != (f.masked ? 4u : 0u)) return f;
  for (size_t i = 0; f.masked && i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ key[i % 4]);
  f.read = true;
  return f;
}

// Reads one whole message: a control frame, or a data frame and its
// continuations joined (`fin` set). `read` is false when the message did not
// arrive whole or a control frame came between its fragments.
inline ServerFrame ReadMessage(RawClient& client) {
  ServerFrame message = ReadFrame(client);
  while (message.read && !message.fin) {
    ServerFrame next = ReadFrame(client);
    message.read = next.read && next.opcode == kContinuation;
    message.fin = next.fin;
    message.payload += next.payload;
  }
  return message;
}

// The key of the opening handshake's example in RFC 6455, and its answer.
inline constexpr std::string_view kHandshakeKey = "dGhlIHNhbXBsZSBub25jZQ==";
inline constexpr std::string_view kHandshakeAccept = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

inline std::string UpgradeRequest(unsigned short port, std::string_view path, std::string_view extra_fields = {}) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(kHandshakeKey) +
         "\r\nSec-WebSocket-Version: 13\r\n" + std::string(extra_fields) + "\r\n";
}

// Connects and completes the opening handshake on `path`; the head of the
// server's answer goes to `answer`.
inline std::unique_ptr<RawClient> OpenWebSocket(unsigned short port, std::string_view path,
                                                std::string* answer = nullptr) {
  auto client = std::make_unique<RawClient>(port);
  std::string head;
  if (client->Send(UpgradeRequest(port, path))) head = client->ReadUntil("\r\n\r\n");
  EXPECT_EQ(head.substr(0, head.find("\r\n")), "HTTP/1.1 101 Switching Protocols");
  if (answer) *answer = head;
  return client;
}

// Wraps an endpoint: records the messages it was given and the sessions it
// saw, so that a test can wait until every session has ended and been
// destroyed (its last callback has returned to the server) before the
// server goes away.
class TrackedEndpoint : public WebSocketEndpoint {
 public:
  explicit TrackedEndpoint(std::shared_ptr<WebSocketEndpoint> inner) : inner_(std::move(inner)) {}

  bool CheckOrigin(const Request& req) override { return inner_->CheckOrigin(req); }
  void OnOpen(const std::shared_ptr<WebSocketConnection>& conn) override {
    {
      std::lock_guard lock(mu_);
      sessions_.push_back(conn);
    }
    inner_->OnOpen(conn);
  }
  void OnMessage(const std::shared_ptr<WebSocketConnection>& conn, std::string text) override {
    {
      std::lock_guard lock(mu_);
      messages_.push_back(text);
    }
    inner_->OnMessage(conn, std::move(text));
  }
  void OnClose(const std::shared_ptr<WebSocketConnection>& conn) override {
    inner_->OnClose(conn);
    std::lock_guard lock(mu_);
    ++closed_;
    changed_.notify_all();
  }

  std::vector<std::string> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

  // True when `count` sessions have had OnClose within kWait.
  bool WaitClosed(size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, kWait, [&] { return closed_ >= count; });
  }

  // True when `sessions` sessions have opened and every one has been
  // destroyed within kWait. (A session whose OnOpen has not run yet is not
  // seen, so the caller says how many it opened.)
  bool WaitGone(size_t sessions) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      {
        std::lock_guard lock(mu_);
        bool all_gone = sessions_.size() >= sessions;
        for (const auto& s : sessions_) all_gone = all_gone && s.expired();
        if (all_gone) return true;
      }
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  const std::shared_ptr<WebSocketEndpoint> inner_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::weak_ptr<WebSocketConnection>> sessions_;
  std::vector<std::string> messages_;
  size_t closed_ = 0;
};

// A listening socket on 127.0.0.1 that never accepts: connections complete
// in its backlog and are never answered.
class SilentListener {
 public:
  SilentListener() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {}
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
};

// A peer on 127.0.0.1 that accepts each connection, reads the first bytes
// of the request and closes without answering.
class ClosingListener {
 public:
  ClosingListener() : acceptor_(io_.context(), tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0)) {
    accept();
    io_.Start();
  }
  ~ClosingListener() { io_.Stop(); }
  ClosingListener(const ClosingListener&) = delete;
  ClosingListener& operator=(const ClosingListener&) = delete;

  unsigned short port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      if (ec) return;
      ++accepted_;
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      auto buffer = std::make_shared<std::array<char, 4096>>();
      s->async_read_some(asio::buffer(*buffer), [s, buffer](boost::system::error_code, size_t) {
        boost::system::error_code ignored;
        s->close(ignored);
      });
      accept();
    });
  }

  IoThread io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = acceptor_.local_endpoint().port();
  std::atomic<int> accepted_{0};
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released):
// connecting is refused.
inline unsigned short ClosedPort() {
  asio::io_context ioc;
  tcp::socket probe(ioc, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

}  // namespace wm::net::testing
