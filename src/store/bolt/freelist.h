// Freelist: the set of page ids that a writer may reuse. Ids freed by a write
// transaction stay pending under that transaction's id until no open reader can
// still see them (Release), then become allocatable. The page image lists free
// and pending ids together in ascending order; a count of 0xFFFF or more is
// written as 0xFFFF with the real count in the first 8-byte slot.
//
// Thread rules: owned by the database and touched only by the single writer
// (under the writer lock).
#pragma once

#include <map>
#include <unordered_set>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/bolt/page.h"

namespace wm::store::bolt {

class Freelist {
 public:
  // Replaces the contents with the ids on freelist page `p`. Ids must lie in
  // [2, high_water); a malformed page gives "invalid database".
  base::Status Read(PageRef p, Pgid high_water);

  // Parses the ids of a freelist page image without changing any state.
  static base::Result<std::vector<Pgid>> ParseIds(PageRef p);

  // Number of free plus pending ids.
  size_t Count() const;
  size_t FreeCount() const { return ids_.size(); }
  // Bytes the page image needs: header + 8 per id (+8 when the count form is used).
  size_t Size() const;
  // Writes the page image (flags, count, ids) into buf, which holds at least Size()
  // zeroed bytes. The caller sets id and overflow.
  void Write(uint8_t* buf) const;

  // Takes the lowest run of n consecutive free ids for transaction txid and
  // returns its first id, or 0 when there is no such run.
  Pgid Allocate(Txid txid, size_t n);
  // Marks page `first` and its `overflow` following slots as freed by txid.
  // Freeing an id twice records an error (see error()), never aborts.
  void Free(Txid txid, Pgid first, uint32_t overflow);
  // Makes allocatable every pending id freed by a transaction with id <= upto.
  void Release(Txid upto);
  // Undoes Free and Allocate calls made by txid (the transaction rolled back).
  void Rollback(Txid txid);
  // Forgets the allocation log of txid after a successful commit.
  void Committed(Txid txid);

  bool IsFree(Pgid id) const;
  std::vector<Pgid> AllIds() const;
  const std::string& error() const { return error_; }
  void ClearError() { error_.clear(); }

 private:
  // In checked builds, aborts unless ids_ is strictly ascending, no id is a
  // meta page, and no id is both free and pending. Read() rejects files that
  // break these, so afterwards only this class's own logic can.
  void assertConsistent() const;

  std::vector<Pgid> ids_;                      // free, ascending
  std::map<Txid, std::vector<Pgid>> pending_;  // freed, not yet reusable
  std::unordered_set<Pgid> pending_set_;      // all pending ids, for double-free checks
  std::map<Txid, std::vector<Pgid>> allocs_;   // ids taken from ids_ by a live transaction
  std::string error_;
};

}  // namespace wm::store::bolt
