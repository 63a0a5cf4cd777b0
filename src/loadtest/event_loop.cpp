#include "loadtest/event_loop.h"

#include <netdb.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "loadtest/response_reader.h"
#include "net/redirect_rule.h"

namespace wm::loadtest {
namespace {

using Clock = std::chrono::steady_clock;

constexpr long kRequestLimitMs = 5000;
constexpr int kMaxRedirects = 10;
constexpr size_t kReadBufferSize = 64 << 10;
constexpr int kMaxEvents = 256;
constexpr auto kResolveTtl = std::chrono::seconds(60);
constexpr size_t kMaxResolved = 256;
constexpr int kWaitMs = 50;

}  // namespace

struct EventLoop::Addresses {
  struct Entry {
    sockaddr_storage addr;
    socklen_t len;
    int family;
  };
  std::vector<Entry> list;
};

struct EventLoop::Worker {
  uint32_t index = 0;  // in workers_
  net::CurlEasy easy;
  int64_t remaining = 0;
  Clock::time_point started;        // when the request went out (its time limit runs from here)
  Clock::time_point measured_from;  // what its time is measured from (its scheduled start with a rate)
  bool in_flight = false;
  int hops = 0;
  BodyKeeper keeper;
  int64_t bytes = 0;      // body bytes of a libcurl hop
  bool decoding = false;  // libcurl decodes the hop's body
  bool cut = false;       // the hop's decoded body was cut at the limit
  std::string url;    // the current hop's URL once redirected (else the plan's)
  bool keep_method = true;
  // Plain-http hop.
  base::UniqueFd fd;
  bool connected = false;
  bool peer_closed = false;  // the server's close has arrived on fd
  // A connection whose answer is complete, held until the server's close
  // arrives (see retire).
  base::UniqueFd closing;
  std::string request;  // a redirected hop's own request text
  const std::string* out = nullptr;
  size_t sent = 0;
  std::shared_ptr<const Addresses> addrs;
  size_t next_addr = 0;
  int last_errno = 0;    // of the last connection attempt
  std::string conn_key;  // "host port" the open connection goes to
  bool reused = false;   // the hop went out on a connection kept from before
  bool retried = false;  // a reused connection that was gone has been replaced once
  ResponseReader reader;
};

namespace {

FailKind curlFailKind(CURLcode code, long os_errno) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      return os_errno == ECONNREFUSED ? FailKind::kRefused : FailKind::kOther;
    case CURLE_OPERATION_TIMEDOUT:
      return FailKind::kTimeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
      return FailKind::kTls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return FailKind::kReset;
    case CURLE_PARTIAL_FILE:
      return FailKind::kCutShort;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_HTTP2:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return FailKind::kMalformed;
    default:
      return FailKind::kOther;
  }
}

FailKind readerFailKind(ResponseReader::Fault fault) {
  switch (fault) {
    case ResponseReader::Fault::kClosedEarly:
      return FailKind::kReset;
    case ResponseReader::Fault::kCutShort:
      return FailKind::kCutShort;
    case ResponseReader::Fault::kMalformed:
    case ResponseReader::Fault::kNone:
      break;
  }
  return FailKind::kMalformed;
}

FailKind errnoFailKind(int err) {
  if (err == ECONNREFUSED) return FailKind::kRefused;
  if (err == ECONNRESET || err == EPIPE || err == ECONNABORTED) return FailKind::kReset;
  if (err == ETIMEDOUT) return FailKind::kTimeout;
  return FailKind::kOther;
}

}  // namespace

EventLoop::EventLoop(const SendPlan& plan, std::vector<int64_t> counts, BodyRule rule, LoopPace pace)
    : plan_(plan),
      rule_(rule),
      pace_(pace),
      multi_(curl_multi_init()),
      epoll_fd_(epoll_create1(EPOLL_CLOEXEC)),
      read_buffer_(std::make_unique_for_overwrite<char[]>(kReadBufferSize)) {
  curl_multi_setopt(multi_.get(), CURLMOPT_MAXCONNECTS,
                    pace_.keep_alive ? static_cast<long>(counts.size()) : 0L);
  workers_.reserve(counts.size());
  for (int64_t count : counts) {
    workers_.push_back(std::make_unique<Worker>());
    workers_.back()->index = static_cast<uint32_t>(workers_.size() - 1);
    workers_.back()->remaining = count;
  }
}

