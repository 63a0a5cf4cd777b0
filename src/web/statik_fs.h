// StatikFS: a read-only file tree over a zip archive held in memory. A name
// that is not an entry is looked up again as name + "/index.html", which then
// counts as a directory.
//
// Two ways to open one: New() decompresses every entry at once, so a damaged
// entry fails the opening and every later read is a memory access (the page
// templates). NewLazy() reads only the archive's directory; each entry is
// decompressed the first time it is looked up, into an in-memory file (a
// memfd) that the server sends with sendfile, and stays there (the browser
// assets: start-up does no inflating, and files nobody asks for cost no
// memory). A lazy entry that fails to decompress is reported on the console
// and answers 500. An entry that deflate made smaller also gets a gzip form,
// made of the archive's own deflate stream without compressing anything
// again, for clients that accept it.
//
// Immutable after opening apart from the one-time unpacking, which is
// serialised per tree; any thread.
#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/file_server.h"

namespace wm::web {

class StatikFS : public net::FileTree {
 public:
  struct File {
    std::string name;  // base name
    uint64_t size = 0;
    uint32_t mode = 0444;
    std::time_t mtime = 0;
    std::shared_ptr<const std::string> contents;  // set when opened with New()
    uint64_t index = 0;                            // the entry in the archive
    uint64_t compressed_size = 0;                  // its deflate stream, when it has one
    uint32_t crc = 0;

    // Lazy trees: the unpacked contents and, for an entry that deflate made
    // smaller, the same stream as a gzip file; made at the first lookup.
    mutable std::once_flag unpack_once;
    mutable std::shared_ptr<const net::OpenFile> unpacked;  // null when unpacking failed
    mutable std::shared_ptr<const net::OpenFile> gzipped;   // null when there is none
    mutable uint64_t gzip_size = 0;
    // The header lines of its answers, made with the contents (both kinds
    // of tree).
    mutable std::shared_ptr<const net::FileFields> fields;
  };

  // Opens the archive in `zip_bytes` and decompresses every entry. Fails with
  // "statik/fs: no zip data registered" for no bytes, the zip reader's error
  // for a malformed archive, or "statik/fs: error unzipping file ...".
  static base::Result<std::shared_ptr<const StatikFS>> New(std::string_view zip_bytes);

  // Opens the archive's directory only; see the header comment. Fails as New()
  // does except for damaged entries. REQUIRES: `zip_bytes` outlives the tree
  // (the archives packed into the binary do).
  static base::Result<std::shared_ptr<const StatikFS>> NewLazy(std::string_view zip_bytes);

  ~StatikFS() override;

  // Whole contents of one file by path ("/layout/header.html").
  base::Result<std::shared_ptr<const std::string>> GetData(const std::string& path) const;

  // Finds a file by the lookup rule; `is_dir` tells whether it was found as a
  // directory's index. Returns null when there is none.
  const File* Lookup(const std::string& path, bool* is_dir = nullptr) const;

  net::FileNode Stat(const std::string& name) const override;
  bool List(const std::string&, std::vector<net::DirEntry>&) const override { return false; }

  size_t size() const { return files_.size(); }

  struct Archive;  // the open archive of a lazy tree

 private:
  // Reads the archive's directory; the archive stays open in archive_.
  static base::Result<std::shared_ptr<StatikFS>> open(std::string_view zip_bytes);
  // The unpacked contents of a lazy tree's file, or null when unpacking failed.
  std::shared_ptr<const net::OpenFile> unpacked(const File& f) const;

  std::map<std::string, File> files_;
  std::unique_ptr<Archive> archive_;  // lazy trees only
};

}  // namespace wm::web
