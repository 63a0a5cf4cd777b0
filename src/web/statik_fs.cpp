#include "web/statik_fs.h"

#include <zip.h>

#include "base/go_quote.h"

namespace wm::web {
namespace {

std::string collapseSlashes(std::string s) {
  size_t pos;
  while ((pos = s.find("//")) != std::string::npos) s.replace(pos, 2, "/");
  return s;
}

}  // namespace

base::Result<std::shared_ptr<const StatikFS>> StatikFS::New(std::string_view zip_bytes) {
  if (zip_bytes.empty()) return base::Err("statik/fs: no zip data registered");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!src) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::Err("zip: " + msg);
  }
  zip_t* archive = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!archive) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return base::Err("zip: " + msg);
  }
  auto fs = std::make_shared<StatikFS>();
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !st.name) continue;
    const std::string entry = st.name;
    if (!entry.empty() && entry.back() == '/') continue;  // directory entry
    std::string contents(size_t(st.size), '\0');
    zip_file_t* f = zip_fopen_index(archive, zip_uint64_t(i), 0);
    zip_int64_t got = f ? zip_fread(f, contents.data(), st.size) : -1;
    if (!f || got != zip_int64_t(st.size)) {
      std::string msg = f ? zip_strerror(archive) : zip_strerror(archive);
      if (f) zip_fclose(f);
      zip_close(archive);
      return base::Err("statik/fs: error unzipping file " + base::GoQuote(entry) + ": " + msg);
    }
    zip_fclose(f);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    uint32_t mode = 0444;
    if (zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
      mode = (attributes >> 16) & 0777;
    }
    File file;
    file.name = entry.substr(entry.rfind('/') + 1);
    file.size = st.size;
    file.mode = mode;
    file.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    file.contents = std::make_shared<const std::string>(std::move(contents));
    fs->files_["/" + entry] = std::move(file);
  }
  zip_close(archive);
  return std::shared_ptr<const StatikFS>(std::move(fs));
}

const StatikFS::File* StatikFS::Lookup(const std::string& path, bool* is_dir) const {
  const std::string name = collapseSlashes(path);
  if (auto it = files_.find(name); it != files_.end()) {
    if (is_dir) *is_dir = false;
    return &it->second;
  }
  if (auto it = files_.find(collapseSlashes(name + "/index.html")); it != files_.end()) {
    if (is_dir) *is_dir = true;
    return &it->second;
  }
  return nullptr;
}

base::Result<std::shared_ptr<const std::string>> StatikFS::GetData(const std::string& path) const {
  const File* f = Lookup(path);
  if (!f) return base::Err("open " + path + ": file does not exist");
  return f->contents;
}

net::FileNode StatikFS::Stat(const std::string& name) const {
  net::FileNode node;
  bool is_dir = false;
  const File* f = Lookup(name, &is_dir);
  if (!f) return node;
  node.status = net::FileNode::Status::kOk;
  node.is_dir = is_dir;
  node.size = f->size;
  node.mtime = f->mtime;
  node.bytes = f->contents;
  return node;
}

}  // namespace wm::web
