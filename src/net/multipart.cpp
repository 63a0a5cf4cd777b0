#include "net/multipart.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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

namespace {

// The body seen through a buffer that is filled from the source on demand;
// parsed bytes are erased from its front.
struct BodyCursor {
  BodySource& src;
  std::string buf;
  bool more = true;  // the source may have more
  // Appends the next chunk; returns false once the source is exhausted.
  bool fill() {
    if (more) more = src.Read(buf);
    return more;
  }
};

// Skips the preamble up to and past the first boundary line start: `dash`
// ("--boundary") at the start of the body or of a line. Between reads only a
// tail that may still begin a boundary (with the byte before it) is kept, so
// a preamble costs no memory; it is refused past kMaxPreamble bytes.
base::Status skipPreamble(BodyCursor& in, const std::string& dash) {
  uint64_t dropped = 0;
  size_t search_from = 0;
  for (;;) {
    const size_t at = in.buf.find(dash, search_from);
    if (at == std::string::npos) {
      const size_t keep = std::min(in.buf.size(), dash.size());
      dropped += in.buf.size() - keep;
      in.buf.erase(0, in.buf.size() - keep);
      search_from = 0;
      if (dropped > kMaxPreamble) return base::Err("multipart: preamble too large");
      if (!in.fill()) return base::Err("multipart: NextPart: EOF");
      continue;
    }
    const bool line_start = at == 0 ? dropped == 0 : in.buf[at - 1] == '\n';
    if (line_start) {
      in.buf.erase(0, at + dash.size());
      return base::Status::Ok();
    }
    search_from = at + 1;
  }
}

// After a boundary: true when it is the closing one ("--" follows).
bool atClosingBoundary(BodyCursor& in) {
  while (in.buf.size() < 2 && in.fill()) {
  }
  return in.buf.compare(0, 2, "--") == 0;
}

// Consumes the rest of a boundary line (padding after the boundary).
base::Status finishBoundaryLine(BodyCursor& in) {
  size_t eol;
  while ((eol = in.buf.find("\r\n")) == std::string::npos) {
    if (in.buf.size() > kMaxPartHeader) return base::Err("multipart: boundary line too long");
    if (!in.fill()) return base::Err("multipart: NextPart: EOF");
  }
  in.buf.erase(0, eol + 2);
  return base::Status::Ok();
}

// Consumes a part's header block and returns it (without the blank line
// that ends it; empty when there is none).
base::Result<std::string> readPartHeaders(BodyCursor& in) {
  size_t header_end;
  while ((header_end = in.buf.find("\r\n\r\n")) == std::string::npos && in.buf.compare(0, 2, "\r\n") != 0) {
    if (in.buf.size() > kMaxPartHeader) return base::Err("multipart: header too large");
    if (!in.fill()) return base::Err("multipart: NextPart: EOF");
  }
  if (in.buf.compare(0, 2, "\r\n") == 0) {
    in.buf.erase(0, 2);
    return std::string();
  }
  if (header_end > kMaxPartHeader) return base::Err("multipart: header too large");
  std::string headers = in.buf.substr(0, header_end);
  in.buf.erase(0, header_end + 4);
  return headers;
}

// A part as its header block describes it: field name, file name (a file
// part when one is given, even empty) and content type.
MultipartPart describePart(std::string_view headers) {
  MultipartPart part;
  size_t line_start = 0;
  while (line_start < headers.size()) {
    size_t line_end = headers.find("\r\n", line_start);
    if (line_end == std::string_view::npos) line_end = headers.size();
    const std::string_view line = headers.substr(line_start, line_end - line_start);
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
  return part;
}

// Where a part's data goes: a temporary file for file parts, its value for
// text parts (counted against the in-memory allowance). Closes its file.
class PartSink {
 public:
  PartSink(MultipartPart& part, uint64_t& text_bytes, uint64_t max_text_bytes)
      : part_(part), text_bytes_(text_bytes), max_text_bytes_(max_text_bytes) {}
  PartSink(const PartSink&) = delete;
  PartSink& operator=(const PartSink&) = delete;

  base::Status Open() {
    if (!part_.is_file) return base::Status::Ok();
    auto file = base::NewTempFile("part");
    if (!file) return base::Err("multipart: cannot create temporary file");
    fd_ = std::move(file->fd);
    part_.file_path = file->path;
    return base::Status::Ok();
  }
  base::Status Append(const std::string& data, size_t n) {
    if (part_.is_file) {
      if (!writeAll(fd_.get(), data.data(), n)) return base::Err("multipart: cannot write temporary file");
    } else {
      text_bytes_ += n;
      if (text_bytes_ > max_text_bytes_) return base::Err("multipart: message too large");
      part_.value.append(data, 0, n);
    }
    part_.size += n;
    return base::Status::Ok();
  }

 private:
  MultipartPart& part_;
  uint64_t& text_bytes_;
  const uint64_t max_text_bytes_;
  base::UniqueFd fd_;
};

// Streams the part's data into `sink` up to and past the next delimiter
// ("\r\n--boundary"). A delimiter counts only when "--", a line break or
// padding follows it; the same bytes followed by anything else are data.
base::Status readPartData(BodyCursor& in, const std::string& delim, PartSink& sink) {
  std::string& buf = in.buf;
  auto endsDelimiter = [&](size_t after) {
    const char a = buf[after], b = buf[after + 1];
    return (a == '-' && b == '-') || (a == '\r' && b == '\n') || a == ' ' || a == '\t';
  };
  size_t from = 0;
  for (;;) {
    const size_t at = buf.find(delim, from);
    const bool seen = at != std::string::npos;
    if (seen && at + delim.size() + 2 > buf.size() && in.more) {
      in.fill();
      continue;
    }
    if (seen && at + delim.size() + 2 <= buf.size() && !endsDelimiter(at + delim.size())) {
      from = at + 1;
      continue;
    }
    // Bytes before `safe` cannot be the start of a delimiter.
    const size_t safe = seen ? at : buf.size() >= delim.size() ? buf.size() - delim.size() + 1 : 0;
    if (safe > 0) {
      if (auto st = sink.Append(buf, safe); !st) return st;
      buf.erase(0, safe);
      from = from > safe ? from - safe : 0;
    }
    if (seen) {
      buf.erase(0, delim.size());
      return base::Status::Ok();
    }
    if (!in.fill()) return base::Err("multipart: NextPart: EOF");
  }
}

}  // namespace

base::Result<MultipartForm> ParseMultipart(const Request& req, uint64_t max_text_bytes) {
  auto boundary = MultipartBoundary(req);
  if (!boundary) return boundary.error();
  BodySource src(req);
  if (src.failed()) return base::Err("multipart: cannot read request body");
  const std::string dash = "--" + *boundary;
  const std::string delim = "\r\n" + dash;
  BodyCursor in{src};
  if (auto st = skipPreamble(in, dash); !st) return st.error();

  MultipartForm form;
  uint64_t text_bytes = 0;  // part headers and text values held in memory
  while (!atClosingBoundary(in)) {
    if (auto st = finishBoundaryLine(in); !st) return st.error();
    if (form.parts.size() >= kMaxParts) return base::Err("multipart: too many parts");
    auto headers = readPartHeaders(in);
    if (!headers) return headers.error();
    text_bytes += headers->size();
    if (text_bytes > max_text_bytes) return base::Err("multipart: message too large");
    MultipartPart part = describePart(*headers);
    PartSink sink(part, text_bytes, max_text_bytes);
    if (auto st = sink.Open(); !st) return st.error();
    if (auto st = readPartData(in, delim, sink); !st) return st.error();
    form.parts.push_back(std::move(part));
  }
  return form;
}

}  // namespace wm::net
