#include "store/workspace.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "base/go_quote.h"
#include "base/try.h"
#include "store/bolt/errors.h"

namespace wm::store {

using base::Err;
using base::Status;
using bolt::Bucket;
using bolt::Item;
using bolt::Tx;

namespace {

base::Result<Bucket*> bucketOf(Tx& tx, const char* name) {
  Bucket* b = tx.GetBucket(name);
  if (b == nullptr) {
    Status c = tx.Corruption();
    return c.ok() ? Err(bolt::kErrBucketNotFound) : c.error();
  }
  return b;
}

// Adds a record under the bucket's next sequence number (as itob key unless key_for gives one).
template <typename MakeRecord>
Status addNumbered(bolt::DB& db, const char* bucket, MakeRecord make) {
  return db.Update([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* b, bucketOf(tx, bucket));
    WM_ASSIGN_OR_RETURN(uint64_t seq, b->NextSequence());
    auto [key, bytes] = make(seq);
    if (!bytes.ok()) return bytes.error();
    return b->Put(key, *bytes);
  });
}

// Decodes every entry of `bucket` (from the first key at or after `from` while
// keys start with `prefix`), passing over entries that do not decode.
template <typename R>
base::Result<std::vector<R>> listRecords(bolt::DB& db, const char* bucket, const std::string& prefix,
                                         const std::function<void(std::string_view, std::string_view)>& visit = {}) {
  std::vector<R> out;
  Status s = db.View([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* b, bucketOf(tx, bucket));
    bolt::Cursor c = b->NewCursor();
    for (Item it = prefix.empty() ? c.First() : c.Seek(prefix); it && it.key.substr(0, prefix.size()) == prefix;
         it = c.Next()) {
      if (visit) visit(it.key, it.value);
      R r;
      if (Decode(it.value, &r).ok()) out.push_back(std::move(r));
    }
    return Status::Ok();
  });
  if (!s.ok()) return s.error();
  return out;
}

}  // namespace

base::Result<int64_t> ParseDecimal(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  const char* digits = begin;
  if (digits != end && (*digits == '+' || *digits == '-')) ++digits;
  bool all_digits = digits != end;
  for (const char* p = digits; p != end; ++p) all_digits = all_digits && *p >= '0' && *p <= '9';
  if (!all_digits) {
    return Err(base::ErrorCode::kInvalidArgument, "strconv.Atoi: parsing " + base::GoQuote(text) + ": invalid syntax");
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(*begin == '+' ? begin + 1 : begin, end, v);
  if (ec != std::errc() || ptr != end) {
    return Err(base::ErrorCode::kInvalidArgument,
               "strconv.Atoi: parsing " + base::GoQuote(text) + ": value out of range");
  }
  return v;
}

NewBolt::NewBolt(std::unique_ptr<bolt::DB> db, std::ostream& console)
    : boltdb_(std::move(db)), console_(console), history_(std::make_unique<HistoryWriter>(*this, console)) {}

NewBolt::~NewBolt() { history_->Close(); }

void NewBolt::Close() {
  history_->Close();
  boltdb_->Close();
}

void NewBolt::CreateBuckets() {
  Status s = boltdb_->Update([&](Tx& tx) {
    for (const char* name : kBuckets) {
      auto b = tx.CreateBucketIfNotExists(name);
      if (!b.ok()) console_ << b.message() << "\n";
    }
    return Status::Ok();
  });
  if (!s.ok()) console_ << s.message() << "\n";
}

Status NewBolt::UpdateHistory(const std::string& md5, OutData record) {
  return UpdateHistoryGroup({{&md5, &record}});
}

Status NewBolt::UpdateHistoryGroup(const std::vector<std::pair<const std::string*, OutData*>>& saves) {
  return boltdb_->Update([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* h, bucketOf(tx, "history"));
    WM_ASSIGN_OR_RETURN(Bucket* rel, bucketOf(tx, "hrel"));
    for (const auto& [md5, record] : saves) {
      if (auto old = rel->Get(*md5); old && !old->empty()) {
        std::string old_key(*old);
        (void)rel->Delete(*md5);
        (void)h->Delete(old_key);
      }
      WM_ASSIGN_OR_RETURN(uint64_t seq, h->NextSequence());
      record->Uuid = std::to_string(seq);
      record->Md5UUid = *md5;
      WM_ASSIGN_OR_RETURN(std::string bytes, Encode(*record));
      WM_TRY(h->Put(itob(seq), bytes));
      WM_TRY(rel->Put(*md5, itob(seq)));
    }
    return Status::Ok();
  });
}

