// Decoder: reads the first value of a gob stream into a generic Value, taking
// the type descriptions that precede it from the stream itself. Any wire type
// is accepted except interface values; malformed, truncated or inconsistent
// input gives an error, never a crash (counts are checked against the bytes
// left, nesting is limited).
//
// Records of one type start with the same type descriptions: each thread
// keeps the last descriptions it parsed, keyed by their bytes, and a stream
// that starts with the same bytes skips parsing them again.
//
// Thread rules: a free function; safe from any thread (the cache is per thread).
#pragma once

#include <string_view>

#include "base/result.h"
#include "store/gob/types.h"

namespace wm::store::gob {

base::Result<Value> Decode(std::string_view stream);

}  // namespace wm::store::gob
