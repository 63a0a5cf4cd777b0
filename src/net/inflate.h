// Inflate: zlib decoding of response bodies with a bound on the output.
// Every decoder of bodies that come from the network decodes through Inflate
// (or at least obeys kMaxDecodedBody), so that a small compressed answer
// cannot expand into more memory than the process can spare. The input is
// consumed in pieces and the output grows only as far as the limit; nothing
// larger than the limit (plus one 64 KiB step) is ever held. InflateStream
// decodes a body that arrives in pieces; Inflate decodes a whole one.
//
// The functions are pure; any thread.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace wm::net {

// The most bytes a body decoder produces: 256 MiB.
inline constexpr size_t kMaxDecodedBody = size_t{256} << 20;

// The text used when a decoded body would pass `limit` bytes.
std::string DecodedTooLarge(size_t limit);

enum class Framing {
  kGzip,  // gzip members (RFC 1952)
  kZlib,  // zlib stream (RFC 1950)
  kRaw,   // raw DEFLATE (RFC 1951)
};

struct Inflated {
  enum class End {
    kComplete,   // the stream (every gzip member, when asked) ended properly
    kTruncated,  // the input ended before the stream did
    kCorrupt,    // the decoder met invalid data; `error` holds zlib's text
    kOverLimit,  // decoding stopped because the output would pass the limit
  };
  std::string data;  // what was decoded before the end; at most `limit` bytes
  End end = End::kComplete;
  std::string error;  // zlib's message for kCorrupt
};

// InflateStream: one compressed stream decoded as its bytes arrive, with the
// same bound and member rules as Inflate below (which is built on it). Output
// goes to the caller's sink in pieces of at most kInflateStep bytes; in total
// never more than `limit` bytes. Not copyable or movable (zlib keeps the
// stream's address). Single-threaded.
inline constexpr size_t kInflateStep = 64 << 10;

class InflateStream {
 public:
  enum class State {
    kRunning,    // wants more input
    kComplete,   // the stream ended properly; further input is ignored
    kCorrupt,    // invalid data (error() says what); further input is ignored
    kOverLimit,  // the output reached `limit` and more would follow; stopped
  };
  using Sink = std::function<void(std::string_view piece)>;

  // With `all_members`, a gzip member that is followed by another gzip header
  // goes on into that member; otherwise bytes after the first member are
  // ignored.
  InflateStream(Framing framing, size_t limit = kMaxDecodedBody, bool all_members = false);
  ~InflateStream();
  InflateStream(const InflateStream&) = delete;
  InflateStream& operator=(const InflateStream&) = delete;

  // Decodes the next bytes of the input, handing the output to `sink`.
  // Returns the state after them.
  State Feed(std::string_view in, const Sink& sink);
  // The input has ended: returns how the stream ended (kTruncated when it
  // still wanted input).
  Inflated::End Finish() const;

  State state() const { return state_; }
  const std::string& error() const { return error_; }
  // Bytes handed to the sink so far.
  size_t produced() const { return produced_; }

 private:
  std::string_view decodeMember(std::string_view in, const Sink& sink);

  size_t limit_;
  bool all_members_;
  bool started_ = false;  // zlib's state is set up and must be released
  State state_ = State::kRunning;
  std::string error_;
  size_t produced_ = 0;
  bool between_members_ = false;  // a gzip member ended; the next header is being gathered
  std::string next_header_;       // its bytes so far
  z_stream z_{};
};

// Decodes `in` by `framing`. With `all_members`, a gzip stream that is
// followed by another gzip header goes on into that member. Output beyond
// `limit` bytes is not produced: the result then ends kOverLimit with the
// first `limit` bytes.
Inflated Inflate(Framing framing, std::string_view in, size_t limit = kMaxDecodedBody, bool all_members = false);

// Appends `piece` to `out`, growing its storage by doubling but never past
// `limit` + 1 bytes of capacity, so that a body that stops at its limit does
// not leave (or briefly hold) twice that much.
void AppendWithin(std::string& out, std::string_view piece, size_t limit);

// True when `body` starts with a header that zlib accepts for `framing`
// (for kRaw always true: raw DEFLATE has no header).
bool PlausibleHeader(Framing framing, std::string_view body);

}  // namespace wm::net