EventLoop::~EventLoop() {
  // Easy handles leave the multi handle before either is released.
  for (const auto& w : workers_) {
    if (w->easy) curl_multi_remove_handle(multi_.get(), w->easy.get());
  }
}

size_t EventLoop::onData(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<Worker*>(user);
  const size_t len = size * n;
  size_t take = len;
  if (w->decoding && static_cast<int64_t>(len) > kMaxDecodedBody - w->bytes) {
    take = static_cast<size_t>(kMaxDecodedBody - w->bytes);
    w->cut = true;
  }
  w->bytes += static_cast<int64_t>(take);
  w->keeper.Append(data, take);
  return w->cut ? 0 : len;  // 0 ends the transfer; finishCurl knows why
}

size_t EventLoop::onHeader(char* data, size_t size, size_t n, void* user) {
  auto* w = static_cast<Worker*>(user);
  const size_t len = size * n;
  std::string_view line(data, len);
  constexpr std::string_view kCoding = "content-encoding:";
  if (line.starts_with("HTTP/")) {
    w->decoding = false;  // a new head: an interim answer's or the next hop's
  } else if (line.size() > kCoding.size() && base::EqualFoldAscii(line.substr(0, kCoding.size()), kCoding)) {
    std::string_view value = line.substr(kCoding.size());
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
    w->decoding = !value.empty() && !base::EqualFoldAscii(value, "identity");
  }
  return len;
}

bool EventLoop::keepBodyNow() const {
  if (rule_.is_dis == 3) return true;
  if (rule_.is_dis == 2) return static_cast<int64_t>(bodies.size()) < rule_.limit;
  return false;
}

void EventLoop::begin(Worker& w, std::optional<Clock::time_point> scheduled) {
  --w.remaining;
  w.started = Clock::now();
  w.measured_from = scheduled.value_or(w.started);
  w.in_flight = true;
  w.retried = false;
  w.hops = 0;
  w.keeper.Start(keepBodyNow() ? rule_.budget : nullptr);
  w.url.clear();
  if (const auto& target = plan_.first_target()) {
    w.out = &plan_.first_request();
    w.keep_method = true;
    if (!startPlain(w, *target)) failed(w, errnoFailKind(w.last_errno));
    return;
  }
  startHop(w, plan_.url(), true);
}

Clock::time_point EventLoop::dueTime(int64_t k) const {
  // Far beyond any run's end (the endpoint bounds rate and count), yet
  // within the clock's range.
  const double at = std::min(static_cast<double>(k * pace_.loops + pace_.index) / pace_.rate, 1e9);
  return pace_.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at));
}

bool EventLoop::scheduleLeft() const {
  if (pace_.rate <= 0) return false;
  // A request that could not start before the deadline (every worker busy)
  // is not sent after it.
  if (pace_.deadline) return dueTime(sched_next_) < *pace_.deadline && Clock::now() < *pace_.deadline;
  return sched_next_ < pace_.scheduled;
}

void EventLoop::dispatchDue(Clock::time_point now) {
  while (!idle_.empty() && scheduleLeft()) {
    const auto due = dueTime(sched_next_);
    if (due > now) return;
    Worker* w = idle_.back();
    idle_.pop_back();
    ++sched_next_;
    ++active_;
    begin(*w, due);
  }
}

void EventLoop::startHop(Worker& w, const std::string& url, bool keep_method) {
  w.keep_method = keep_method;
  const bool credentials = w.hops == 0 || net::CredentialsMayFollow(plan_.host(), UrlHost(url));
  if (auto target = SplitPlainUrl(url)) {
    w.request = plan_.PlainRequest(*target, keep_method, credentials);
    w.out = &w.request;
    if (!startPlain(w, *target)) failed(w, errnoFailKind(w.last_errno));
    return;
  }
  // A plain connection kept from before is not needed while libcurl has the hop.
  closeSocket(w);
  configureCurlHop(w, url, keep_method, credentials);
  curl_multi_add_handle(multi_.get(), w.easy.get());
  ++curl_active_;
}

