#include "net/file_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "base/html_escape.h"
#include "base/paths.h"
#include "net/accept_encoding.h"
#include "net/content_type.h"
#include "net/http_date.h"
#include "net/open_file_cache.h"

namespace wm::net {
namespace {

// A file name as a relative link: percent-encoded, and with "./" in front
// when a colon before any slash would read as a scheme.
std::string relativeLink(std::string_view name) {
  std::string out = EscapePath(name);
  if (auto colon = out.find(':'); colon != std::string::npos && out.find('/') > colon) out = "./" + out;
  return out;
}

// Redirects to `location`, a relative link already percent-encoded.
void localRedirect(Response& res, const std::string& location, const Request& req) {
  Redirect(req, res, req.raw_query.empty() ? location : location + "?" + req.raw_query, 301);
}

void fail(Response& res, FileNode::Status status) {
  switch (status) {
    case FileNode::Status::kNotFound: PlainError(res, 404, "404 page not found"); break;
    case FileNode::Status::kForbidden: PlainError(res, 403, "403 Forbidden"); break;
    default: PlainError(res, 500, "500 Internal Server Error");
  }
}

struct ByteRange {
  uint64_t start = 0, length = 0;
};

enum class RangeAnswer { kWhole, kPart, kUnsatisfiable };

// Reads a decimal number made of digits only; a value beyond uint64_t
// saturates at its maximum. Returns false for an empty or non-digit text.
bool readNumber(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t v = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = uint64_t(c - '0');
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  out = v;
  return true;
}

// Reads a Range header for a file of `size` bytes. Another unit than
// "bytes", and a list of several ranges, are ignored (the whole file is
// served); one range that is malformed (no digits, last before first) or
// starts at or past the end, and a zero-length suffix, are unsatisfiable.
RangeAnswer parseRange(std::string_view header, uint64_t size, ByteRange& out) {
  header = base::Trim(header);
  constexpr std::string_view kUnit = "bytes=";
  if (!base::StartsWithFoldAscii(header, kUnit)) return RangeAnswer::kWhole;
  const std::string_view ranges = base::Trim(header.substr(kUnit.size()));
  if (ranges.find(',') != std::string_view::npos) return RangeAnswer::kWhole;
  const auto dash = ranges.find('-');
  if (dash == std::string_view::npos) return RangeAnswer::kUnsatisfiable;
  const std::string_view first = ranges.substr(0, dash), last = ranges.substr(dash + 1);
  uint64_t a = 0, b = 0;
  if (first.empty()) {
    if (!readNumber(last, b) || b == 0) return RangeAnswer::kUnsatisfiable;
    if (size == 0) return RangeAnswer::kWhole;
    const uint64_t n = std::min(b, size);
    out = {size - n, n};
    return RangeAnswer::kPart;
  }
  if (!readNumber(first, a)) return RangeAnswer::kUnsatisfiable;
  if (!last.empty() && (!readNumber(last, b) || b < a)) return RangeAnswer::kUnsatisfiable;
  if (a >= size) return RangeAnswer::kUnsatisfiable;
  const uint64_t end = last.empty() ? size - 1 : std::min(b, size - 1);
  out = {a, end - a + 1};
  return RangeAnswer::kPart;
}

// The first bytes of a node, for guessing its type.
std::string headBytes(const FileNode& node) {
  if (node.bytes) return node.bytes->substr(0, 512);
  std::string head(512, '\0');
  const ssize_t n = node.file ? ::pread(node.file->fd(), head.data(), head.size(), 0) : -1;
  head.resize(n > 0 ? size_t(n) : 0);
  return head;
}

// The value of request field `name`, "" when absent (no copy).
std::string_view fieldOf(const Request& req, std::string_view name) {
  auto it = req.headers.find(boost::beast::string_view(name.data(), name.size()));
  if (it == req.headers.end()) return {};
  return std::string_view(it->value().data(), it->value().size());
}

std::time_t parseDate(std::string_view text) { return ParseHttpDate(std::string(text)); }

// The body of an answer for `node`: its gzip form whole, or `range` of it.
void setBody(Response& res, const FileNode& node, bool gzip, const ByteRange& range) {
  if (gzip) {
    res.SetFile(node.gzip, 0, node.gzip_size);
  } else if (node.bytes) {
    res.SetShared(node.bytes, range.start, range.length);
  } else {
    res.SetFile(node.file, range.start, range.length);
  }
}

void serveContent(const Request& req, Response& res, const std::string& name, const FileNode& node) {
  // Conditional requests.
  const std::string_view inm = fieldOf(req, "If-None-Match");
  const std::string_view ims = fieldOf(req, "If-Modified-Since");
  if (inm.empty() && !ims.empty() && node.mtime > 0 && (req.method == "GET" || req.method == "HEAD")) {
    const std::time_t t = parseDate(ims);
    if (t >= 0 && node.mtime <= t) {
      res.status = 304;
      res.SetHeader("Last-Modified", node.fields ? node.fields->last_modified : FormatHttpDate(node.mtime));
      return;
    }
  }
  const std::string_view ius = fieldOf(req, "If-Unmodified-Since");
  if (!ius.empty() && node.mtime > 0) {
    const std::time_t t = parseDate(ius);
    if (t >= 0 && node.mtime > t) {
      res.status = 412;
      return;
    }
  }

  ByteRange range{0, node.size};
  const std::string_view range_header = fieldOf(req, "Range");
  const std::string_view if_range = fieldOf(req, "If-Range");
  bool use_range = !range_header.empty();
  if (use_range && !if_range.empty()) {
    const std::time_t t = parseDate(if_range);
    use_range = t >= 0 && node.mtime > 0 && node.mtime <= t;
  }
  const bool gzipped = node.gzip && range_header.empty() && AcceptsGzip(fieldOf(req, "Accept-Encoding"));
  // A whole answer of a file with prepared fields: nothing to format.
  if (node.fields && !use_range) {
    res.fixed_fields = gzipped ? node.fields->gzipped : node.fields->whole;
    setBody(res, node, gzipped, range);
    return;
  }

  if (node.fields) {
    res.SetHeader("Content-Type", node.fields->type);
    if (!node.fields->last_modified.empty()) res.SetHeader("Last-Modified", node.fields->last_modified);
  } else {
    std::string type = TypeByExtension(name);
    if (type.empty()) type = SniffContentType(headBytes(node));
    res.SetHeader("Content-Type", type);
    if (node.mtime > 0) res.SetHeader("Last-Modified", FormatHttpDate(node.mtime));
  }
  res.SetHeader("Accept-Ranges", "bytes");
  if (use_range) {
    const RangeAnswer r = parseRange(range_header, node.size, range);
    if (r == RangeAnswer::kUnsatisfiable) {
      res.status = 416;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(node.size));
      res.SetHeader("Content-Type", "text/plain; charset=utf-8");
      res.text = "invalid range: failed to overlap\n";
      return;
    }
    if (r == RangeAnswer::kPart) {
      res.status = 206;
      res.SetHeader("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                         std::to_string(range.start + range.length - 1) + "/" +
                                         std::to_string(node.size));
    } else {
      range = {0, node.size};
    }
  }
  if (node.gzip) res.SetHeader("Vary", "Accept-Encoding");
  const bool send_gzip = gzipped && res.status == 200;
  if (send_gzip) res.SetHeader("Content-Encoding", "gzip");
  setBody(res, node, send_gzip, range);
}

void dirList(std::vector<DirEntry> entries, Response& res) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string out = "<pre>\n";
  for (const auto& e : entries) {
    const std::string shown = e.is_dir ? e.name + "/" : e.name;
    out += "<a href=\"" + base::HtmlEscape(relativeLink(shown)) + "\">" + base::HtmlEscape(shown) + "</a>\n";
  }
  out += "</pre>\n";
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.text = std::move(out);
}

}  // namespace

