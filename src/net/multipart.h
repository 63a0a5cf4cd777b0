// Multipart form parsing that streams: the request body (in memory or spooled
// to disk) is read in chunks, text fields are kept in memory, and file parts
// are written to temporary files as they arrive, so a large upload never sits
// in memory. A MultipartForm owns its temporary files and deletes them when it
// is destroyed. Built per request; not shared.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "net/http_types.h"

namespace wm::net {

struct MultipartPart {
  std::string name;          // form field name
  std::string filename;      // client file name; empty for text fields
  bool is_file = false;      // a filename parameter was present
  std::string content_type;  // the part's Content-Type header
  std::string value;         // text fields: the value
  std::shared_ptr<const std::string> file_path;  // file parts: temporary file holding the data
  uint64_t size = 0;
};

class MultipartForm {
 public:
  std::vector<MultipartPart> parts;

  // First file part of field `name`, or null.
  const MultipartPart* File(const std::string& name) const;
  // First text value of field `name`, or "".
  std::string Value(const std::string& name) const;
};

// Returns the boundary of a multipart/form-data Content-Type, or an error
// ("request Content-Type isn't multipart/form-data", "no multipart boundary param in Content-Type").
base::Result<std::string> MultipartBoundary(const Request& req);

// Parses the request body. Memory is bounded whatever the body: text values
// and part headers larger than `max_text_bytes` in total make the parse fail
// ("multipart: message too large"), as do more than 1 MiB before the first
// boundary, a part header block or boundary line over 64 KiB, more than
// 10,000 parts, and a body that ends before its closing boundary. Bad input
// always comes back as an error.
base::Result<MultipartForm> ParseMultipart(const Request& req, uint64_t max_text_bytes = 10 << 20);

}  // namespace wm::net
