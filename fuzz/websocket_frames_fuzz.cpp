// Frame sequences against a live WebSocket session. Each input is written, as
// the client's bytes after the opening handshake, to a fresh session over a
// loopback TCP connection; the session's endpoint echoes every message, and
// closes the connection on a message that starts with "close".
//
// Properties checked for every input:
//   - the session ends once the client has finished sending: the server
//     closes the connection and OnClose runs, exactly once, after the last
//     OnMessage; callbacks never overlap;
//   - the endpoint receives a prefix of the messages a strict reading of the
//     input finds, in order, each once; when the input is a sequence of
//     well-formed frames without a close, it receives all of them (and their
//     echoes come back, in order) before the client finishes;
//   - the server writes well-formed, unmasked frames and nothing after its
//     close frame.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/websocket.h"
#include "base/work_pool.h"
#include "net/websocket_session.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "websocket_frames_fuzz: %s\n", what);
  std::abort();
}

void require(bool ok, const char* what) {
  if (!ok) fail(what);
}

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code
// points above U+10FFFF).
bool validUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// What a strict reading of the client's bytes finds.
struct Reading {
  std::vector<std::string> messages;  // complete data messages, in order
  bool clean = false;                 // every byte is part of a well-formed frame, no close frame
};

Reading readClientFrames(const uint8_t* data, size_t size) {
  Reading out;
  size_t pos = 0;
  std::optional<std::string> partial;  // a fragmented message in progress
  bool partial_text = false;
  while (pos < size) {
    if (size - pos < 2) return out;
    const uint8_t b1 = data[pos], b2 = data[pos + 1];
    pos += 2;
    const bool fin = b1 & 0x80;
    const int opcode = b1 & 0x0F;
    if ((b1 & 0x70) || !(b2 & 0x80)) return out;
    uint64_t len = b2 & 0x7F;
    if (len == 126) {
      if (size - pos < 2) return out;
      len = (uint64_t{data[pos]} << 8) | data[pos + 1];
      pos += 2;
      if (len < 126) return out;
    } else if (len == 127) {
      if (size - pos < 8) return out;
      len = 0;
      for (int k = 0; k < 8; ++k) len = (len << 8) | data[pos + k];
      pos += 8;
      if (len < 65536 || len >> 63) return out;
    }
    if (size - pos < 4) return out;
    const uint8_t* key = data + pos;
    pos += 4;
    if (size - pos < len) return out;
    std::string payload(len, '\0');
    for (uint64_t k = 0; k < len; ++k) payload[k] = static_cast<char>(data[pos + k] ^ key[k % 4]);
    pos += len;
    if (opcode >= 0x8) {
      if (!fin || len > 125) return out;
      if (opcode == 0x8) return out;  // a close ends the reading; not clean
      if (opcode != 0x9 && opcode != 0xA) return out;
      continue;
    }
    if (opcode == 0x0) {
      if (!partial) return out;
      *partial += payload;
    } else if (opcode == 0x1 || opcode == 0x2) {
      if (partial) return out;
      partial = std::move(payload);
      partial_text = opcode == 0x1;
    } else {
      return out;
    }
    if (partial->size() > wm::net::kMaxMessageBytes) return out;
    if (fin) {
      if (partial_text && !validUtf8(*partial)) return out;
      out.messages.push_back(std::move(*partial));
      partial.reset();
    }
  }
  out.clean = !partial;
  return out;
}

// Echoes each message; "close..." closes the connection instead.
class Recorder : public wm::net::WebSocketEndpoint {
 public:
  void OnOpen(const std::shared_ptr<wm::net::WebSocketConnection>&) override {
    std::lock_guard lock(mu_);
    require(!opened_ && !closed_ && running_ == 0, "OnOpen out of order");
    opened_ = true;
  }
  void OnMessage(const std::shared_ptr<wm::net::WebSocketConnection>& conn, std::string text) override {
    {
      std::lock_guard lock(mu_);
      require(opened_ && !closed_ && ++running_ == 1, "OnMessage out of order or overlapping");
      got_.push_back(text);
    }
    if (text.rfind("close", 0) == 0) {
      conn->Close();
    } else {
      (void)conn->Send(text);
    }
    std::lock_guard lock(mu_);
    --running_;
    changed_.notify_all();
  }
  void OnClose(const std::shared_ptr<wm::net::WebSocketConnection>&) override {
    std::lock_guard lock(mu_);
    require(opened_ && !closed_ && running_ == 0, "OnClose out of order");
    closed_ = true;
    changed_.notify_all();
  }

  // Waits until `pred` holds (under the lock) or `limit` has passed.
  template <class Pred>
  bool waitFor(std::chrono::milliseconds limit, Pred pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return pred(got_, closed_); });
  }
  std::vector<std::string> got() {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool opened_ = false;
  bool closed_ = false;
  int running_ = 0;
  std::vector<std::string> got_;
};

// Parses what the server wrote after its handshake reply.
struct ServerStream {
  std::string bytes;
  size_t pos = 0;
  std::vector<std::string> echoes;
  std::string partial;
  bool closed = false;

