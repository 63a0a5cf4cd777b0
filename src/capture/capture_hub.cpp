#include "capture/capture_hub.h"

#include <boost/url/encode.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

#include "net/form.h"
#include "net/http_client.h"

namespace wm::capture {
namespace {

// Deliveries start at most this often. A record that comes after a quiet
// spell goes out at once; under a stream of records, those of the next
// kDeliveryGap go out together, so the pages' connections are written (and
// their readers woken) a few dozen times a second, not once per record.
constexpr auto kDeliveryGap = std::chrono::milliseconds(25);
constexpr const char* kRewriteHook = "http://localhost:2020/parsemp";

template <class M>
size_t headBytes(const M& m) {
  return m.Header.size() + m.Url.path.size() + m.Url.raw_query.size() + 256;
}

struct RecordSize {
  size_t operator()(const RequestMess& m) const { return headBytes(m) + m.Param.size(); }
  size_t operator()(const ResponseMess& m) const { return headBytes(m) + m.Body.size(); }
  size_t operator()(const ExchangeFacts& f) const { return 256 + f.content_type.size() + f.error.size(); }
  size_t operator()(const TunnelRecord& t) const { return 256 + t.host.size() + t.end.size(); }
};

size_t recordBytes(const Record& r) { return std::visit(RecordSize{}, r); }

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


bool isHp(const Record& r) { return r.index() < 2; }

}  // namespace

size_t AppendMessages(const Record& record, bool side, std::vector<std::string>& out) {
  if (const auto* req = std::get_if<RequestMess>(&record)) {
    out.push_back(RequestHp(*req, req->Url.path == "/api/" ? rewrite(req->Param, false) : req->Param));
    return 1;
  }
  if (const auto* res = std::get_if<ResponseMess>(&record)) {
    http::DecodedBody shown = DecodedBody(*res);
    std::string facts = side ? FactsText(res->facts, shown.text, kCaptureBodyLimit) : std::string();
    AppendBodyNotes(*res, shown);
    if (res->Url.path == "/api/") shown.text = rewrite(std::move(shown.text), true);
    out.push_back(ResponseHp(*res, shown.text));
    if (side) out.push_back(std::move(facts));
    return 1;
  }
  if (!side) return 0;
  if (const auto* facts = std::get_if<ExchangeFacts>(&record)) {
    out.push_back(FactsText(*facts, "", 0));
  } else {
    out.push_back(TunnelText(std::get<TunnelRecord>(record)));
  }
  return 0;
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
    queued_hp_ += isHp(record) ? 1 : 0;
    queue_.push_back(std::move(record));
    queued_bytes_ += bytes;
    while (queue_.size() > kMaxQueued || (queued_bytes_ > kMaxQueuedBytes && queue_.size() > 1)) {
      queued_bytes_ -= recordBytes(queue_.front());
      queued_hp_ -= isHp(queue_.front()) ? 1 : 0;
      queue_.pop_front();
    }
    if (!waiting_) return;  // the delivery thread will look again by itself
  }
  wake_.notify_one();
}

void CaptureHub::AddConnection(std::shared_ptr<net::WebSocketConnection> conn, bool side) {
  {
    std::lock_guard lock(conns_mu_);
    conns_.push_back(Listed{std::move(conn), side});
  }
  {
    std::lock_guard lock(mu_);
    page_seen_ = true;
  }
  wake_.notify_all();
}

void CaptureHub::RemoveConnection(const std::shared_ptr<net::WebSocketConnection>& conn) {
  std::lock_guard lock(conns_mu_);
  std::erase_if(conns_, [&](const Listed& l) { return l.conn == conn; });
}

size_t CaptureHub::QueuedCount() const {
  std::lock_guard lock(mu_);
  return queued_hp_;
}

size_t CaptureHub::ConnectionCount() const {
  std::lock_guard lock(conns_mu_);
  return conns_.size();
}

void CaptureHub::run() {
  std::vector<Record> records;
  auto last_delivery = std::chrono::steady_clock::now() - kDeliveryGap;
  for (;;) {
    records.clear();
    {
      std::unique_lock lock(mu_);
      waiting_ = true;
      wake_.wait(lock, [this] { return stop_ || (page_seen_ && !queue_.empty()); });
      waiting_ = false;
      if (stop_) return;
      // Records that come meanwhile join this delivery without waking this
      // thread (waiting_ is off); stop_ still does.
      const auto next = last_delivery + kDeliveryGap;
      if (std::chrono::steady_clock::now() < next) {
        wake_.wait_until(lock, next, [this] { return stop_; });
        if (stop_) return;
      }
      last_delivery = std::chrono::steady_clock::now();
      // Everything that waits goes out together, in capture order.
      for (auto& r : queue_) records.push_back(std::move(r));
      queue_.clear();
      queued_bytes_ = 0;
      queued_hp_ = 0;
    }
    try {
      deliver(records);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "capture delivery: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "capture delivery: unknown exception\n");
    }
  }
}

void CaptureHub::deliver(const std::vector<Record>& records) {
  std::vector<Listed> targets;
  {
    std::lock_guard lock(conns_mu_);
    targets = conns_;
  }
  if (targets.empty()) return;
  // Side messages are built only when some connection wants them.
  const bool side = std::any_of(targets.begin(), targets.end(), [](const Listed& l) { return l.side; });
  // Every message in order, and which of them are Hp texts.
  std::vector<std::string> texts;
  std::vector<bool> hp;
  for (const auto& record : records) {
    const size_t before = texts.size();
    const size_t hp_count = AppendMessages(record, side, texts);
    for (size_t i = before; i < texts.size(); ++i) hp.push_back(i - before < hp_count);
  }
  std::vector<std::shared_ptr<net::WebSocketConnection>> failed;
  for (size_t t = 0; t < targets.size(); ++t) {
    const auto& target = targets[t];
    const bool last = t + 1 == targets.size();  // the texts are not needed after it
    for (size_t i = 0; i < texts.size(); ++i) {
      if (!hp[i] && !target.side) continue;
      if (!target.conn->Send(last ? std::move(texts[i]) : texts[i])) {
        failed.push_back(target.conn);
        break;
      }
    }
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
    net::FormValues query;
    query.ParseQuery(conn->UpgradeRequest().raw_query);
    hub_.AddConnection(conn, query.Get("side") == "1");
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