base::Result<HistoryPage> NewBolt::GetHistory(const std::string& start_id, const std::string& search, int page_size) {
  HistoryPage page;
  Status s = boltdb_->View([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* h, bucketOf(tx, "history"));
    bolt::Cursor c = h->NewCursor();
    Item it;
    if (start_id.empty()) {
      it = c.Last();
    } else {
      auto n = ParseDecimal(start_id);
      uint64_t id = n.ok() ? static_cast<uint64_t>(*n) : 0;
      it = c.Seek(itob(id));
      if (!it) return Status::Ok();
      it = c.Prev();
    }
    int count = 0;
    while (it && count < page_size) {
      OutData r;
      if (Decode(it.value, &r).ok()) {
        // The address as sent ("URL", percent-encoded) or as the page shows it (base "requrl").
        auto url = r.HeaderBase.find("URL");
        auto shown = r.Base.find("requrl");
        if (search.empty() || url == r.HeaderBase.end() || url->second.find(search) != std::string::npos ||
            (shown != r.Base.end() && shown->second.find(search) != std::string::npos)) {
          page.records.push_back(std::move(r));
          ++count;
        }
      }
      it = c.Prev();
    }
    page.more = count >= page_size && static_cast<bool>(it);
    return Status::Ok();
  });
  if (!s.ok()) return s.error();
  return page;
}

base::Result<std::optional<OutData>> NewBolt::GetHistoryByUUID(const std::string& md5) {
  std::optional<OutData> out;
  Status s = boltdb_->View([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* rel, bucketOf(tx, "hrel"));
    WM_ASSIGN_OR_RETURN(Bucket* h, bucketOf(tx, "history"));
    auto key = rel->Get(md5);
    if (!key || key->empty()) return Err(kErrGetUuid);
    if (auto v = h->Get(*key)) {
      OutData r;
      if (Decode(*v, &r).ok()) out = std::move(r);
    }
    return Status::Ok();
  });
  if (!s.ok()) return s.error();
  return out;
}

Status NewBolt::DelHistory(const std::string& seq, const std::string& md5) {
  WM_ASSIGN_OR_RETURN(int64_t n, ParseDecimal(seq));
  return boltdb_->Update([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* h, bucketOf(tx, "history"));
    WM_ASSIGN_OR_RETURN(Bucket* rel, bucketOf(tx, "hrel"));
    WM_TRY(h->Delete(itob(static_cast<uint64_t>(n))));
    return rel->Delete(md5);
  });
}

Status NewBolt::AddEnvName(const std::string& name) {
  return addNumbered(*boltdb_, "env_name", [&](uint64_t seq) {
    return std::pair{itob(seq), Encode(EnvName{static_cast<int64_t>(seq), name})};
  });
}

bool NewBolt::UPdateEnvName(int64_t id, const std::string& name) {
  (void)boltdb_->Update([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* b, bucketOf(tx, "env_name"));
    std::string key = itob(static_cast<uint64_t>(id));
    auto v = b->Get(key);
    EnvName r;
    if (!v || !Decode(*v, &r).ok()) return Err(base::ErrorCode::kNotFound, "no such environment");
    WM_ASSIGN_OR_RETURN(std::string bytes, Encode(EnvName{r.Id, name}));
    return b->Put(key, bytes);
  });
  return true;
}

base::Result<std::vector<EnvName>> NewBolt::GetEnvName() { return listRecords<EnvName>(*boltdb_, "env_name", ""); }

Status NewBolt::UPdateEnv(const std::string& id, const std::string& key, const std::string& value) {
  auto n = ParseDecimal(id);
  if (!n.ok()) return Err(kErrEnvIdBad);
  return boltdb_->Update([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* names, bucketOf(tx, "env_name"));
    WM_ASSIGN_OR_RETURN(Bucket* env, bucketOf(tx, "env"));
    if (!names->Get(itob(static_cast<uint64_t>(*n)))) {
      Status c = tx.Corruption();
      return c.ok() ? Status(Err(kErrEnvMissing)) : c;
    }
    return env->Put("env_" + id + "_" + key, value);
  });
}

