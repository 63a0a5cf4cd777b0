// Side records of the capture proxy that the Hp messages do not carry: the
// measured facts of one forwarded exchange (sizes, content type, timings,
// why it failed) and one CONNECT tunnel (where to, bytes each way, how long,
// how it ended). Each becomes a message of its own on /tool/ajaxproxy,
// {"Facts":{...}} or {"Tunnel":{...}}, without a "State" key, so a page that
// only handles Hp messages ignores them. Plain values; the functions are
// pure and safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace wm::capture {

struct ExchangeFacts {
  int64_t Uid = 0;
  int64_t start_ms = 0;         // wall clock (ms since 1970) when the request head arrived
  double ttfb_ms = -1;          // request head arrived to answer head read; -1 when none came
  double total_ms = 0;          // request head arrived to the exchange's end
  uint64_t request_bytes = 0;   // request body bytes forwarded
  uint64_t response_bytes = 0;  // response body bytes relayed (as sent, still content-coded)
  std::string content_type;     // the answer's Content-Type; "" when none
  std::string error;            // why no answer was relayed; "" when one was
};

struct TunnelRecord {
  int64_t Id = 0;  // tunnel number, counted apart from the exchange numbers
  std::string host;
  std::string port;
  int64_t start_ms = 0;
  bool open = true;        // true in the message sent when the tunnel starts
  double duration_ms = 0;  // when closed
  uint64_t up_bytes = 0;   // client to server
  uint64_t down_bytes = 0; // server to client
  std::string end;         // how it ended: "client", "server", or an error text
};

// Milliseconds since 1970 by the wall clock.
int64_t WallClockMs();

// True when a body of content type `type` whose (decoded) bytes begin with
// `head` is better shown as bytes than as text: image, audio, video, font
// and archive-like types, a NUL byte, or bytes that are not UTF-8.
bool LooksBinary(std::string_view type, std::string_view head);

// {"Facts":{"Uuid":..,"Start":..,"Ttfb":..,"Total":..,"ReqBytes":..,
// "ResBytes":..,"Type":..,"Error":..,"Binary":..,"Base64":..}}. `body` is the
// decoded response body: when it looks binary, Binary is true and Base64
// holds it (at most `base64_limit` bytes of it); otherwise Base64 is "".
std::string FactsText(const ExchangeFacts& facts, std::string_view body, size_t base64_limit);

// {"Tunnel":{"Id":..,"Host":..,"Port":..,"Start":..,"Open":..,"Ms":..,
// "Up":..,"Down":..,"End":..}}
std::string TunnelText(const TunnelRecord& tunnel);

}  // namespace wm::capture
