#include "net/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "base/ascii.h"
#include "base/temp_files.h"
#include "base/unique_fd.h"

namespace wm::net {
namespace {

constexpr size_t kChunk = 256 * 1024;
constexpr size_t kMaxPartHeader = 64 * 1024;  // one part's header block, and a boundary line
constexpr uint64_t kMaxPreamble = 1 << 20;     // bytes before the first boundary
constexpr size_t kMaxParts = 10000;

// Reads `key=value` parameters after the media type of a header value.
// Returns the value of the first parameter named `key`, or nothing.
std::optional<std::string> headerParam(std::string_view value, std::string_view key) {
  size_t i = value.find(';');
  while (i != std::string_view::npos) {
    ++i;
    size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string k = base::ToLowerAscii(base::Trim(value.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string v;
    size_t next;
    if (j < value.size() && value[j] == '"') {
      ++j;
      // A backslash escapes only a special character; before anything else it
      // is a literal (browsers send Windows paths unescaped).
      static constexpr std::string_view kSpecials = "()<>@,;:\\\"/[]?=";
      while (j < value.size() && value[j] != '"') {
        if (value[j] == '\\' && j + 1 < value.size() && kSpecials.find(value[j + 1]) != std::string_view::npos) ++j;
        v += value[j++];
      }
      next = value.find(';', j);
    } else {
      next = value.find(';', j);
      v = base::Trim(value.substr(j, next == std::string_view::npos ? std::string_view::npos : next - j));
    }
    if (k == key) return v;
    i = next;
  }
  return std::nullopt;
}

// Pulls the body in chunks from memory or from the spooled file.
class BodySource {
 public:
  explicit BodySource(const Request& req) : req_(req) {
    if (req.body_file) fd_.reset(::open(req.body_file->c_str(), O_RDONLY | O_CLOEXEC));
  }
  bool failed() const { return req_.body_file && !fd_; }
  // Appends up to kChunk bytes to `buf`; returns false at the end.
  bool Read(std::string& buf) {
    if (!req_.body_file) {
      if (pos_ >= req_.body.size()) return false;
      const size_t n = std::min(kChunk, req_.body.size() - pos_);
      buf.append(req_.body, pos_, n);
      pos_ += n;
      return true;
    }
    char tmp[kChunk];
    const ssize_t n = ::read(fd_.get(), tmp, sizeof tmp);
    if (n <= 0) return false;
    buf.append(tmp, size_t(n));
    return true;
  }

 private:
  const Request& req_;
  base::UniqueFd fd_;
  size_t pos_ = 0;
};

std::shared_ptr<const std::string> newTempFile(base::UniqueFd& fd) {
  auto file = base::NewTempFile("part");
  if (!file) return nullptr;
  fd = std::move(file->fd);
  return file->path;
}

bool writeAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, data, n);
    if (w <= 0) return false;
    data += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

const MultipartPart* MultipartForm::File(const std::string& name) const {
  for (const auto& p : parts)
    if (p.is_file && p.name == name) return &p;
  return nullptr;
}

std::string MultipartForm::Value(const std::string& name) const {
  for (const auto& p : parts)
    if (!p.is_file && p.name == name) return p.value;
  return {};
}

base::Result<std::string> MultipartBoundary(const Request& req) {
  const std::string ct = req.Header("Content-Type");
  std::string media = base::ToLowerAscii(base::Trim(std::string_view(ct).substr(0, ct.find(';'))));
  if (media != "multipart/form-data" && media != "multipart/mixed") {
    return base::Err("request Content-Type isn't multipart/form-data");
  }
  std::string boundary = headerParam(ct, "boundary").value_or("");
  if (boundary.empty()) return base::Err("no multipart boundary param in Content-Type");
  return boundary;
}

base::Result<MultipartForm> ParseMultipart(const Request& req, uint64_t max_text_bytes) {
  auto boundary = MultipartBoundary(req);
  if (!boundary) return boundary.error();
  BodySource src(req);
  if (src.failed()) return base::Err("multipart: cannot read request body");

  const std::string dash = "--" + *boundary;
  const std::string delim = "\r\n" + dash;
  std::string buf;
  bool more = true;
  auto fill = [&]() {
    if (more) more = src.Read(buf);
    return more;
  };

  // Skip the preamble up to the first boundary line: "--boundary" at the
  // start of the body or of a line. Between reads only a tail that may still
  // begin a boundary (with the byte before it) is kept, so a preamble costs
  // no memory, and it is refused past kMaxPreamble bytes.
  uint64_t dropped = 0;
  size_t search_from = 0;
  for (;;) {
    const size_t at = buf.find(dash, search_from);
    if (at == std::string::npos) {
      const size_t keep = std::min(buf.size(), dash.size());
      dropped += buf.size() - keep;
      buf.erase(0, buf.size() - keep);
      search_from = 0;
      if (dropped > kMaxPreamble) return base::Err("multipart: preamble too large");
      if (!fill()) return base::Err("multipart: NextPart: EOF");
      continue;
    }
    const bool line_start = at == 0 ? dropped == 0 : buf[at - 1] == '\n';
    if (line_start) {
      buf.erase(0, at + dash.size());
      break;
    }
    search_from = at + 1;
  }

  MultipartForm form;
  uint64_t text_bytes = 0;
  size_t part_count = 0;
  for (;;) {
    while (buf.size() < 2 && fill()) {
    }
    if (buf.compare(0, 2, "--") == 0) break;  // closing boundary
    // Rest of the boundary line.
    size_t eol;
    while ((eol = buf.find("\r\n")) == std::string::npos) {
      if (buf.size() > kMaxPartHeader) return base::Err("multipart: boundary line too long");
      if (!fill()) return base::Err("multipart: NextPart: EOF");
    }
    if (++part_count > kMaxParts) return base::Err("multipart: too many parts");
    buf.erase(0, eol + 2);
    // Part headers.
    size_t header_end;
    while ((header_end = buf.find("\r\n\r\n")) == std::string::npos &&
           !(buf.compare(0, 2, "\r\n") == 0)) {
      if (buf.size() > kMaxPartHeader) return base::Err("multipart: header too large");
      if (!fill()) return base::Err("multipart: NextPart: EOF");
    }
    std::string headers;
    if (buf.compare(0, 2, "\r\n") == 0) {
      buf.erase(0, 2);
    } else {
      if (header_end > kMaxPartHeader) return base::Err("multipart: header too large");
      headers = buf.substr(0, header_end);
      buf.erase(0, header_end + 4);
    }
    // Headers count against the in-memory allowance like text values.
    text_bytes += headers.size();
    if (text_bytes > max_text_bytes) return base::Err("multipart: message too large");
    MultipartPart part;
    size_t line_start = 0;
    while (line_start < headers.size()) {
      size_t line_end = headers.find("\r\n", line_start);
      if (line_end == std::string::npos) line_end = headers.size();
      std::string_view line(headers.data() + line_start, line_end - line_start);
      line_start = line_end + 2;
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string key = base::ToLowerAscii(base::Trim(line.substr(0, colon)));
      const std::string value(base::Trim(line.substr(colon + 1)));
      if (key == "content-disposition") {
        part.name = headerParam(value, "name").value_or("");
        auto filename = headerParam(value, "filename");
        part.is_file = filename.has_value();
        part.filename = filename.value_or("");
      } else if (key == "content-type") {
        part.content_type = value;
      }
    }
    // Part data up to the next delimiter, streamed.
    base::UniqueFd fd;
    if (part.is_file) {
      part.file_path = newTempFile(fd);
      if (!part.file_path) return base::Err("multipart: cannot create temporary file");
    }
    // A delimiter counts only when "--", a line break or padding follows it;
    // the same bytes followed by anything else are part data.
    auto endsDelimiter = [&](size_t after) {
      const char a = buf[after], b = buf[after + 1];
      return (a == '-' && b == '-') || (a == '\r' && b == '\n') || a == ' ' || a == '\t';
    };
    bool found = false;
    size_t from = 0;
    for (;;) {
      const size_t at = buf.find(delim, from);
      if (at != std::string::npos && at + delim.size() + 2 > buf.size() && more) {
        fill();
        continue;
      }
      if (at != std::string::npos && at + delim.size() + 2 <= buf.size() && !endsDelimiter(at + delim.size())) {
        from = at + 1;
        continue;
      }
      const size_t safe = at != std::string::npos ? at
                          : buf.size() >= delim.size() ? buf.size() - delim.size() + 1
                                                        : 0;
      if (safe > 0) {
        if (part.is_file) {
          if (!writeAll(fd.get(), buf.data(), safe)) {
            return base::Err("multipart: cannot write temporary file");
          }
        } else {
          text_bytes += safe;
          if (text_bytes > max_text_bytes) return base::Err("multipart: message too large");
          part.value.append(buf, 0, safe);
        }
        part.size += safe;
        buf.erase(0, safe);
        from = from > safe ? from - safe : 0;
      }
      if (at != std::string::npos) {
        buf.erase(0, delim.size());
        found = true;
        break;
      }
      if (!fill()) break;
    }
    fd.reset();
    if (!found) return base::Err("multipart: NextPart: EOF");
    form.parts.push_back(std::move(part));
  }
  return form;
}

}  // namespace wm::net
