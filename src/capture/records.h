// Capture records: what the proxy keeps of one forwarded exchange (a
// RequestMess when the request arrives, a ResponseMess when its response has
// been read whole), and the Hp message each becomes on the capture page.
// Plain values; the functions are pure and safe from any thread.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/exchange_facts.h"
#include "http/bounded_inflate.h"

namespace wm::capture {

// The request URL as the client sent it.
struct CaptureUrl {
  std::string scheme;     // "http"; empty for an origin-form request
  std::string host;       // host with port when one was given
  std::string path;       // raw (still percent-encoded) path
  std::string raw_query;  // text after "?", without it
};

struct RequestMess {
  int64_t Uid = 0;
  std::string Header;  // request line and header lines, each ending in CR LF
  CaptureUrl Url;
  std::string Param;   // the request body (up to the capture limit)
  std::string Method;
  std::string Ip;      // "addr:port" of the server the request went to; "" when none
};

struct ResponseMess {
  int64_t Uid = 0;
  int Code = 999;
  CaptureUrl Url;
  std::string Header;     // status line and header lines, each ending in CR LF
  std::string Body;       // de-chunked body, still content-coded (up to the capture limit)
  std::string Cencoding;  // content coding named in the head; "" when none
  uint64_t body_left_out = 0;  // body bytes forwarded but not kept in Body
  ExchangeFacts facts;         // sizes and timings, sent beside the Hp message
};

// Bodies are kept up to this many bytes; the rest is forwarded, not kept.
inline constexpr size_t kCaptureBodyLimit = 1 << 20;
// A kept body is shown decoded up to this many bytes.
inline constexpr size_t kShownBodyLimit = 4 << 20;

// Next exchange number: 1 for the first exchange of the process. Atomic.
int64_t NextUid();

// Splits a request target into a CaptureUrl. An absolute-form target
// ("http://h:1/p?q") fills all four parts; an origin-form one ("/p?q") only
// path and query. Returns false when an absolute-form target does not parse.
bool ParseTarget(std::string_view target, CaptureUrl& url);

// "Content-Type" for "content-type": the first letter and each letter after
// a "-" upper case, the others lower case (names with other characters than
// letters, digits and "-" are kept as they are).
std::string CanonicalHeaderName(std::string_view name);

// Head text: `first_line` and one "Name: value" line per field, each
// followed by CR LF, names in canonical form. `host` (when not empty) is
// written as the first header line and Host fields are skipped.
std::string HeadText(std::string_view first_line, const boost::beast::http::fields& fields,
                     std::string_view host = {});

// Status code of a response head: the first run of three digits in its first
// line, or 999 when there is none.
int StatusFromHead(std::string_view head);

// Content coding named in a response head: on each line, the text after
// "Content-Encoding:" (three to ten characters up to the line end), trimmed;
// a later line replaces an earlier one. "" when no line names one.
std::string CodingFromHead(std::string_view head);

// Fills Method, Url and Header of `rec` from a request head as the proxy
// received it: Header is the request line with the origin-form target and
// HTTP/1.1, the Host line (the Host field, or the target's host when there is
// none), then the other fields. Returns false when an absolute-form target
// does not parse (Url then holds what did).
bool FillRequestHead(RequestMess& rec, const boost::beast::http::request_header<>& head);

// The target sent upstream: the path ("/" when empty) and "?query" if any.
std::string OriginTarget(const CaptureUrl& url);

// Fills Header, Code and Cencoding of `out` from a response head as received
// from the server.
void FillResponseHead(ResponseMess& out, const boost::beast::http::response_header<>& head);

// The body text a response record shows: Body decoded by Cencoding, at most
// kShownBodyLimit bytes of it, followed by a note when decoding stopped at
// that bound or when the body was longer than what was kept.
std::string ShownBody(const ResponseMess& res);
// The two steps of ShownBody: the decoded body, and the notes appended to it.
http::DecodedBody DecodedBody(const ResponseMess& res);
void AppendBodyNotes(const ResponseMess& res, http::DecodedBody& shown);

// The JSON text of the Hp message for a request (State 1) or a response
// (State 2), the twelve keys in their fixed order; `text` is the parameter
// text or the decoded body to show. Invalid UTF-8 becomes U+FFFD.
std::string RequestHp(const RequestMess& req, std::string_view text);
std::string ResponseHp(const ResponseMess& res, std::string_view text);

// Path of a capture URL, percent-decoded (kept raw when it does not decode).
std::string DecodedPath(const CaptureUrl& url);

}  // namespace wm::capture
