// ResponseReader: reads one HTTP/1.1 response from the bytes of a connection,
// as the load tester's own plain-HTTP client receives them. It finds the
// status code and the Location header, skips interim 1xx heads, and delivers
// the body (de-chunked, and decoded when the client asked for compressed
// content and the server sent gzip or deflate) counted and, when wanted, kept.
// A decoded body is cut at a limit (kMaxDecodedBody unless set otherwise):
// the response then ends there, complete but marked as cut, and the rest of
// its bytes are not read.
//
// Single-threaded; one reader per worker, Reset for every hop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/inflate.h"

namespace wm::loadtest {

// Decoded bytes of one response body at most.
inline constexpr int64_t kMaxDecodedBody = static_cast<int64_t>(net::kMaxDecodedBody);

// Where a reader delivers the body it keeps.
class BodySink {
 public:
  virtual void Append(const char* data, size_t len) = 0;

 protected:
  ~BodySink() = default;
};

class ResponseReader {
 public:
  enum class State { kHead, kBody, kDone, kError };
  // Why a response ended in kError.
  enum class Fault {
    kNone,
    kClosedEarly,  // the peer closed before sending a byte of the answer
    kMalformed,    // a head, a chunk line or a compressed body that does not parse
    kCutShort,     // the peer closed inside a body whose length was announced
  };

  ResponseReader() = default;
  ResponseReader(const ResponseReader&) = delete;
  ResponseReader& operator=(const ResponseReader&) = delete;

  // Starts a new response. `head_request`: the request was HEAD, so no body
  // follows whatever the head says. `decode`: gzip and deflate bodies are
  // decoded. `keep`: where the (decoded) body goes, or null to only count it.
  // The decoded-size limit stays as set.
  void Reset(bool head_request, bool decode, BodySink* keep);
  // Decoded bytes of a body at most (bodies sent without a coding are not
  // limited). REQUIRES: limit >= 0.
  void set_decoded_limit(int64_t limit) { decoded_limit_ = limit; }

  // Consumes bytes received; returns the state after them. Bytes after the
  // end of the response are ignored.
  State Feed(const char* data, size_t len);
  // The peer closed the connection: a body delimited by the close is
  // complete, anything else unfinished is an error.
  State End();

  State state() const { return state_; }
  long status() const { return status_; }
  const std::string& location() const { return location_; }
  // Body bytes delivered so far (after decoding).
  int64_t body_bytes() const { return body_bytes_; }
  // True when the decoded body reached the limit and was cut there.
  bool cut() const { return cut_; }
  // Why the state is kError (kNone otherwise).
  Fault fault() const { return fault_; }
  // True once any byte of the answer has arrived.
  bool received_any() const { return received_any_; }
  // True when the answer is complete (kDone) and its connection may carry
  // another request: HTTP/1.1 without "Connection: close", or HTTP/1.0 with
  // "Connection: keep-alive", and a body not delimited by the close.
  bool reusable() const { return reusable_ && state_ == State::kDone; }

 private:
  enum class Framing { kLength, kChunked, kUntilClose, kNone };
  enum class Chunk { kSize, kData, kDataEnd, kTrailer };

  State parseHead(std::string_view head);
  size_t feedBody(const char* data, size_t len);
  size_t feedChunked(const char* data, size_t len);
  void deliver(const char* data, size_t len);
  void finishBody();
  State fail(Fault fault);

  State state_ = State::kHead;
  bool head_request_ = false;
  bool decode_ = false;
  BodySink* keep_ = nullptr;
  int64_t decoded_limit_ = kMaxDecodedBody;
  bool cut_ = false;
  Fault fault_ = Fault::kNone;
  bool received_any_ = false;
  bool reusable_ = false;
  std::string head_;  // bytes of the head received so far
  long status_ = 0;
  std::string location_;
  Framing framing_ = Framing::kNone;
  int64_t remaining_ = 0;  // kLength: body bytes left; kChunked: bytes left in the chunk
  Chunk chunk_ = Chunk::kSize;
  std::string line_;  // chunk size and trailer lines
  int64_t body_bytes_ = 0;
  std::optional<net::InflateStream> inflate_;  // while a coded body is decoded
};

}  // namespace wm::loadtest
