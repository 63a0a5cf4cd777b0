// Encoder: writes one value as a complete, self-describing gob stream: first a
// description message for every non-built-in type the value's type uses (in the
// order and with the type ids a fresh Go encoder assigns), then the value
// message. Struct fields whose value is zero are left out, as Go does.
//
// Thread rules: stateless free function; safe from any thread.
#pragma once

#include <string>

#include "base/result.h"
#include "store/gob/types.h"

namespace wm::store::gob {

// Returns the stream bytes, or an error when `value` does not fit `type`.
base::Result<std::string> Encode(const TypeRef& type, const Value& value);

}  // namespace wm::store::gob
