#include "base/write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace wm::base {

Status WriteAllAt(int fd, std::span<const uint8_t> data, uint64_t offset) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(ErrorCode::kIo, std::string("write error: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return Status::Ok();
}

}  // namespace wm::base