// ---- libcurl hops ----

void EventLoop::configureCurlHop(Worker& w, const std::string& url, bool keep_method, bool credentials) {
  if (!w.easy) {
    w.easy.reset(curl_easy_init());
    CURL* e = w.easy.get();
    curl_easy_setopt(e, CURLOPT_PRIVATE, &w);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY, "");  // never a proxy, whatever the environment says
    if (!pace_.keep_alive) {
      curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
      curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    }
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are followed by answered()
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(e, CURLOPT_USERAGENT, kLoadTestUserAgent);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &EventLoop::onData);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &w);
    if (plan_.accept_gzip()) {
      // libcurl decodes what it asked for: the decoded size is limited.
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &EventLoop::onHeader);
      curl_easy_setopt(e, CURLOPT_HEADERDATA, &w);
    }
  }
  CURL* e = w.easy.get();
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(e, CURLOPT_NOBODY, 0L);
  // CURLOPT_CUSTOMREQUEST keeps the pointer: it must be the plan's own text.
  const std::string& method = plan_.method();
  if (keep_method && method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (keep_method && plan_.has_body()) {
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, plan_.body().data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan_.body().size()));
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    if (keep_method && method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, plan_.headers(credentials));
  const long used =
      static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - w.started).count());
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, std::max(1L, kRequestLimitMs - used));
  w.keeper.Restart();
  w.bytes = 0;
  w.decoding = false;
  w.cut = false;
}

void EventLoop::finishCurl(Worker& w, CURLcode result) {
  curl_multi_remove_handle(multi_.get(), w.easy.get());
  --curl_active_;
  long opened = 0;
  if (curl_easy_getinfo(w.easy.get(), CURLINFO_NUM_CONNECTS, &opened) == CURLE_OK) connections += opened;
  // A write refused by onData is a body cut at the limit, not a failure.
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && w.cut)) {
    long os_errno = 0;
    curl_easy_getinfo(w.easy.get(), CURLINFO_OS_ERRNO, &os_errno);
    return failed(w, curlFailKind(result, os_errno));
  }
  long code = 0;
  curl_easy_getinfo(w.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  char* location = nullptr;
  std::string next;
  if (net::IsRedirectStatus(code) && curl_easy_getinfo(w.easy.get(), CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) {
    next = location;
  }
  if (!next.empty()) w.url = next;  // already absolute
  answered(w, code, next);
}

// ---- plain-http hops ----

std::shared_ptr<const EventLoop::Addresses> EventLoop::resolve(const PlainTarget& target) {
  const std::string key = target.host + " " + target.port;
  const auto now = Clock::now();
  auto it = resolved_.find(key);
  if (it != resolved_.end() && now < it->second.first) return it->second.second;
  // Redirects may name ever new hosts: the cache stays small.
  if (resolved_.size() >= kMaxResolved) resolved_.clear();
  auto addrs = std::make_shared<Addresses>();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &res) == 0) {
    for (addrinfo* a = res; a; a = a->ai_next) {
      Addresses::Entry e{};
      std::memcpy(&e.addr, a->ai_addr, a->ai_addrlen);
      e.len = a->ai_addrlen;
      e.family = a->ai_family;
      addrs->list.push_back(e);
    }
    freeaddrinfo(res);
  }
  resolved_[key] = {now + kResolveTtl, addrs};
  return addrs;
}

bool EventLoop::startPlain(Worker& w, const PlainTarget& target) {
  w.reader.Reset(plan_.method() == "HEAD", plan_.accept_gzip(), w.keeper.keeping() ? &w.keeper : nullptr);
  w.last_errno = 0;
  w.peer_closed = false;
  const std::string_view key = w.conn_key;
  if (pace_.keep_alive && w.fd && key.size() == target.host.size() + 1 + target.port.size() &&
      key.starts_with(target.host) && key[target.host.size()] == ' ' && key.ends_with(target.port)) {
    w.reused = true;
    w.sent = 0;
    return sendOn(w);
  }
  w.reused = false;
  w.conn_key = target.host + " " + target.port;
  w.addrs = resolve(target);
  w.next_addr = 0;
  return connectNext(w);
}

