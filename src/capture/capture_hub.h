// CaptureHub: the process-wide capture queue and the capture pages listening
// to it. Proxy sessions Push records; one delivery thread takes them in
// capture order, turns each into its Hp message (decoding response bodies by
// their content coding, up to a bound, and passing texts of the exact path "/api/" through
// the rewrite hook) and sends it to every listed page connection, so each
// page sees every record in order, a request before its response.
//
// Until the first page has connected, records wait for it; once one has,
// records captured while no page is listed are dropped. Either way at most
// the newest kMaxQueued records (and kMaxQueuedBytes of them) wait; older
// ones are discarded. Every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "capture/records.h"
#include "net/websocket.h"

namespace wm::capture {

using Record = std::variant<RequestMess, ResponseMess>;

class CaptureHub {
 public:
  static constexpr size_t kMaxQueued = 10000;
  static constexpr size_t kMaxQueuedBytes = 256u << 20;

  CaptureHub();
  ~CaptureHub();  // stops the delivery thread
  CaptureHub(const CaptureHub&) = delete;
  CaptureHub& operator=(const CaptureHub&) = delete;

  // Queues a record at the newest end.
  void Push(Record record);
  // Lists a page connection (at the end) / unlists it.
  void AddConnection(std::shared_ptr<net::WebSocketConnection> conn);
  void RemoveConnection(const std::shared_ptr<net::WebSocketConnection>& conn);

  // Records waiting, and listed connections; for tests.
  size_t QueuedCount() const;
  size_t ConnectionCount() const;

 private:
  void run();
  void deliver(const Record& record);

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Record> queue_;
  size_t queued_bytes_ = 0;
  bool page_seen_ = false;
  bool stop_ = false;

  mutable std::mutex conns_mu_;
  std::vector<std::shared_ptr<net::WebSocketConnection>> conns_;

  std::thread thread_;
};

// The Hp text of a record as the page receives it: response bodies as
// ShownBody gives them (decoded, bounded, with a note of what was left
// out), and for the exact path "/api/" the text passed through the rewrite
// hook at "http://localhost:2020/parsemp".
std::string HpText(const Record& record);

// The first message on every /tool/ajaxproxy connection: {"Process":"<id>"},
// an id drawn once per process. A page that sees the id change after a
// reconnect knows that exchange numbers started again. It has no State, so a
// page that only handles Hp messages ignores it.
const std::string& ProcessGreeting();

// Handshake rule of /tool/ajaxproxy: an Origin header that is present, not
// "null", and parses as a URL with a host.
bool AjaxproxyOrigin(const net::Request& req);

// The endpoint of /tool/ajaxproxy: lists each connection in `hub` while it is
// open; messages from the page are ignored. REQUIRES: `hub` outlives the
// endpoint.
std::shared_ptr<net::WebSocketEndpoint> NewAjaxproxyEndpoint(CaptureHub& hub);

}  // namespace wm::capture
