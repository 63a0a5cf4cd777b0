#include "capture/upstream_pool.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/url/parse.hpp>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/ascii.h"
#include "base/unique_fd.h"

namespace wm::capture {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// True when an idle connection can still carry a request: nothing to read
// on it. End of stream (the server closed it), bytes nobody asked for, or a
// pending error all mean it cannot.
bool idleAndOpen(tcp::socket& sock) {
  char c;
  const ssize_t n = ::recv(sock.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

std::optional<tcp::socket> UpstreamPool::Take(const std::string& key, const asio::any_io_executor& ex,
                                              tcp::endpoint* remote) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  // Newest first; one already bound to `ex` is preferred: it needs no moving.
  auto pick = [&]() -> size_t {
    size_t any = idle_.size();
    for (size_t i = idle_.size(); i-- > 0;) {
      if (idle_[i].key != key) continue;
      if (idle_[i].sock.get_executor() == ex) return i;
      if (any == idle_.size()) any = i;
    }
    return any;
  };
  for (size_t i = pick(); i < idle_.size(); i = pick()) {
    Idle found = std::move(idle_[i]);
    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
    if (now - found.since > kIdleTime || !idleAndOpen(found.sock)) continue;
    if (remote) *remote = found.remote;
    if (found.sock.get_executor() == ex) return std::move(found.sock);
    boost::system::error_code ec;
    const auto protocol = found.remote.port() != 0 ? found.remote.protocol() : found.sock.local_endpoint(ec).protocol();
    if (ec) continue;
    const auto native = found.sock.release(ec);
    if (ec) continue;
    tcp::socket rebound(ex);
    rebound.assign(protocol, native, ec);
    if (ec) {
      base::UniqueFd orphan(native);  // closed here: no socket took it
      continue;
    }
    return rebound;
  }
  return std::nullopt;
}

void UpstreamPool::Put(const std::string& key, tcp::socket sock, tcp::endpoint remote) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mu_);
  std::erase_if(idle_, [&](const Idle& i) { return now - i.since > kIdleTime; });
  if (idle_.size() >= kMaxIdle) idle_.erase(idle_.begin());
  idle_.push_back(Idle{key, std::move(sock), remote, now});
}

namespace {

std::string envValue(const char* lower, const char* upper) {
  if (const char* v = std::getenv(lower); v && *v) return v;
  if (const char* v = std::getenv(upper); v && *v) return v;
  return {};
}

bool isLoopbackName(const std::string& host) {
  if (base::ToLowerAscii(host) == "localhost") return true;
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  boost::system::error_code ec;
  const auto addr = asio::ip::make_address(bare, ec);
  return !ec && addr.is_loopback();
}

// True when no_proxy exempts host:port: "*", or an entry equal to the host
// or to one of its parent domains (a leading "." or "*." is ignored), with a
// port that matches when the entry names one.
bool exempt(const std::string& no_proxy, const std::string& host, const std::string& port) {
  const std::string h = base::ToLowerAscii(host);
  size_t start = 0;
  while (start <= no_proxy.size()) {
    size_t end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = base::ToLowerAscii(base::Trim(std::string_view(no_proxy).substr(start, end - start), " "));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (const auto colon = entry.rfind(':'); colon != std::string::npos && entry.find(']') == std::string::npos &&
                                             entry.find(':') == colon) {
      if (entry.substr(colon + 1) != port) continue;
      entry.resize(colon);
    }
    if (entry.starts_with("*.")) entry.erase(0, 1);
    if (entry.starts_with(".")) entry.erase(0, 1);
    if (h == entry || (h.size() > entry.size() && h.ends_with(entry) && h[h.size() - entry.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

struct ProxySetting {
  bool set = false;
  std::string host, port, authorization;
  std::string no_proxy;
};

ProxySetting readProxySetting() {
  ProxySetting s;
  std::string text = envValue("http_proxy", "HTTP_PROXY");
  s.no_proxy = envValue("no_proxy", "NO_PROXY");
  if (text.empty()) return s;
  if (text.find("://") == std::string::npos) text = "http://" + text;
  auto url = boost::urls::parse_uri(text);
  if (url.has_error() || url->scheme() != "http" || url->encoded_host().empty()) return s;
  s.set = true;
  s.host = std::string(url->encoded_host_address());
  s.port = url->has_port() ? std::string(url->port()) : "80";
  if (url->has_userinfo()) {
    const std::string user = url->userinfo();
    std::string encoded(boost::beast::detail::base64::encoded_size(user.size()), '\0');
    encoded.resize(boost::beast::detail::base64::encode(encoded.data(), user.data(), user.size()));
    s.authorization = "Basic " + encoded;
  }
  return s;
}

}  // namespace

UpstreamRoute RouteFor(const std::string& host, const std::string& port) {
  static const ProxySetting setting = readProxySetting();
  if (!setting.set || isLoopbackName(host) || exempt(setting.no_proxy, host, port)) {
    std::string bare = host;
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    return UpstreamRoute{bare, port, false, {}};
  }
  return UpstreamRoute{setting.host, setting.port, true, setting.authorization};
}

}  // namespace wm::capture
