// Inflate: zlib decoding of response bodies with a bound on the output.
// Every decoder of bodies that come from the network decodes through Inflate
// (or at least obeys kMaxDecodedBody), so that a small compressed answer
// cannot expand into more memory than the process can spare. The input is
// consumed in pieces and the output grows only as far as the limit; nothing
// larger than the limit (plus one 64 KiB step) is ever held.
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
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
