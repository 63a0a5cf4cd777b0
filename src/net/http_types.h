// Request and Response: what a handler sees and fills in. A Request is built
// by the server session from the wire and is read-only for handlers; a
// Response is owned by one handler call and then written by the session.
// Neither is shared between threads while a handler runs.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

namespace wm::net {

using Headers = boost::beast::http::fields;

struct Request {
  std::string method;       // "GET", "POST", ... as sent
  std::string target;       // raw request target ("/tool/x?a=1")
  std::string path;         // percent-decoded path, as the multiplexer matches it
  std::string raw_query;    // text after "?", not decoded
  unsigned version = 11;    // 10 or 11
  Headers headers;
  std::string remote_addr;  // "1.2.3.4:5678" or "[::1]:5678"
  bool loopback_peer = false;

  // Body: small bodies are held in memory; large or chunked ones are spooled to
  // a temporary file that lives as long as the Request.
  std::string body;
  std::shared_ptr<const std::string> body_file;  // path, deleted when the last owner goes

  // Returns the first value of header `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  // Reads the whole body (memory or spooled file). Returns false on I/O error.
  bool ReadBody(std::string& out) const;
  uint64_t BodySize() const;
};

// A file descriptor opened by a handler, closed when the last owner lets
// go. Readers use pread, so one descriptor may be shared.
class OpenFile {
 public:
  explicit OpenFile(base::UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

// Body of a Response: a text, a view into immutable shared bytes, or a range
// of an open file that is streamed when written. The file was opened (and
// found to be a regular file) by the handler, so writing it never waits on
// an open.
struct ResponseBody {
  enum class Kind { kText, kShared, kFile };
  Kind kind = Kind::kText;
  std::shared_ptr<const std::string> shared;  // kShared
  std::shared_ptr<const OpenFile> file;       // kFile
  uint64_t offset = 0;                        // kShared, kFile
  uint64_t length = 0;                        // kShared, kFile
};

struct Response {
  unsigned status = 200;
  // Header lines made ahead, in wire form ("Name: value\r\n" each), that go
  // out before `headers`: for answers whose fields never change (the files of
  // an archive), so that each answer costs no formatting. Never looked up by
  // name; a field given here must not also be set in `headers`, and a Response
  // with fixed fields names its own Content-Type.
  std::shared_ptr<const std::string> fixed_fields;
  Headers headers;
  std::string text;          // body when body.kind == kText
  ResponseBody body;
  bool close_connection = false;

  // Sets a header; CR, LF and NUL in `value` are replaced by spaces, so no
  // value can end the header line.
  void SetHeader(std::string_view name, std::string_view value);
  // Replaces the body with bytes [offset, offset+length) of `bytes`.
  void SetShared(std::shared_ptr<const std::string> bytes, uint64_t offset, uint64_t length);
  // Replaces the body with bytes [offset, offset+length) of the open `file`.
  void SetFile(std::shared_ptr<const OpenFile> file, uint64_t offset, uint64_t length);
  uint64_t BodyLength() const;
};

// Plain-text error reply in the form browsers and scripts expect:
// status, "text/plain; charset=utf-8", and the text followed by a newline.
void PlainError(Response& res, unsigned status, std::string_view text);

using HandlerFn = std::function<void(const Request&, Response&)>;

// A first step of a handler that runs on the I/O thread: answers what it can
// without blocking and returns true, or returns false, having left the
// Response untouched, so that the route's handler runs where it says.
using QuickFn = std::function<bool(const Request&, Response&)>;

}  // namespace wm::net
