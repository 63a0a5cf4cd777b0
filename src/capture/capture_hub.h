// CaptureHub: the process-wide capture queue and the capture pages listening
// to it. Proxy sessions Push records; one delivery thread takes them in
// capture order, turns each into its Hp message (decoding response bodies by
// their content coding, up to a bound, and passing texts of the exact path "/api/" through
// the rewrite hook) and sends it to every listed page connection, so each
// page sees every record in order, a request before its response.
//
// Beside the Hp messages the hub sends the side records of
// exchange_facts.h: the facts of each exchange (after its response message,
// or alone when it failed) and the start and end of each CONNECT tunnel,
// but only to connections listed as wanting them (a page that asked with
// "side=1" in the query of /tool/ajaxproxy); the others receive exactly the
// Hp messages. Records that wait together are turned into messages and
// handed to each connection together; deliveries start at most every 25 ms,
// and a record after a quiet spell goes out at once.
//
// Until the first page has connected, records wait for it; once one has,
// records captured while no page is listed are dropped. Either way at most
// the newest kMaxQueued records (and kMaxQueuedBytes of them) wait; older
// ones are discarded. Every member may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "capture/exchange_facts.h"
#include "capture/records.h"
#include "net/websocket.h"

namespace wm::capture {

// ExchangeFacts alone: an exchange that ended without a response record.
using Record = std::variant<RequestMess, ResponseMess, ExchangeFacts, TunnelRecord>;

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
  // Lists a page connection (at the end) / unlists it. `side` connections
  // receive the side records too.
  void AddConnection(std::shared_ptr<net::WebSocketConnection> conn, bool side = false);
  void RemoveConnection(const std::shared_ptr<net::WebSocketConnection>& conn);

  // Next tunnel number: 1 for the first tunnel. Any thread.
  int64_t NextTunnelId() { return tunnel_ids_.fetch_add(1) + 1; }

  // Request and response records waiting (side records are not counted),
  // and listed connections; for tests.
  size_t QueuedCount() const;
  size_t ConnectionCount() const;

 private:
  void run();
  void deliver(const std::vector<Record>& records);

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Record> queue_;
  size_t queued_bytes_ = 0;
  size_t queued_hp_ = 0;  // request and response records in queue_
  bool page_seen_ = false;
  bool waiting_ = false;  // the delivery thread waits for wake_
  bool stop_ = false;

  mutable std::mutex conns_mu_;
  struct Listed {
    std::shared_ptr<net::WebSocketConnection> conn;
    bool side = false;
  };
  std::vector<Listed> conns_;

  std::atomic<int64_t> tunnel_ids_{0};

  std::thread thread_;
};

// The messages of a record as the page receives them, appended to `out`:
// the Hp text of a request or response (response bodies as ShownBody gives
// them: decoded, bounded, with a note of what was left out; for the exact
// path "/api/" the text passed through the rewrite hook at
// "http://localhost:2020/parsemp"), then for a response its facts; the
// text of a side record alone. Without `side` only the Hp texts are made.
// Returns how many of them are Hp texts (they come first).
size_t AppendMessages(const Record& record, bool side, std::vector<std::string>& out);

// The first message on every /tool/ajaxproxy connection: {"Process":"<id>"},
// an id drawn once per process. A page that sees the id change after a
// reconnect knows that exchange numbers started again. It has no State, so a
// page that only handles Hp messages ignores it.
const std::string& ProcessGreeting();

// Handshake rule of /tool/ajaxproxy: an Origin header that is present, not
// "null", and parses as a URL with a host.
bool AjaxproxyOrigin(const net::Request& req);

// The endpoint of /tool/ajaxproxy: lists each connection in `hub` while it is
// open (wanting side records when its query holds "side=1"); messages from
// the page are ignored. REQUIRES: `hub` outlives the
// endpoint.
std::shared_ptr<net::WebSocketEndpoint> NewAjaxproxyEndpoint(CaptureHub& hub);

}  // namespace wm::capture
