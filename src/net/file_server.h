// File serving over a read-only tree: a disk folder or an in-memory archive.
// Answers files with a content type by extension, Last-Modified, conditional
// requests and single byte ranges (a file with a gzip form is sent in that
// form, with Content-Encoding, to a client that accepts gzip and asks for no
// range; its answers carry "Vary: Accept-Encoding"); a directory answers its "index.html", and
// (disk folders only) a listing of its entries when it has none. Redirects
// "dir" to "dir/" and ".../index.html" to its directory, with the name
// percent-encoded. Paths are cleaned first, so no request can reach outside
// the tree's root. Only regular files and directories are served: a named
// pipe, socket or device answers 404, and a disk file is opened without
// blocking and checked again on the open descriptor, so no request can hold
// a thread in open().
// FileTree implementations must be safe to call from many threads.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"
#include "net/mux.h"

namespace wm::net {

// The header lines every whole answer for one unchanging file carries, made
// once: Content-Type, Last-Modified, Accept-Ranges and, for a file with a
// gzip form, "Vary: Accept-Encoding" (`whole`), and the same with
// "Content-Encoding: gzip" (`gzipped`, null without a gzip form).
struct FileFields {
  std::string type;           // the Content-Type value
  std::string last_modified;  // the Last-Modified value, "" for a file without a time
  std::shared_ptr<const std::string> whole;
  std::shared_ptr<const std::string> gzipped;
};

struct FileNode {
  enum class Status { kOk, kNotFound, kForbidden, kError };
  Status status = Status::kNotFound;
  bool is_dir = false;
  uint64_t size = 0;
  std::time_t mtime = 0;
  std::shared_ptr<const std::string> bytes;  // in-memory contents, or null
  std::shared_ptr<const OpenFile> file;      // the open regular file when bytes is null
  // The same contents compressed as a gzip stream (gzip_size bytes), for
  // clients that accept it; null when there is none.
  std::shared_ptr<const OpenFile> gzip;
  uint64_t gzip_size = 0;
  // Set by trees that have the fields made for this file (see
  // MakeFileFields); null: the fields are worked out for each answer.
  std::shared_ptr<const FileFields> fields;
};

// The fields of a file named `name` (its extension gives the type, else its
// first bytes `head` do), changed at `mtime` (0: unknown), with or without
// a gzip form.
std::shared_ptr<const FileFields> MakeFileFields(std::string_view name, std::time_t mtime, std::string_view head,
                                                 bool has_gzip);

struct DirEntry {
  std::string name;
  bool is_dir = false;
};

class FileTree {
 public:
  virtual ~FileTree() = default;
  // `name` is rooted and clean ("/", "/js/post.js"). A file found is a
  // regular file (bytes or file set) or a directory; anything else is
  // kNotFound.
  virtual FileNode Stat(const std::string& name) const = 0;
  // Entries of a directory, or false when listings are not offered.
  virtual bool List(const std::string& name, std::vector<DirEntry>& out) const = 0;
};

class OpenFileCache;

// A folder on disk, looked at on every request: each path is stat'ed anew,
// and a file found unchanged since it was last served is answered from the
// descriptor and fields kept for it (see OpenFileCache).
class DiskTree : public FileTree {
 public:
  explicit DiskTree(std::string root);
  FileNode Stat(const std::string& name) const override;
  bool List(const std::string& name, std::vector<DirEntry>& out) const override;

 private:
  std::string root_;
  std::shared_ptr<OpenFileCache> cache_;
};

// Handler serving `tree` for the request's path less `prefix` (a path
// without it answers 404, as StripPrefix does; "" serves the whole path).
HandlerFn FileServer(std::shared_ptr<const FileTree> tree, std::string prefix = "");

// The same as a quick step (see QuickFn) for trees on disk: answers
// everything but a folder's listing, which it leaves to FileServer, since
// reading a large folder may take a while.
QuickFn FileServerQuick(std::shared_ptr<const FileTree> tree, std::string prefix = "");

}  // namespace wm::net
