#include "store/bolt/db.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "base/check.h"
#include "base/try.h"
#include "base/write_all.h"
#include "store/bolt/errors.h"

namespace wm::store::bolt {

namespace {

constexpr uint64_t kAllocSize = 16ull << 20;  // growth step once the mapping reaches it
constexpr uint64_t kMaxMmapStep = 1ull << 30;

base::Error sysErr(const std::string& what) { return base::Err(base::ErrorCode::kIo, what + std::strerror(errno)); }

bool sanePageSize(uint32_t ps) { return ps >= 512 && ps <= (1u << 16) && (ps & (ps - 1)) == 0; }

}  // namespace

Mapping::~Mapping() {
  if (data != nullptr) ::munmap(const_cast<uint8_t*>(data), len);
}

uint64_t MmapSize(uint64_t size, uint32_t page_size) {
  for (int i = 15; i <= 30; ++i) {
    if (size <= (1ull << i)) return 1ull << i;
  }
  uint64_t sz = size;
  if (sz % kMaxMmapStep != 0) sz += kMaxMmapStep - sz % kMaxMmapStep;
  if (sz % page_size != 0) sz = (sz / page_size + 1) * page_size;
  return sz;
}

base::Result<std::unique_ptr<DB>> DB::Open(const std::string& path, unsigned mode, const Options& options) {
  std::unique_ptr<DB> db(new DB());
  db->path_ = path;
  db->no_sync_ = options.no_sync;
  db->fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode));
  if (!db->fd_) return sysErr("open " + path + ": ");
  bool waited = false;
  while (::flock(db->fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return sysErr("flock: ");
    if (!waited && options.on_lock_wait) options.on_lock_wait();
    waited = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  struct stat st;
  if (::fstat(db->fd_.get(), &st) != 0) return sysErr("stat: ");
  uint32_t os_page = static_cast<uint32_t>(::sysconf(_SC_PAGESIZE));
  if (st.st_size == 0) {
    db->page_size_ = options.page_size != 0 ? options.page_size : os_page;
    if (!sanePageSize(db->page_size_)) return base::Err(base::ErrorCode::kInvalidArgument, "invalid page size");
    WM_TRY(db->init());
  } else {
    db->page_size_ = os_page;
    uint8_t buf[4096];
    ssize_t n = ::pread(db->fd_.get(), buf, sizeof buf, 0);
    if (n == static_cast<ssize_t>(sizeof buf)) {
      Meta m = Meta::Read(buf + kPageHeaderSize);
      if (m.Validate().ok() && sanePageSize(m.page_size)) db->page_size_ = m.page_size;
    }
  }
  WM_TRY(db->load());
  return db;
}

DB::~DB() {
  map_.reset();
  if (fd_) ::flock(fd_.get(), LOCK_UN);
}

base::Status DB::init() {
  std::vector<uint8_t> buf(4 * page_size_, 0);
  for (Txid i = 0; i < 2; ++i) {
    Meta m;
    m.page_size = page_size_;
    m.root = 3;
    m.freelist = 2;
    m.pgid = 4;
    m.txid = i;
    m.WritePage(buf.data() + i * page_size_);
  }
  WritePageHeader(buf.data() + 2 * page_size_, 2, kFreelistPageFlag, 0, 0);
  WritePageHeader(buf.data() + 3 * page_size_, 3, kLeafPageFlag, 0, 0);
  WM_TRY(base::WriteAllAt(fd_.get(), buf, 0));
  return sync();
}

base::Status DB::load() {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) return sysErr("stat: ");
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size < 2ull * page_size_) return base::Err(kErrFileTooSmall);
  file_size_ = size;
  datasz_ = MmapSize(size, page_size_);
  WM_TRY(remapLocked());

  Meta metas[2];
  base::Status errs[2];
  bool usable[2];
  for (int i = 0; i < 2; ++i) {
    metas[i] = Meta::Read(map_->data + uint64_t(i) * page_size_ + kPageHeaderSize);
    errs[i] = metas[i].Validate();
    const Meta& m = metas[i];
    bool fits = m.page_size == page_size_ && m.pgid >= 4 && m.pgid <= size / page_size_ && m.root >= 2 &&
                m.root < m.pgid && m.freelist >= 2 && m.freelist < m.pgid;
    if (errs[i].ok() && !fits) errs[i] = base::Err(kErrInvalid);
    usable[i] = errs[i].ok();
  }
  if (!usable[0] && !usable[1]) return errs[0];
  int pick = metas[1].txid > metas[0].txid ? 1 : 0;
  if (!usable[pick]) pick = 1 - pick;
  meta_ = metas[pick];

  const uint8_t* fp = map_->data + meta_.freelist * page_size_;
  PageRef head(fp, page_size_);
  uint64_t len = (uint64_t(head.overflow()) + 1) * page_size_;
  if (head.id() != meta_.freelist || meta_.freelist * page_size_ + len > size) return base::Err(kErrInvalid);
  return freelist_.Read(PageRef(fp, len), meta_.pgid);
}