namespace {

FileNode::Status statusOf(int err) {
  if (err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG || err == ELOOP) return FileNode::Status::kNotFound;
  if (err == EACCES || err == EPERM) return FileNode::Status::kForbidden;
  return FileNode::Status::kError;
}

}  // namespace

DiskTree::DiskTree(std::string root) : root_(std::move(root)), cache_(std::make_shared<OpenFileCache>()) {}

FileNode DiskTree::Stat(const std::string& name) const {
  FileNode node;
  // A NUL would cut the name short in the system calls below.
  if (name.find('\0') != std::string::npos) return node;
  const std::string path = root_ + name;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    node.status = statusOf(errno);
    cache_->Forget(path);
    return node;
  }
  if (S_ISDIR(st.st_mode)) {
    node.status = FileNode::Status::kOk;
    node.is_dir = true;
    node.mtime = st.st_mtime;
    return node;
  }
  if (!S_ISREG(st.st_mode)) return node;
  if (auto held = cache_->Find(path, st)) {
    node.status = FileNode::Status::kOk;
    node.size = static_cast<uint64_t>(st.st_size);
    node.mtime = st.st_mtime;
    node.file = std::move(held->file);
    node.fields = std::move(held->fields);
    return node;
  }
  // O_NONBLOCK: should the name have become a pipe or device since the stat,
  // the open still returns at once, and the fstat below refuses it.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    node.status = statusOf(errno);
    return node;
  }
  auto file = std::make_shared<const OpenFile>(std::move(fd));
  if (::fstat(file->fd(), &st) != 0 || !S_ISREG(st.st_mode)) return node;
  node.status = FileNode::Status::kOk;
  node.size = static_cast<uint64_t>(st.st_size);
  node.mtime = st.st_mtime;
  node.file = std::move(file);
  node.fields = MakeFileFields(name, node.mtime, headBytes(node), false);
  cache_->Put(path, st, {node.file, node.fields});
  return node;
}

