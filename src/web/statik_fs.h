// StatikFS: a read-only file tree over a zip archive held in memory. Every
// entry is decompressed once when the tree is created; lookups are map
// accesses afterwards. A name that is not an entry is looked up again as
// name + "/index.html", which then counts as a directory. Immutable after
// New(); any thread.
#pragma once

#include <ctime>
#include <map>
#include <memory>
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
    std::shared_ptr<const std::string> contents;
  };

  // Opens the archive in `zip_bytes` (copied). Fails with
  // "statik/fs: no zip data registered" for no bytes, the zip reader's error
  // for a malformed archive, or "statik/fs: error unzipping file ..." .
  static base::Result<std::shared_ptr<const StatikFS>> New(std::string_view zip_bytes);

  // Whole contents of one file by path ("/layout/header.html").
  base::Result<std::shared_ptr<const std::string>> GetData(const std::string& path) const;

  // Finds a file by the lookup rule; `is_dir` tells whether it was found as a
  // directory's index. Returns null when there is none.
  const File* Lookup(const std::string& path, bool* is_dir = nullptr) const;

  net::FileNode Stat(const std::string& name) const override;
  bool List(const std::string&, std::vector<net::DirEntry>&) const override { return false; }

  size_t size() const { return files_.size(); }

 private:
  std::map<std::string, File> files_;
};

}  // namespace wm::web
