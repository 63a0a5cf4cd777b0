#include "workbench/proxy_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/unique_fd.h"

namespace wm::workbench {
namespace {

using Clock = std::chrono::steady_clock;

// Splits "host:port" / "[v6]:port". False when there is no port.
bool splitHostPort(std::string_view in, std::string& host, std::string& port) {
  const size_t colon = in.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view h = in.substr(0, colon);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (h.find(':') != std::string_view::npos && in.front() != '[') return false;  // "a:b:c"
  host = std::string(h);
  port = std::string(in.substr(colon + 1));
  return true;
}

// One connect attempt bounded by `deadline`. Returns 0 or an errno value.
int connectOnce(const addrinfo* ai, Clock::time_point deadline) {
  const base::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
  if (!fd) return errno;
  int err = 0;
  if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
    err = errno;
    if (err == EINPROGRESS) {
      pollfd p{fd.get(), POLLOUT, 0};
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          err = ETIMEDOUT;
          break;
        }
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          err = n == 0 ? ETIMEDOUT : errno;
          break;
        }
        socklen_t len = sizeof err;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
        break;
      }
    }
  }
  return err;
}

}  // namespace

base::Status ProbeTcp(std::string_view host_port, std::chrono::milliseconds timeout) {
  const std::string where(host_port);
  std::string host, port;
  if (!splitHostPort(host_port, host, port)) return base::Err("dial tcp " + where + ": missing port in address");
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &list);
  if (rc != 0) return base::Err("dial tcp " + where + ": " + ::gai_strerror(rc));
  const Clock::time_point deadline = Clock::now() + timeout;
  int err = ECONNREFUSED;
  for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
    err = connectOnce(ai, deadline);
    if (err == 0 || Clock::now() >= deadline) break;
  }
  ::freeaddrinfo(list);
  if (err != 0) return base::Err("dial tcp " + where + ": " + std::strerror(err));
  return {};
}

}  // namespace wm::workbench
