#include "net/file_server.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/html_escape.h"
#include "base/paths.h"
#include "net/content_type.h"

namespace wm::net {
namespace {

std::string httpTime(std::time_t t) {
  char buf[64];
  std::tm tm;
  gmtime_r(&t, &tm);
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Parses an HTTP date in the preferred format; returns -1 when unreadable.
std::time_t parseHttpTime(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  if (!end) return -1;
  return timegm(&tm);
}

// Escapes a file name for use as a relative link.
std::string pathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || std::strchr("-_.~!$&'()*+,;=:@/", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // A name with a colon before any slash would read as a scheme.
  if (auto colon = out.find(':'); colon != std::string::npos && out.find('/') > colon) out = "./" + out;
  return out;
}

void localRedirect(Response& res, const std::string& location, const Request& req) {
  std::string loc = location;
  if (!req.raw_query.empty()) loc += "?" + req.raw_query;
  res.status = 301;
  res.SetHeader("Location", loc);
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

// Parses a "bytes=" header for a file of `size` bytes. Returns 0 for no usable
// range (serve whole), 1 for one range, -1 for unsatisfiable.
int parseRange(const std::string& header, uint64_t size, ByteRange& out) {
  if (header.rfind("bytes=", 0) != 0) return 0;
  std::string ranges = header.substr(6);
  if (ranges.find(',') != std::string::npos) return 0;  // several ranges: send it all
  ranges.erase(0, ranges.find_first_not_of(" \t"));
  ranges.erase(ranges.find_last_not_of(" \t") + 1);
  const auto dash = ranges.find('-');
  if (dash == std::string::npos) return -1;
  const std::string a = ranges.substr(0, dash), b = ranges.substr(dash + 1);
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (a.empty()) {
    if (!digits(b)) return -1;
    uint64_t n = std::stoull(b);
    if (n == 0) return -1;
    if (n > size) n = size;
    out = {size - n, n};
    return 1;
  }
  if (!digits(a)) return -1;
  const uint64_t start = std::stoull(a);
  if (start >= size) return -1;
  uint64_t end = size - 1;
  if (!b.empty()) {
    if (!digits(b)) return -1;
    end = std::min<uint64_t>(std::stoull(b), size - 1);
    if (end < start) return -1;
  }
  out = {start, end - start + 1};
  return 1;
}

void serveContent(const Request& req, Response& res, const std::string& name, const FileNode& node) {
  // Conditional requests.
  const std::string inm = req.Header("If-None-Match");
  const std::string ims = req.Header("If-Modified-Since");
  if (inm.empty() && !ims.empty() && node.mtime > 0 && (req.method == "GET" || req.method == "HEAD")) {
    const std::time_t t = parseHttpTime(ims);
    if (t >= 0 && node.mtime <= t) {
      res.status = 304;
      res.SetHeader("Last-Modified", httpTime(node.mtime));
      return;
    }
  }
  const std::string ius = req.Header("If-Unmodified-Since");
  if (!ius.empty() && node.mtime > 0) {
    const std::time_t t = parseHttpTime(ius);
    if (t >= 0 && node.mtime > t) {
      res.status = 412;
      return;
    }
  }

  std::string type = TypeByExtension(name);
  if (type.empty()) {
    std::string head;
    if (node.bytes) {
      head = node.bytes->substr(0, 512);
    } else {
      std::ifstream in(node.disk_path, std::ios::binary);
      head.resize(512);
      in.read(head.data(), 512);
      head.resize(size_t(in.gcount()));
    }
    type = SniffContentType(head);
  }
  res.SetHeader("Content-Type", type);
  if (node.mtime > 0) res.SetHeader("Last-Modified", httpTime(node.mtime));
  res.SetHeader("Accept-Ranges", "bytes");

  ByteRange range{0, node.size};
  const std::string range_header = req.Header("Range");
  const std::string if_range = req.Header("If-Range");
  bool use_range = !range_header.empty();
  if (use_range && !if_range.empty()) {
    const std::time_t t = parseHttpTime(if_range);
    use_range = t >= 0 && node.mtime > 0 && node.mtime <= t;
  }
  if (use_range) {
    const int r = parseRange(range_header, node.size, range);
    if (r < 0) {
      res.status = 416;
      res.SetHeader("Content-Range", "bytes */" + std::to_string(node.size));
      res.SetHeader("Content-Type", "text/plain; charset=utf-8");
      res.text = "invalid range: failed to overlap\n";
      return;
    }
    if (r == 1) {
      res.status = 206;
      res.SetHeader("Content-Range", "bytes " + std::to_string(range.start) + "-" +
                                         std::to_string(range.start + range.length - 1) + "/" +
                                         std::to_string(node.size));
    } else {
      range = {0, node.size};
    }
  }
  if (node.bytes) {
    res.SetShared(node.bytes, range.start, range.length);
  } else {
    res.SetFile(node.disk_path, range.start, range.length);
  }
}

void dirList(std::vector<DirEntry> entries, Response& res) {
  std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  std::string out = "<pre>\n";
  for (const auto& e : entries) {
    const std::string shown = e.is_dir ? e.name + "/" : e.name;
    out += "<a href=\"" + base::HtmlEscape(pathEscape(shown)) + "\">" + base::HtmlEscape(shown) + "</a>\n";
  }
  out += "</pre>\n";
  res.SetHeader("Content-Type", "text/html; charset=utf-8");
  res.text = std::move(out);
}

}  // namespace

FileNode DiskTree::Stat(const std::string& name) const {
  FileNode node;
  node.disk_path = root_ + name;
  struct stat st;
  if (::stat(node.disk_path.c_str(), &st) != 0) {
    node.status = errno == ENOENT || errno == ENOTDIR ? FileNode::Status::kNotFound
                  : errno == EACCES                  ? FileNode::Status::kForbidden
                                                     : FileNode::Status::kError;
    return node;
  }
  if (!S_ISDIR(st.st_mode) && ::access(node.disk_path.c_str(), R_OK) != 0) {
    node.status = FileNode::Status::kForbidden;
    return node;
  }
  node.status = FileNode::Status::kOk;
  node.is_dir = S_ISDIR(st.st_mode);
  node.size = static_cast<uint64_t>(st.st_size);
  node.mtime = st.st_mtime;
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

HandlerFn FileServer(std::shared_ptr<const FileTree> tree) {
  return [tree](const Request& req, Response& res) {
    std::string upath = req.path;
    if (upath.empty() || upath.front() != '/') upath = "/" + upath;
    // ".../index.html" is served as its directory.
    const std::string kIndex = "/index.html";
    if (upath.size() >= kIndex.size() && upath.compare(upath.size() - kIndex.size(), kIndex.size(), kIndex) == 0) {
      localRedirect(res, "./", req);
      return;
    }
    std::string name = base::CleanPath(upath);
    FileNode node = tree->Stat(name);
    if (node.status != FileNode::Status::kOk) {
      fail(res, node.status);
      return;
    }
    const std::string& url = upath;
    const std::string base_name = name == "/" ? "/" : name.substr(name.rfind('/') + 1);
    if (node.is_dir) {
      if (url.empty() || url.back() != '/') {
        localRedirect(res, base_name + "/", req);
        return;
      }
      const std::string index_name = (name == "/" ? "" : name) + kIndex;
      FileNode index = tree->Stat(index_name);
      if (index.status == FileNode::Status::kOk && !index.is_dir) {
        serveContent(req, res, index_name, index);
        return;
      }
      std::vector<DirEntry> entries;
      if (!tree->List(name, entries)) {
        fail(res, FileNode::Status::kNotFound);
        return;
      }
      dirList(std::move(entries), res);
      return;
    }
    if (!url.empty() && url.back() == '/') {
      localRedirect(res, "../" + base_name, req);
      return;
    }
    serveContent(req, res, name, node);
  };
}

}  // namespace wm::net