bool DiskTree::List(const std::string& name, std::vector<DirEntry>& out) const {
  DIR* dir = ::opendir((root_ + name).c_str());
  if (!dir) return false;
  while (dirent* e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      is_dir = ::stat((root_ + name + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    out.push_back({n, is_dir});
  }
  ::closedir(dir);
  return true;
}

std::shared_ptr<const FileFields> MakeFileFields(std::string_view name, std::time_t mtime, std::string_view head,
                                                 bool has_gzip) {
  auto fields = std::make_shared<FileFields>();
  fields->type = TypeByExtension(name);
  if (fields->type.empty()) fields->type = SniffContentType(head.substr(0, 512));
  if (mtime > 0) fields->last_modified = FormatHttpDate(mtime);
  std::string lines = "Content-Type: " + fields->type + "\r\n";
  if (mtime > 0) lines += "Last-Modified: " + fields->last_modified + "\r\n";
  lines += "Accept-Ranges: bytes\r\n";
  if (has_gzip) {
    lines += "Vary: Accept-Encoding\r\n";
    fields->gzipped = std::make_shared<const std::string>(lines + "Content-Encoding: gzip\r\n");
  }
  fields->whole = std::make_shared<const std::string>(std::move(lines));
  return fields;
}

namespace {

// Answers a request for `tree` below `prefix`. Returns false, having done
// nothing, when the answer is a folder's listing and `may_list` is false.
bool serveTree(const FileTree& tree, const std::string& prefix, bool may_list, const Request& req, Response& res) {
  if (req.path.compare(0, prefix.size(), prefix) != 0) {
    PlainError(res, 404, "404 page not found");
    return true;
  }
  const std::string_view rest = std::string_view(req.path).substr(prefix.size());
  std::string upath;
  if (rest.empty() || rest.front() != '/') upath = "/";
  upath += rest;
  // ".../index.html" is served as its directory.
  constexpr std::string_view kIndex = "/index.html";
  if (upath.size() >= kIndex.size() && upath.compare(upath.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
    localRedirect(res, "./", req);
    return true;
  }
  const std::string name = base::CleanPath(upath);
  FileNode node = tree.Stat(name);
  if (node.status != FileNode::Status::kOk) {
    fail(res, node.status);
    return true;
  }
  const std::string& url = upath;
  const std::string base_name = name == "/" ? "/" : name.substr(name.rfind('/') + 1);
  if (node.is_dir) {
    if (url.empty() || url.back() != '/') {
      localRedirect(res, relativeLink(base_name + "/"), req);
      return true;
    }
    const std::string index_name = (name == "/" ? "" : name) + std::string(kIndex);
    FileNode index = tree.Stat(index_name);
    if (index.status == FileNode::Status::kOk && !index.is_dir) {
      serveContent(req, res, index_name, index);
      return true;
    }
    if (!may_list) return false;
    std::vector<DirEntry> entries;
    if (!tree.List(name, entries)) {
      fail(res, FileNode::Status::kNotFound);
      return true;
    }
    dirList(std::move(entries), res);
    return true;
  }
  if (!url.empty() && url.back() == '/') {
    localRedirect(res, "../" + EscapePath(base_name), req);
    return true;
  }
  serveContent(req, res, name, node);
  return true;
}

}  // namespace

HandlerFn FileServer(std::shared_ptr<const FileTree> tree, std::string prefix) {
  return [tree = std::move(tree), prefix = std::move(prefix)](const Request& req, Response& res) {
    serveTree(*tree, prefix, true, req, res);
  };
}

QuickFn FileServerQuick(std::shared_ptr<const FileTree> tree, std::string prefix) {
  return [tree = std::move(tree), prefix = std::move(prefix)](const Request& req, Response& res) {
    return serveTree(*tree, prefix, false, req, res);
  };
}

}  // namespace wm::net
