#include "capture/capture_hub.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <chrono>
#include <cstdio>
#include <random>

#include "net/http_client.h"

namespace wm::capture {
namespace {

constexpr const char* kRewriteHook = "http://localhost:2020/parsemp";

size_t recordBytes(const Record& r) {
  return std::visit([](const auto& m) { return m.Header.size() + m.Url.path.size() + m.Url.raw_query.size() + 256; },
                    r) +
         (std::holds_alternative<RequestMess>(r) ? std::get<RequestMess>(r).Param.size()
                                                  : std::get<ResponseMess>(r).Body.size());
}

// Query escaping as for a URL query value: unreserved characters kept, a
// blank as "+", every other byte as %XX.
std::string queryEscape(std::string_view text) {
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return boost::urls::encode(boost::core::string_view(text.data(), text.size()), boost::urls::unreserved_chars, opts);
}

// Posts "body=" + text to the rewrite hook; the answer replaces the text,
// whatever its status. Any failure leaves the text as it was.
std::string rewrite(std::string text, bool escape) {
  net::OutgoingRequest req;
  req.method = "POST";
  req.url = kRewriteHook;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  req.body = "body=" + (escape ? queryEscape(text) : text);
  net::ClientOptions opts;
  opts.use_env_proxy = false;
  opts.follow_redirects = false;
  opts.timeout_ms = 10000;
  opts.plain_headers = true;
  auto res = net::Fetch(req, opts);
  if (!res) return text;
  return std::move(res->body);
}

}  // namespace

std::string HpText(const Record& record) {
  if (const auto* req = std::get_if<RequestMess>(&record)) {
    if (req->Url.path == "/api/") return RequestHp(*req, rewrite(req->Param, false));
    return RequestHp(*req, req->Param);
  }
  const auto& res = std::get<ResponseMess>(record);
  std::string body = ShownBody(res);
  if (res.Url.path == "/api/") body = rewrite(std::move(body), true);
  return ResponseHp(res, body);
}

CaptureHub::CaptureHub() : thread_([this] { run(); }) {}

CaptureHub::~CaptureHub() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CaptureHub::Push(Record record) {
  const size_t bytes = recordBytes(record);
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(record));
    queued_bytes_ += bytes;
    while (queue_.size() > kMaxQueued || (queued_bytes_ > kMaxQueuedBytes && queue_.size() > 1)) {
      queued_bytes_ -= recordBytes(queue_.front());
      queue_.pop_front();
    }
  }
  wake_.notify_one();
}

void CaptureHub::AddConnection(std::shared_ptr<net::WebSocketConnection> conn) {
  {
    std::lock_guard lock(conns_mu_);
    conns_.push_back(std::move(conn));
  }
  {
    std::lock_guard lock(mu_);
    page_seen_ = true;
  }
  wake_.notify_one();
}

void CaptureHub::RemoveConnection(const std::shared_ptr<net::WebSocketConnection>& conn) {
  std::lock_guard lock(conns_mu_);
  std::erase(conns_, conn);
}

size_t CaptureHub::QueuedCount() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

size_t CaptureHub::ConnectionCount() const {
  std::lock_guard lock(conns_mu_);
  return conns_.size();
}

void CaptureHub::run() {
  for (;;) {
    Record record;
    {
      std::unique_lock lock(mu_);
      wake_.wait(lock, [this] { return stop_ || (page_seen_ && !queue_.empty()); });
      if (stop_) return;
      record = std::move(queue_.front());
      queue_.pop_front();
      queued_bytes_ -= recordBytes(record);
    }
    try {
      deliver(record);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "capture delivery: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "capture delivery: unknown exception\n");
    }
  }
}

void CaptureHub::deliver(const Record& record) {
  std::vector<std::shared_ptr<net::WebSocketConnection>> targets;
  {
    std::lock_guard lock(conns_mu_);
    targets = conns_;
  }
  if (targets.empty()) return;
  const std::string text = HpText(record);
  std::vector<std::shared_ptr<net::WebSocketConnection>> failed;
  for (const auto& conn : targets) {
    if (!conn->Send(text)) failed.push_back(conn);
  }
  for (const auto& conn : failed) {
    RemoveConnection(conn);
    conn->Close();
  }
}

const std::string& ProcessGreeting() {
  static const std::string text = [] {
    std::random_device rd;
    const uint64_t id = (uint64_t{rd()} << 32) ^ rd() ^
                        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
    return std::string("{\"Process\":\"") + hex + "\"}";
  }();
  return text;
}

bool AjaxproxyOrigin(const net::Request& req) {
  const std::string origin = req.Header("Origin");
  if (origin.empty() || origin == "null") return false;
  auto url = boost::urls::parse_uri(origin);
  return !url.has_error() && url->has_authority() && !url->encoded_host().empty();
}

namespace {

class AjaxproxyEndpoint : public net::WebSocketEndpoint {
 public:
  explicit AjaxproxyEndpoint(CaptureHub& hub) : hub_(hub) {}
  bool CheckOrigin(const net::Request& req) override { return AjaxproxyOrigin(req); }
  void OnOpen(const std::shared_ptr<net::WebSocketConnection>& conn) override {
    // The greeting goes out before any record can reach this connection.
    conn->Send(ProcessGreeting());
    hub_.AddConnection(conn);
  }
  void OnMessage(const std::shared_ptr<net::WebSocketConnection>&, std::string) override {}
  void OnClose(const std::shared_ptr<net::WebSocketConnection>& conn) override {
    hub_.RemoveConnection(conn);
  }

 private:
  CaptureHub& hub_;
};

}  // namespace

std::shared_ptr<net::WebSocketEndpoint> NewAjaxproxyEndpoint(CaptureHub& hub) {
  return std::make_shared<AjaxproxyEndpoint>(hub);
}

}  // namespace wm::capture