// Sends the hop's request on the connection kept from the last one; what
// the socket cannot take yet goes when it is writable again.
bool EventLoop::sendOn(Worker& w) {
  const ssize_t n = ::send(w.fd.get(), w.out->data(), w.out->size(), MSG_NOSIGNAL);
  if (n >= 0) w.sent = static_cast<size_t>(n);
  if (n >= 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
    if (w.sent == w.out->size()) return true;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    ev.data.u64 = tagOf(w, w.fd.get());
    return epoll_ctl(epoll_fd_.get(), EPOLL_CTL_MOD, w.fd.get(), &ev) == 0;
  }
  // The kept connection is gone: a new one, once.
  closeSocket(w);
  w.reused = false;
  w.retried = true;
  const auto target = SplitPlainUrl(w.url.empty() ? plan_.url() : w.url);
  if (!target) return false;
  w.addrs = resolve(*target);
  w.next_addr = 0;
  return connectNext(w);
}

// Opens a connection to the next address of the hop; false when none is left.
bool EventLoop::connectNext(Worker& w) {
  closeSocket(w);
  while (w.next_addr < w.addrs->list.size()) {
    const auto& a = w.addrs->list[w.next_addr++];
    base::UniqueFd fd(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd && (errno == EMFILE || errno == ENFILE) && dropHeld()) {
      fd.reset(::socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    }
    if (!fd) {
      w.last_errno = errno;
      return false;
    }
    ++connections;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.len) != 0 && errno != EINPROGRESS) {
      w.last_errno = errno;
      continue;
    }
    // A near peer has often accepted by now: the request goes at once, and
    // without keep-alive the loop then waits for the answer alone. While the
    // connection is still being made the send takes nothing (EAGAIN).
    const ssize_t n = ::send(fd.get(), w.out->data(), w.out->size(), MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) {
      w.last_errno = errno;
      continue;
    }
    w.connected = n >= 0;
    w.sent = n > 0 ? static_cast<size_t>(n) : 0;
    const bool all_sent = w.connected && w.sent == w.out->size();
    epoll_event ev{};
    // Writability is watched only while the request is not all out (sendOn
    // asks again when a later request on a kept connection is not).
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET | (all_sent ? 0u : uint32_t{EPOLLOUT});
    ev.data.u64 = tagOf(w, fd.get());
    if (epoll_ctl(epoll_fd_.get(), EPOLL_CTL_ADD, fd.get(), &ev) != 0) return false;
    w.fd = std::move(fd);
    return true;
  }
  return false;
}

uint64_t EventLoop::tagOf(const Worker& w, int fd) {
  return (uint64_t{static_cast<uint32_t>(fd)} << 32) | w.index;
}

void EventLoop::closeSocket(Worker& w) {
  w.fd.reset();  // closing also leaves the epoll set
}

// A server that will not reuse a connection closes it after its answer.
// Whichever side closes first keeps the connection's wait state (TIME_WAIT),
// and on one machine the other side's close makes it, on the other side's
// time: closing ours first would have the server make our wait state. So an
// answered connection whose close has not arrived yet is held until it
// arrives, while the worker goes on; a worker holds one at most (the one
// held before is closed when the next is).
void EventLoop::retire(Worker& w) {
  if (w.peer_closed) return closeSocket(w);
  w.closing = std::move(w.fd);
}

bool EventLoop::dropHeld() {
  bool any = false;
  for (const auto& w : workers_) {
    any = any || w->closing;
    w->closing.reset();
  }
  return any;
}