base::Status DB::remapLocked() {
  void* p = ::mmap(nullptr, datasz_, PROT_READ, MAP_SHARED, fd_.get(), 0);
  if (p == MAP_FAILED) return sysErr("mmap error: ");
  map_ = std::make_shared<Mapping>(static_cast<const uint8_t*>(p), datasz_);
  return base::Status::Ok();
}

uint64_t DB::file_size() const {
  std::lock_guard<std::mutex> lk(mu_);
  return file_size_;
}

base::Status DB::sync() {
  if (no_sync_) return base::Status::Ok();
  if (::fdatasync(fd_.get()) != 0) return sysErr("file sync error: ");
  return base::Status::Ok();
}

base::Status DB::grow(uint64_t sz) {
  uint64_t cur, datasz;
  {
    std::lock_guard<std::mutex> lk(mu_);
    cur = file_size_;
    datasz = datasz_;
  }
  if (sz <= cur) return base::Status::Ok();
  if (datasz < kAllocSize) {
    sz = datasz;
  } else {
    sz += kAllocSize;
  }
  if (::ftruncate(fd_.get(), static_cast<off_t>(sz)) != 0) {
    return sysErr("file resize error: ");
  }
  if (!no_sync_ && ::fsync(fd_.get()) != 0) return sysErr("file sync error: ");
  std::lock_guard<std::mutex> lk(mu_);
  file_size_ = sz;
  return base::Status::Ok();
}

void DB::noteAllocation(Pgid first, size_t count) {
  std::lock_guard<std::mutex> lk(mu_);
  uint64_t minsz = (first + count + 1) * uint64_t(page_size_);
  if (minsz >= datasz_) datasz_ = MmapSize(std::max(file_size_, minsz), page_size_);
}

void DB::publish(const Meta& meta) {
  std::lock_guard<std::mutex> lk(mu_);
  meta_ = meta;
  if (map_ == nullptr || map_->len < datasz_) {
    // Old readers keep the previous mapping alive through their shared pointer.
    (void)remapLocked();
  }
}

void DB::endRead(Txid txid) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = std::lower_bound(readers_.begin(), readers_.end(), std::pair<Txid, size_t>(txid, 0));
  if (it == readers_.end() || it->first != txid) return;
  if (--it->second == 0) readers_.erase(it);
}

void DB::Close() {
  std::lock_guard<std::mutex> wl(writer_mu_);
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return;
  closed_ = true;
  map_.reset();
  if (fd_) ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

base::Result<std::unique_ptr<Tx>> DB::Begin(bool writable) {
  if (writable) {
    std::unique_lock<std::mutex> wl(writer_mu_);
    Meta meta;
    std::shared_ptr<Mapping> map;
    uint64_t fs;
    Txid oldest;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_) return base::Err(kErrDatabaseNotOpen);
      meta = meta_;
      map = map_;
      fs = file_size_;
      oldest = readers_.empty() ? std::numeric_limits<Txid>::max() : readers_.front().first;
    }
    // Pages freed by transaction w were last visible at meta w-1; readers on a
    // meta >= w cannot see them.
    freelist_.Release(oldest);
    meta.txid += 1;
    std::unique_ptr<Tx> tx(new Tx(this, true, meta, std::move(map), fs));
    tx->writer_lock_ = std::move(wl);
    return tx;
  }
  Meta meta;
  std::shared_ptr<Mapping> map;
  uint64_t fs = 0;
  WM_TRY(beginRead(&meta, &map, &fs));
  return std::unique_ptr<Tx>(new Tx(this, false, meta, std::move(map), fs));
}

base::Status DB::beginRead(Meta* meta, std::shared_ptr<Mapping>* map, uint64_t* file_size) {
  std::lock_guard<std::mutex> lk(mu_);
  if (closed_) return base::Err(kErrDatabaseNotOpen);
  if (!readers_.empty() && readers_.back().first == meta_.txid) {
    ++readers_.back().second;
  } else {
    WM_ASSERT(readers_.empty() || readers_.back().first < meta_.txid, "a reader registered on a newer meta");
    readers_.emplace_back(meta_.txid, 1);
  }
  *meta = meta_;
  *map = map_;
  *file_size = file_size_;
  return base::Status::Ok();
}

base::Status DB::Update(const std::function<base::Status(Tx&)>& fn) {
  WM_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, Begin(true));
  base::Status s = fn(*tx);
  if (!s.ok()) {
    tx->Rollback();
    return s;
  }
  return tx->Commit();
}

base::Status DB::View(const std::function<base::Status(Tx&)>& fn) {
  Meta meta;
  std::shared_ptr<Mapping> map;
  uint64_t fs = 0;
  WM_TRY(beginRead(&meta, &map, &fs));
  Tx tx(this, false, meta, std::move(map), fs);  // on the stack: opening a view allocates nothing
  base::Status s = fn(tx);
  base::Status c = tx.Corruption();
  tx.Rollback();
  if (!s.ok()) return s;
  return c;
}

}  // namespace wm::store::bolt
