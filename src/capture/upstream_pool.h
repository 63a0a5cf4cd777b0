// UpstreamPool: idle keep-alive connections to the servers (or to the
// environment's HTTP proxy) that forwarded requests went to, shared by every
// proxy session. At most kMaxIdle connections wait, each at most kIdleTime;
// a connection is handed to one session at a time and re-bound to that
// session's executor. Any thread.
//
// UpstreamRoute picks where a forwarded request goes: straight to its server,
// or through the proxy named by http_proxy / HTTP_PROXY unless no_proxy /
// NO_PROXY exempts the host (loopback hosts and "localhost" are never sent
// through a proxy).
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace wm::capture {

class UpstreamPool {
 public:
  static constexpr size_t kMaxIdle = 100;
  static constexpr auto kIdleTime = std::chrono::seconds(90);

  // An idle connection to `key` ("host:port"), re-bound to `ex`, or nothing;
  // `remote`, when given, receives the server address it was put with.
  // Connections the server has closed meanwhile (or that hold bytes nobody
  // asked for) are dropped, not handed out.
  std::optional<boost::asio::ip::tcp::socket> Take(const std::string& key, const boost::asio::any_io_executor& ex,
                                                   boost::asio::ip::tcp::endpoint* remote = nullptr);
  // Returns a connection that may be used again, with the server address it
  // is connected to when the caller knows it.
  void Put(const std::string& key, boost::asio::ip::tcp::socket sock, boost::asio::ip::tcp::endpoint remote = {});

 private:
  struct Idle {
    std::string key;
    boost::asio::ip::tcp::socket sock;
    boost::asio::ip::tcp::endpoint remote;  // port 0: not known
    std::chrono::steady_clock::time_point since;
  };
  std::mutex mu_;
  std::vector<Idle> idle_;  // oldest first
};

struct UpstreamRoute {
  std::string host;  // where to connect
  std::string port;
  bool via_proxy = false;  // send the target in absolute form
  std::string proxy_authorization;  // "Basic ..." from the proxy URL's user info
};

// Route for an http request to `host` (name or address) and `port`.
UpstreamRoute RouteFor(const std::string& host, const std::string& port);

}  // namespace wm::capture