  // Consumes complete frames; fails on anything malformed.
  void parse() {
    for (;;) {
      if (bytes.size() - pos < 2) return;
      const auto b1 = static_cast<uint8_t>(bytes[pos]), b2 = static_cast<uint8_t>(bytes[pos + 1]);
      size_t head = 2;
      uint64_t len = b2 & 0x7F;
      require(!(b2 & 0x80) && !(b1 & 0x70), "server frame masked or with reserved bits");
      if (len == 126) {
        if (bytes.size() - pos < 4) return;
        len = (uint64_t{static_cast<uint8_t>(bytes[pos + 2])} << 8) | static_cast<uint8_t>(bytes[pos + 3]);
        head = 4;
      } else if (len == 127) {
        if (bytes.size() - pos < 10) return;
        len = 0;
        for (int k = 0; k < 8; ++k) len = (len << 8) | static_cast<uint8_t>(bytes[pos + 2 + k]);
        head = 10;
      }
      if (bytes.size() - pos - head < len) return;
      require(!closed, "server frame after its close frame");
      const std::string payload = bytes.substr(pos + head, len);
      pos += head + len;
      const int opcode = b1 & 0x0F;
      if (opcode == 0x8) {
        closed = true;
      } else if (opcode == 0x1 || opcode == 0x0) {
        partial += payload;
        if (b1 & 0x80) echoes.push_back(std::move(partial)), partial.clear();
      } else {
        require(opcode == 0xA, "unexpected server opcode");
      }
    }
  }
};

class Harness {
 public:
  Harness() : guard_(asio::make_work_guard(ioc_)), acceptor_(ioc_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
  }

  void run(const uint8_t* data, size_t size) {
    const Reading reading = readClientFrames(data, size);
    auto endpoint = std::make_shared<Recorder>();
    const int client = connectClient();
    tcp::socket server(asio::make_strand(ioc_));
    acceptor_.accept(server);
    wm::net::Request req;
    req.method = "GET";
    req.target = req.path = "/echo";
    wm::net::StartWebSocket(beast::tcp_stream(std::move(server)), upgradeRequest(), std::move(req), endpoint, pool_);

    ServerStream stream;
    readHandshake(client, stream);
    writeAll(client, data, size);

    size_t commands = 0;
    std::vector<std::string> expected_echoes;
    for (const auto& m : reading.messages) {
      if (m.rfind("close", 0) == 0) break;
      expected_echoes.push_back(m);
    }
    commands = expected_echoes.size() < reading.messages.size() ? 1 : 0;
    const size_t expected_got = expected_echoes.size() + commands;
    if (reading.clean) {
      // Everything must arrive, and every echo come back, before the client ends.
      require(endpoint->waitFor(std::chrono::seconds(10),
                                [&](const auto& got, bool) { return got.size() >= expected_got; }),
              "messages of a clean input not all handled");
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (stream.echoes.size() < expected_echoes.size() && !stream.closed) {
        require(Clock::now() < deadline, "echoes of a clean input not all written");
        readSome(client, stream, 50);
      }
      require(stream.echoes == expected_echoes, "echoes differ");
    }
    ::shutdown(client, SHUT_WR);
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (readSome(client, stream, 100)) require(Clock::now() < deadline, "server did not end the connection");
    ::close(client);
    require(endpoint->waitFor(std::chrono::seconds(10), [](const auto&, bool closed) { return closed; }),
            "OnClose did not run");

    const auto got = endpoint->got();
    require(got.size() <= expected_got, "more messages than the input holds");
    for (size_t i = 0; i < got.size(); ++i) require(got[i] == reading.messages[i], "message differs from the input");
    if (reading.clean) require(got.size() == expected_got, "a message of a clean input was lost");
    require(stream.echoes.size() <= expected_echoes.size(), "more echoes than messages");
    for (size_t i = 0; i < stream.echoes.size(); ++i) require(stream.echoes[i] == got[i], "echo differs");
  }

 private:
  int connectClient() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    require(fd >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(acceptor_.local_endpoint().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    require(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "connect");
    return fd;
  }

  static http::request<http::empty_body> upgradeRequest() {
    http::request<http::empty_body> up{http::verb::get, "/echo", 11};
    up.set(http::field::host, "127.0.0.1");
    up.set(http::field::upgrade, "websocket");
    up.set(http::field::connection, "Upgrade");
    up.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    up.set(http::field::sec_websocket_version, "13");
    return up;
  }

  // Reads the 101 reply; anything after it goes to `stream`.
  static void readHandshake(int fd, ServerStream& stream) {
    std::string head;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    size_t end;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      require(Clock::now() < deadline, "no handshake reply");
      char buf[4096];
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      require(n > 0, "connection ended during the handshake");
      head.append(buf, static_cast<size_t>(n));
    }
    require(head.rfind("HTTP/1.1 101", 0) == 0, "handshake refused");
    stream.bytes = head.substr(end + 4);
    stream.parse();
  }

  static void writeAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
      const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
      if (n <= 0) return;  // the server may have closed already
      data += n;
      size -= static_cast<size_t>(n);
    }
  }

  // Reads what is there within `ms`; false at the end of the stream.
  static bool readSome(int fd, ServerStream& stream, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return true;
    char buf[65536];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    stream.bytes.append(buf, static_cast<size_t>(n));
    stream.parse();
    return true;
  }

  wm::base::WorkPool pool_{4};  // runs the endpoint callbacks

  asio::io_context ioc_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();  // lives for the process, its threads too
  harness->run(data, size);
  return 0;
}