void EventLoop::onSocket(Worker& w, uint32_t events) {
  if (events & (EPOLLRDHUP | EPOLLHUP)) w.peer_closed = true;
  if (!w.connected) {
    if (events & EPOLLERR) {
      // Refused or unreachable: the next address, if any.
      int err = 0;
      socklen_t len = sizeof err;
      if (::getsockopt(w.fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0) w.last_errno = err;
      if (!connectNext(w)) finishPlain(w, false, errnoFailKind(w.last_errno));
      return;
    }
    if (!(events & EPOLLOUT)) return;
    w.connected = true;
  }
  if (w.sent < w.out->size() && (events & EPOLLOUT)) {
    const ssize_t n = ::send(w.fd.get(), w.out->data() + w.sent, w.out->size() - w.sent, MSG_NOSIGNAL);
    if (n > 0) {
      w.sent += static_cast<size_t>(n);
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return finishPlain(w, false, errnoFailKind(errno));
    }
  }
  if (!(events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
  for (;;) {
    const ssize_t n = ::recv(w.fd.get(), read_buffer_.get(), kReadBufferSize, 0);
    ResponseReader::State state;
    if (n > 0) {
      state = w.reader.Feed(read_buffer_.get(), static_cast<size_t>(n));
    } else if (n == 0) {
      w.peer_closed = true;
      state = w.reader.End();
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      return finishPlain(w, false, w.reader.received_any() ? FailKind::kCutShort : errnoFailKind(errno));
    }
    if (state == ResponseReader::State::kDone) return finishPlain(w, true);
    if (state == ResponseReader::State::kError) return finishPlain(w, false, readerFailKind(w.reader.fault()));
    // A short read drained the socket; the next arrival raises a new edge.
    // A close that came with the bytes raises none: it is read now.
    if (static_cast<size_t>(n) < kReadBufferSize && !(events & (EPOLLRDHUP | EPOLLHUP))) return;
  }
}

void EventLoop::finishPlain(Worker& w, bool ok, FailKind kind) {
  if (!ok) {
    // A kept connection the server had closed before this request: the
    // request goes again on a new one, once.
    const bool gone = w.reused && !w.retried && !w.reader.received_any() && kind != FailKind::kTimeout;
    closeSocket(w);
    if (gone) {
      w.retried = true;
      const std::string& url = w.url.empty() ? plan_.url() : w.url;
      if (auto target = SplitPlainUrl(url); target && startPlain(w, *target)) return;
      return failed(w, errnoFailKind(w.last_errno));
    }
    return failed(w, kind);
  }
  if (!pace_.keep_alive || !w.reader.reusable()) retire(w);
  w.bytes = w.reader.body_bytes();
  w.cut = w.reader.cut();
  std::string next;
  if (net::IsRedirectStatus(w.reader.status()) && !w.reader.location().empty()) {
    next = ResolveUrl(w.url.empty() ? plan_.url() : w.url, w.reader.location());
    if (next.empty()) return failed(w, FailKind::kMalformed);
    w.url = next;
  }
  answered(w, w.reader.status(), next);
}

void EventLoop::expireSlowHops() {
  const auto limit = std::chrono::milliseconds(kRequestLimitMs);
  const auto now = Clock::now();
  for (const auto& w : workers_) {
    if (w->fd && w->in_flight && now - w->started >= limit) finishPlain(*w, false, FailKind::kTimeout);
  }
}

// ---- both ----

void EventLoop::answered(Worker& w, long code, const std::string& location) {
  if (!location.empty()) {
    if (w.hops >= kMaxRedirects) return failed(w, FailKind::kOther);
    if (Clock::now() - w.started >= std::chrono::milliseconds(kRequestLimitMs)) return failed(w, FailKind::kTimeout);
    ++w.hops;
    // 307 and 308 repeat the request; the others turn it into a GET without
    // body (HEAD stays HEAD).
    const bool keep = (code == 307 || code == 308) ? w.keep_method : plan_.method() == "HEAD";
    w.keeper.Restart();
    return startHop(w, location, keep);
  }
  done(w, code, w.bytes);
}

int64_t EventLoop::secondOf(Clock::time_point t) const {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(t - pace_.start).count());
}

void EventLoop::failed(Worker& w, FailKind kind) {
  counters.fail.store(counters.fail.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ++fails[static_cast<size_t>(kind)];
  seconds.Record(secondOf(Clock::now()), false, 0, true, 0);
  next(w);
}

void EventLoop::done(Worker& w, long code, int64_t bytes) {
  const bool ok = code >= 200 && code <= 299;
  auto& counter = ok ? counters.success : counters.fail;
  counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  ++codes[code >= 0 && code < static_cast<long>(codes.size()) ? static_cast<size_t>(code) : 0];
  body_size += bytes;
  if (w.cut) ++cut_bodies;
  const auto now = Clock::now();
  const double taken = std::chrono::duration<double>(now - w.measured_from).count();
  samples.Add(taken);
  seconds.Record(secondOf(now), true, taken, !ok, bytes);
  if (w.keeper.keeping() && keepBodyNow()) {
    bodies.push_back(KeptBody{std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count(),
                              w.keeper.Take()});
  }
  next(w);
}

void EventLoop::next(Worker& w) {
  w.keeper.Abandon();
  w.bytes = 0;
  w.cut = false;
  w.in_flight = false;
  if (pace_.rate > 0) {
    --active_;
    idle_.push_back(&w);
  } else if (w.remaining > 0 || takeShared(w)) {
    // Started from Drive, so that requests failing at once do not recurse.
    ready_.push_back(&w);
  } else {
    --active_;
  }
}

bool EventLoop::takeShared(Worker& w) {
  std::atomic<int64_t>* left = pace_.shared;
  if (left == nullptr || left->load(std::memory_order_relaxed) <= 0) return false;
  // Another loop may take the last one first: only a count that was still
  // positive gives a request (the count may go below zero, harmlessly).
  if (left->fetch_sub(1, std::memory_order_relaxed) <= 0) return false;
  ++w.remaining;
  return true;
}

void EventLoop::Drive(const std::function<bool()>& stop) {
  const bool paced = pace_.rate > 0;
  for (const auto& w : workers_) {
    if (paced) {
      idle_.push_back(w.get());
    } else if (w->remaining > 0) {
      ++active_;
      ready_.push_back(w.get());
    }
  }
  epoll_event events[kMaxEvents];
  std::vector<Worker*> starting;
  auto next_check = Clock::now();
  while (active_ > 0 || scheduleLeft()) {
    if (Clock::now() >= next_check) {
      if (stop && stop()) break;
      expireSlowHops();
      next_check = Clock::now() + std::chrono::milliseconds(kWaitMs);
      if (active_ == 0 && !scheduleLeft()) break;
    }
    int wait_ms = kWaitMs;
    if (paced) {
      const auto now = Clock::now();
      dispatchDue(now);
      if (!idle_.empty() && scheduleLeft()) {
        const auto until = std::chrono::ceil<std::chrono::milliseconds>(dueTime(sched_next_) - now).count();
        wait_ms = static_cast<int>(std::clamp<int64_t>(until, 0, kWaitMs));
      }
    } else {
      starting.swap(ready_);
      const bool over = pace_.deadline && Clock::now() >= *pace_.deadline;
      for (Worker* w : starting) {
        if (over) {
          --active_;
        } else {
          begin(*w, std::nullopt);
        }
      }
      starting.clear();
      if (!ready_.empty()) wait_ms = 0;
    }
    int epoll_ms = wait_ms;
    if (curl_active_ > 0) {
      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Worker* w = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &w);
        finishCurl(*w, msg->data.result);
      }
      if (active_ == 0) break;
      if (curl_active_ > 0) {
        // Waits on libcurl's sockets and, through the epoll descriptor, on ours.
        curl_waitfd own{epoll_fd_.get(), CURL_WAIT_POLLIN, 0};
        curl_multi_poll(multi_.get(), &own, 1, wait_ms, nullptr);
      }
      epoll_ms = 0;
    }
    const int n = epoll_wait(epoll_fd_.get(), events, kMaxEvents, epoll_ms);
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      Worker& w = *workers_[static_cast<uint32_t>(tag)];
      const int fd = static_cast<int>(tag >> 32);
      if (fd == w.closing.get()) {
        // A held connection: the server's close (or bytes beyond the answer).
        if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) w.closing.reset();
        continue;
      }
      if (fd != w.fd.get()) continue;
      if (w.in_flight) {
        onSocket(w, events[i].events);
      } else if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        closeSocket(w);  // a kept connection the server closed (or wrote to) between requests
      }
    }
  }
}

}  // namespace wm::loadtest
