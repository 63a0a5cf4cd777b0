// Response body decoding for the workbench (and the capture proxy): content
// decoding by coding name, and GBK to UTF-8 conversion. Pure functions; any
// thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "net/inflate.h"

namespace wm::http {

// Decodes `body` by the content coding `name`, compared exactly:
//   "gzip"    a gzip stream,
//   "deflate" a zlib stream (two-byte header, Adler-32 trailer),
//   "flate"   a raw DEFLATE stream.
// Any other name returns the body unchanged. For "gzip" and "deflate" a
// stream whose header is not valid is returned unchanged. Corrupt or
// truncated data yields the bytes decoded before the fault (possibly none).
// Never fails; output beyond net::kMaxDecodedBody is left out.
std::string Parsecode(std::string_view name, std::string_view body);

// Parsecode with a bound: the same result, or an error (net::DecodedTooLarge)
// when the decoded body would pass `limit` bytes.
base::Result<std::string> ParsecodeLimited(std::string_view name, std::string_view body,
                                           size_t limit = net::kMaxDecodedBody);

// Converts GBK bytes to UTF-8; each byte sequence that is not GBK becomes
// U+FFFD. Error only when no GBK converter is available.
base::Result<std::string> GbkToUtf8(std::string_view gbk);

}  // namespace wm::http
