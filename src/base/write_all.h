// Positional writes that finish the job: short writes are continued and
// interrupted calls retried, so a caller sees either every byte written or an
// error.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace wm::base {

// Writes all of `data` to descriptor fd starting at file offset `offset`; the
// descriptor's own position is left alone. Returns a kIo error
// "write error: <reason>" when the system refuses; bytes before the failing
// call may have been written.
Status WriteAllAt(int fd, std::span<const uint8_t> data, uint64_t offset);

}  // namespace wm::base