base::Result<std::map<std::string, std::string>> NewBolt::GetEnv(const std::string& id, bool full_keys) {
  std::map<std::string, std::string> out;
  std::string prefix = "env_" + id + "_";
  Status s = boltdb_->View([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* env, bucketOf(tx, "env"));
    bolt::Cursor c = env->NewCursor();
    for (Item it = c.Seek(prefix); it && it.key.substr(0, prefix.size()) == prefix; it = c.Next()) {
      std::string key(it.key);
      if (!full_keys) {
        std::string bare;
        for (size_t pos = 0;;) {
          size_t hit = key.find(prefix, pos);
          bare.append(key, pos, hit == std::string::npos ? std::string::npos : hit - pos);
          if (hit == std::string::npos) break;
          pos = hit + prefix.size();
        }
        key = std::move(bare);
      }
      out[key] = std::string(it.value);
    }
    return Status::Ok();
  });
  if (!s.ok()) return s.error();
  return out;
}

Status NewBolt::AddProject(const std::string& name) {
  return addNumbered(*boltdb_, "project", [&](uint64_t seq) {
    return std::pair{itob(seq), Encode(Project{static_cast<int64_t>(seq), name})};
  });
}

base::Result<std::vector<Project>> NewBolt::GetProjectName() { return listRecords<Project>(*boltdb_, "project", ""); }

Status NewBolt::AddDoc(const std::string& name, const std::string& pro) {
  return addNumbered(*boltdb_, "doc", [&](uint64_t seq) {
    std::string key = "doc_" + pro + "_" + std::to_string(seq);
    return std::pair{key, Encode(Doc{key, name})};
  });
}

base::Result<std::vector<Doc>> NewBolt::GetProDoc(const std::string& pro) {
  std::string prefix = "doc_" + pro + "_";
  console_ << prefix << "\n";
  return listRecords<Doc>(*boltdb_, "doc", prefix, [&](std::string_view k, std::string_view v) {
    console_ << "key=" << k << ", value=" << v << "\n";
  });
}

Status NewBolt::Update(const std::string& bucket, const std::string& key, const std::string& value) {
  return boltdb_->Update([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* b, bucketOf(tx, bucket.c_str()));
    return b->Put(key, value);
  });
}

void NewBolt::Get(const std::string& bucket) {
  console_ << "get\n";
  Status s = boltdb_->View([&](Tx& tx) -> Status {
    WM_ASSIGN_OR_RETURN(Bucket* b, bucketOf(tx, bucket.c_str()));
    return b->ForEach([&](std::string_view k, std::string_view v, bool) {
      // Keys shorter than 8 bytes are read as a big-endian number of their own length.
      uint64_t n = 0;
      for (size_t i = 0; i < k.size() && i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(k[i]);
      console_ << n << "\n" << "key=" << k << ", value=" << v << "\n";
      return Status::Ok();
    });
  });
  console_ << (s.ok() ? std::string("<nil>") : s.message()) << "\n";
}

base::Result<std::unique_ptr<NewBolt>> InitBolt(std::ostream& console, const std::string& working_dir,
                                               bolt::Options options) {
  console << "start\n";
  std::string wd = working_dir;
  if (wd.empty()) {
    std::error_code ec;
    wd = std::filesystem::current_path(ec).string();
    if (ec) {
      console << ec.message() << "\n";
      return Err(ec.message());
    }
  }
  std::filesystem::path dir = std::filesystem::path(wd) / kDataDir;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);  // mode 0777 less the umask
    if (ec) console << "mkdir " << dir.string() << ": " << ec.message() << "\n";
  }
  std::string path = (dir / kDataFile).string();
  if (!options.on_lock_wait) {
    options.on_lock_wait = [&console, path] { console << "数据文件正被另一个进程使用，等待它释放: " << path << std::endl; };
  }
  auto db = bolt::DB::Open(path, 0644, options);
  if (!db.ok()) {
    console << db.message() << "\n";
    return db.error();
  }
  console << "数据保存地址:" << path << "\n";
  return std::make_unique<NewBolt>(std::move(*db), console);
}

std::unique_ptr<NewBolt> StartStore(std::ostream& console, const std::string& working_dir) {
  auto handle = InitBolt(console, working_dir);
  if (!handle.ok()) return nullptr;  // InitBolt has printed the error
  (*handle)->CreateBuckets();
  return std::move(*handle);
}

}  // namespace wm::store
