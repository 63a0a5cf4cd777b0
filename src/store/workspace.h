// The workspace store: the data file "data/quillet_blot.db" under the working
// directory with its six buckets, and the operations on the history log,
// environments, projects and document groups. Every operation is one
// transaction: it commits completely or not at all.
//
// NewBolt is the store handle. The program opens one with StartStore() during
// start-up, keeps it as BoltManager in its services and hands it to the
// subsystems that use it (nullptr when the data file could not be opened).
//
// Thread rules: all NewBolt methods may be called from any thread at once; the
// data file allows many readers beside one writer (a second writer waits).
// Console output goes to the stream given at construction, which must outlive
// the handle.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/bolt/db.h"
#include "store/history_writer.h"
#include "store/records.h"

namespace wm::store {

inline constexpr char kDataDir[] = "data";
inline constexpr char kDataFile[] = "quillet_blot.db";
// What callers report for a store operation while the data file is not open.
inline constexpr char kStoreClosed[] = "数据文件没有打开";
// Bucket names, in the order start-up creates them.
inline constexpr const char* kBuckets[] = {"history", "hrel", "env", "env_name", "project", "doc"};

inline constexpr base::ErrorText kErrGetUuid{base::ErrorCode::kNotFound, "get uuid error"};
inline constexpr base::ErrorText kErrEnvIdBad{base::ErrorCode::kInvalidArgument, "环境项目id传递的不正确"};
inline constexpr base::ErrorText kErrEnvMissing{base::ErrorCode::kNotFound, "环境项目id获取失败，因此不能添加"};

struct HistoryPage {
  std::vector<OutData> records;  // newest first
  bool more = false;             // a further, older entry exists after a full page
};

class NewBolt {
 public:
  NewBolt(std::unique_ptr<bolt::DB> db, std::ostream& console);
  ~NewBolt();

  bolt::DB& boltdb() { return *boltdb_; }

  // Creates the six buckets when missing; one error line per failure on the console.
  void CreateBuckets();

  // --- history log ---
  // Saves `record` as the newest entry of request key `md5`, replacing that
  // request's previous entry; sets Uuid (the new sequence number) and Md5UUid.
  base::Status UpdateHistory(const std::string& md5, OutData record);
  // UpdateHistory for each (key, record) pair in order, all in one write
  // transaction: every save is written or none. Sets each record's Uuid and Md5UUid.
  base::Status UpdateHistoryGroup(const std::vector<std::pair<const std::string*, OutData*>>& saves);
  // Hands the save of `record` under request key `md5` to the history writer
  // and returns at once; saves are written in the order of these calls, in
  // group commits (see HistoryWriter). Returns false after Close().
  bool SaveHistory(std::string md5, OutData record) { return history_->Enqueue(std::move(md5), std::move(record)); }
  // Returns once every save handed over before the call has been written or reported.
  void FlushHistory() { history_->Flush(); }
  HistoryWriter& history_writer() { return *history_; }
  // One page of at most page_size entries older than start_id (newest when
  // empty) whose HeaderBase "URL" or Base "requrl" contains `search` (entries
  // without a URL always match); entries that do not decode are passed over.
  base::Result<HistoryPage> GetHistory(const std::string& start_id, const std::string& search, int page_size);
  // The entry of request key `md5`: "get uuid error" when the key is unknown;
  // nullopt without error when the entry is gone or does not decode.
  base::Result<std::optional<OutData>> GetHistoryByUUID(const std::string& md5);
  // Deletes history entry `seq` (decimal) and index entry `md5`, independently.
  // A non-numeric seq gives the number parser's error and changes nothing.
  base::Status DelHistory(const std::string& seq, const std::string& md5);

  // --- environments, projects, document groups ---
  base::Status AddEnvName(const std::string& name);
  // Renames environment id when its record decodes; always true.
  bool UPdateEnvName(int64_t id, const std::string& name);
  base::Result<std::vector<EnvName>> GetEnvName();
  // Sets variable `key` of environment `id` (id text used verbatim in the key).
  base::Status UPdateEnv(const std::string& id, const std::string& key, const std::string& value);
  // Variables of environment `id`: whole keys when full_keys, else the keys with
  // every occurrence of the prefix "env_<id>_" removed.
  base::Result<std::map<std::string, std::string>> GetEnv(const std::string& id, bool full_keys);
  base::Status AddProject(const std::string& name);
  base::Result<std::vector<Project>> GetProjectName();
  base::Result<std::vector<Project>> GetProName() { return GetProjectName(); }
  // Adds group `name` to project `pro` under key "doc_<pro>_<n>".
  base::Status AddDoc(const std::string& name, const std::string& pro);
  // Groups of project `pro` in key order; prints the prefix and each entry on the console.
  base::Result<std::vector<Doc>> GetProDoc(const std::string& pro);

  // Writes every queued history save, waits for the store write in flight,
  // then closes the data file; every later operation fails with "database not
  // open". Idempotent; any thread.
  void Close();

  // --- debugging aids ---
  // Puts key/value as raw text into `bucket`.
  base::Status Update(const std::string& bucket, const std::string& key, const std::string& value);
  // Prints the whole bucket on the console.
  void Get(const std::string& bucket);

 private:
  std::unique_ptr<bolt::DB> boltdb_;
  std::ostream& console_;
  std::unique_ptr<HistoryWriter> history_;  // after boltdb_: drained before the file closes
};

// Opens (creating when needed) <working_dir>/data/quillet_blot.db and prints
// "start" and the file's path on `console`. An empty working_dir means the
// process's current directory. Options are for tests (the lock-wait notice is
// added here).
base::Result<std::unique_ptr<NewBolt>> InitBolt(std::ostream& console, const std::string& working_dir = "",
                                               bolt::Options options = {});

// The start-up step: InitBolt, then create the buckets. Prints the error and
// returns nullptr when opening fails.
std::unique_ptr<NewBolt> StartStore(std::ostream& console, const std::string& working_dir = "");

// Parses decimal text like Go's strconv.Atoi; the error text is the one Atoi gives.
base::Result<int64_t> ParseDecimal(const std::string& text);

}  // namespace wm::store
