#include "web/statik_fs.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>

#include "base/go_quote.h"
#include "base/try.h"
#include "base/unique_fd.h"
#include "base/write_all.h"

namespace wm::web {

struct StatikFS::Archive {
  ~Archive() {
    if (zip) zip_discard(zip);
  }
  std::mutex mu;  // libzip reads one entry at a time per archive
  zip_t* zip = nullptr;
};

namespace {

std::string collapseSlashes(std::string s) {
  size_t pos;
  while ((pos = s.find("//")) != std::string::npos) s.replace(pos, 2, "/");
  return s;
}

// Opens an archive over `zip_bytes` without copying them.
base::Status openZip(std::string_view zip_bytes, zip_t** out) {
  if (zip_bytes.empty()) return base::Err("statik/fs: no zip data registered");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* src = zip_source_buffer_create(zip_bytes.data(), zip_bytes.size(), 0, &error);
  if (!src) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::Err("zip: " + msg);
  }
  *out = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!*out) {
    std::string msg = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(src);
    return base::Err("zip: " + msg);
  }
  return base::Status::Ok();
}

// The whole contents of entry `index` (`size` bytes, named `entry`).
base::Result<std::string> readEntry(zip_t* zip, uint64_t index, uint64_t size, const std::string& entry) {
  std::string contents(size_t(size), '\0');
  zip_file_t* f = zip_fopen_index(zip, index, 0);
  const zip_int64_t got = f ? zip_fread(f, contents.data(), size) : -1;
  if (!f || got != zip_int64_t(size)) {
    std::string msg = f ? zip_file_strerror(f) : zip_strerror(zip);
    if (f) zip_fclose(f);
    return base::Err("statik/fs: error unzipping file " + base::GoQuote(entry) + ": " + msg);
  }
  zip_fclose(f);
  return contents;
}

// The raw deflate stream of entry `index` wrapped as a gzip stream (RFC 1952:
// a header without name or time, the stream, its CRC-32 and the size).
// Returns "" when the entry cannot be read raw.
std::string gzipOf(zip_t* zip, uint64_t index, uint64_t compressed_size, uint32_t crc, uint64_t size) {
  std::string out = {'\x1f', '\x8b', 8, 0, 0, 0, 0, 0, 0, '\xff'};
  const size_t head = out.size();
  out.resize(head + size_t(compressed_size));
  zip_file_t* f = zip_fopen_index(zip, index, ZIP_FL_COMPRESSED);
  const zip_int64_t got = f ? zip_fread(f, out.data() + head, compressed_size) : -1;
  if (f) zip_fclose(f);
  if (got != zip_int64_t(compressed_size)) return {};
  for (uint32_t v : {crc, uint32_t(size & 0xFFFFFFFFu)}) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return out;
}

// An in-memory file holding `bytes`, sealed against change; null when the
// system refuses one.
std::shared_ptr<const net::OpenFile> memoryFile(const std::string& bytes) {
  base::UniqueFd fd(::memfd_create("wickmere-static", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) return nullptr;
  std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!base::WriteAllAt(fd.get(), data, 0).ok()) return nullptr;
  (void)::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return std::make_shared<const net::OpenFile>(std::move(fd));
}

}  // namespace

StatikFS::~StatikFS() = default;

base::Result<std::shared_ptr<const StatikFS>> StatikFS::New(std::string_view zip_bytes) {
  WM_ASSIGN_OR_RETURN(std::shared_ptr<StatikFS> fs, open(zip_bytes));
  for (auto& [path, file] : fs->files_) {
    WM_ASSIGN_OR_RETURN(std::string contents, readEntry(fs->archive_->zip, file.index, file.size, path.substr(1)));
    file.fields = net::MakeFileFields(file.name, file.mtime, contents, false);
    file.contents = std::make_shared<const std::string>(std::move(contents));
  }
  fs->archive_.reset();
  return std::shared_ptr<const StatikFS>(std::move(fs));
}

base::Result<std::shared_ptr<const StatikFS>> StatikFS::NewLazy(std::string_view zip_bytes) {
  WM_ASSIGN_OR_RETURN(std::shared_ptr<StatikFS> fs, open(zip_bytes));
  return std::shared_ptr<const StatikFS>(std::move(fs));
}

base::Result<std::shared_ptr<StatikFS>> StatikFS::open(std::string_view zip_bytes) {
  auto fs = std::make_shared<StatikFS>();
  fs->archive_ = std::make_unique<Archive>();
  zip_t* zip = nullptr;
  WM_TRY(openZip(zip_bytes, &zip));
  fs->archive_->zip = zip;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, zip_uint64_t(i), 0, &st) != 0 || !st.name) continue;
    const std::string entry = st.name;
    if (!entry.empty() && entry.back() == '/') continue;  // directory entry
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    uint32_t mode = 0444;
    if (zip_file_get_external_attributes(zip, zip_uint64_t(i), 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0) {
      mode = (attributes >> 16) & 0777;
    }
    File& file = fs->files_["/" + entry];
    file.name = entry.substr(entry.rfind('/') + 1);
    file.size = st.size;
    file.mode = mode;
    file.mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    file.index = zip_uint64_t(i);
    // Worth a gzip form: deflate saved a tenth at least.
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_DEFLATE && (st.valid & ZIP_STAT_CRC) &&
        (st.valid & ZIP_STAT_COMP_SIZE) && st.comp_size + st.size / 10 < st.size) {
      file.compressed_size = st.comp_size;
      file.crc = st.crc;
    }
  }
  return fs;
}

std::shared_ptr<const net::OpenFile> StatikFS::unpacked(const File& f) const {
  std::call_once(f.unpack_once, [&] {
    base::Result<std::string> contents = base::Err("statik/fs: archive closed");
    std::string gzip;
    {
      std::lock_guard lock(archive_->mu);
      contents = readEntry(archive_->zip, f.index, f.size, f.name);
      // Only once the plain read has checked the stream against its CRC.
      if (contents.ok() && f.compressed_size > 0) {
        gzip = gzipOf(archive_->zip, f.index, f.compressed_size, f.crc, f.size);
      }
    }
    if (!contents.ok()) {
      std::printf("%s\n", contents.message().c_str());
      return;
    }
    f.unpacked = memoryFile(*contents);
    if (!f.unpacked) std::printf("statik/fs: no memory file for %s\n", base::GoQuote(f.name).c_str());
    if (!gzip.empty() && f.unpacked) {
      f.gzipped = memoryFile(gzip);
      f.gzip_size = f.gzipped ? gzip.size() : 0;
    }
    f.fields = net::MakeFileFields(f.name, f.mtime, *contents, f.gzipped != nullptr);
  });
  return f.unpacked;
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
  if (f->contents) return f->contents;
  auto file = unpacked(*f);
  if (!file) return base::Err("open " + path + ": cannot be unpacked");
  auto contents = std::make_shared<std::string>(size_t(f->size), '\0');
  const ssize_t n = ::pread(file->fd(), contents->data(), contents->size(), 0);
  if (n != ssize_t(contents->size())) return base::Err("open " + path + ": cannot be read");
  return std::shared_ptr<const std::string>(std::move(contents));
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
  node.fields = f->fields;
  if (f->contents) {
    node.bytes = f->contents;
  } else {
    node.file = unpacked(*f);
    if (!node.file) node.status = net::FileNode::Status::kError;
    node.gzip = f->gzipped;
    node.gzip_size = f->gzip_size;
  }
  return node;
}

}  // namespace wm::web
