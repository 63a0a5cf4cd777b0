// Content decoding of captured bodies with an output bound: a small body
// that expands without end (a gzip bomb) stops at the bound instead of
// taking the process's memory. Pure function; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace wm::http {

struct DecodedBody {
  std::string text;  // at most the bound's worth of bytes
  bool cut = false;  // the stream would have produced more than the bound
};

// Decodes `body` by the content coding `name`, compared exactly:
//   "gzip"    a gzip stream (further members that follow are decoded too),
//   "deflate" a zlib stream,
//   "flate"   a raw DEFLATE stream.
// Any other name, and a gzip or zlib stream whose header is not valid,
// returns the body unchanged (never cut). Corrupt or truncated data yields
// the bytes decoded before the fault. Output stops at `limit` bytes.
DecodedBody InflateBounded(std::string_view name, std::string_view body, size_t limit);

}  // namespace wm::http
