// Upload endpoints: "/tool/upload" stores a posted file in "./upload/" (and
// shows a small upload page on GET), "/tool/supload" stores it in the shared
// folder "./s/". The file part is streamed to disk while the request is
// read, so the size of an upload does not matter to memory. Blocking (disk).
#pragma once

#include "net/http_types.h"

namespace wm::files {

void upload(const net::Request& req, net::Response& res);
void supload(const net::Request& req, net::Response& res);

// The stored file name for a client file name: its last "/"-separated
// element, trailing "/" ignored ("" gives ".").
std::string StoredFileName(const std::string& client_name);

}  // namespace wm::files
