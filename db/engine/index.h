#pragma once
// One open index of a table. The B-tree record index implements it; the table data and its
// index manager see only this contract.

#include <cstdint>
#include <memory>

#include "db/engine/index_def.h"
#include "db/engine/navigation_info.h"
#include "db/engine/page_item_id.h"
#include "db/engine/search_condition.h"

namespace vov {

class BaseIndexManager;
class TableCursor;

// Where in an index an entry lies; each kind of index keeps its own form.
class IndexPosition {
 public:
  virtual ~IndexPosition() = default;
};

// The state of one FindRecord scan; each kind of index keeps its own form.
class IndexSearchState {
 public:
  virtual ~IndexSearchState() = default;
};

// Where in which index a cursor's current record was found, so that the next step starts there
// instead of searching the tree again. The cursor owns it, the index fills it; it is valid while
// the table state it was taken at is unchanged.
struct IndexPositionCache {
  std::unique_ptr<IndexPosition> position;
  int32_t index_id = -1;
  PageItemID record_id;
  int64_t table_state = -1;
};

class Index {
 public:
  // The manager owns the index and outlives it.
  explicit Index(BaseIndexManager& manager) : index_manager_(manager) {}
  virtual ~Index() = default;
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  const IndexDef& Def() const { return *index_def_; }
  IndexDef& Def() { return *index_def_; }
  BaseIndexManager& Manager() { return index_manager_; }

  // Takes a copy of the definition (nothing when given its own) and builds the index; with a
  // cursor, from every record of the table in the cursor's session.
  virtual void CreateIndex(TableCursor* /*cursor*/, const IndexDef& def) { CopyDef(def); }
  // The index of a table that is being made (no records yet), its storage taken in `session_id`,
  // whose changes the table applies when it is made.
  virtual void CreateEmptyIndex(int32_t /*session_id*/, const IndexDef& def) {
    CreateIndex(nullptr, def);
  }
  virtual void DropIndex(int32_t session_id) = 0;
  virtual void EmptyIndex(int32_t session_id) = 0;
  virtual void OpenIndex(const IndexDef& def) { CopyDef(def); }
  virtual void RebuildTemporaryIndex(TableCursor& cursor) = 0;

  // Navigation in index order (the contract of the record manager's GetRecordBuffer). The step
  // starts from `cache` when it holds info.record_id, and leaves the record reached in it.
  virtual void GetRecordBuffer(int32_t session_id, NavigationInfo& info,
                               IndexPositionCache& cache) = 0;
  // As GetRecordBuffer from a RecordID that no longer exists: the closest record in order.
  virtual void GetClosestRecordBuffer(int32_t session_id, NavigationInfo& info,
                                      IndexPositionCache& cache) = 0;
  // Leaves `cache` knowing only that `record` was last read at `id`, with no position in the
  // tree: a step from `id` then searches again, and still tells when the slot has been given to
  // another record since. Indexes that cannot use that forget everything.
  virtual void RememberRecordOnly(IndexPositionCache& cache, PageItemID /*id*/,
                                  const uint8_t* /*record*/) {
    cache = IndexPositionCache{};
  }
  // 1-based rank of the record in index order; -1 when it is not in the index.
  virtual int64_t GetRecNoByRecordID(int32_t session_id, PageItemID record_id,
                                     const uint8_t* record) = 0;
  // The record of 1-based rank `rec_no`; false when there is none.
  virtual bool GetRecordIDByRecNo(int32_t session_id, int64_t rec_no, PageItemID* record_id) = 0;
  // -1/0/+1 on the first `field_count` key parts.
  virtual int CompareRecordBuffersByIndex(const uint8_t* record1, const uint8_t* record2,
                                          int32_t field_count) = 0;
  // Until reset (false), key comparisons take the string parts of `key_record_buffer` as
  // prefixes: a key part compares only as many characters as the key's value has.
  virtual void SetPartialCompare(const uint8_t* key_record_buffer, bool partial_compare) = 0;

  // Records between two conditions (in either order), estimated from where they fall in the
  // index: about `table_record_count` for the whole index, never more.
  virtual int64_t GetApproxRangeRecordCount(int32_t session_id, int64_t table_record_count,
                                            const IndexRangeBound& c1,
                                            const IndexRangeBound& c2) = 0;
  // A scan of the index: each call with the same state steps to the next entry from `start`
  // towards `end` (null: no condition) in the scan direction, setting `record_id`; false when
  // the scan is over. The first call of a scan without `restart` continues from the record
  // `record_id` / `record_buffer` when it lies beyond the start.
  virtual std::unique_ptr<IndexSearchState> CreateSearchInfo() = 0;
  virtual bool FindRecord(int32_t session_id, bool restart, bool go_forward,
                          const IndexRangeBound* start, const IndexRangeBound* end,
                          const uint8_t* record_buffer, PageItemID* record_id,
                          IndexSearchState* search_info) = 0;

  virtual bool CanInsertRecord(int32_t session_id, const uint8_t* record) = 0;
  virtual bool CanUpdateRecord(int32_t session_id, const uint8_t* old_record,
                               const uint8_t* new_record) = 0;

  // Entry of the cursor's current record and CurrentRecordID.
  virtual void InsertRecord(TableCursor& cursor) = 0;
  virtual void DeleteRecord(TableCursor& cursor) = 0;
  // Before the new record is stored: remove the key of the edit buffer (the record as it was);
  // after: add the key of the current buffer. Nothing when the two keys are equal.
  virtual void UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) = 0;
  virtual int32_t GetMaxEntriesPerPage() = 0;

 protected:
  void CopyDef(const IndexDef& def) {
    if (index_def_.get() == &def) return;
    auto copy = std::make_unique<IndexDef>();
    copy->Assign(def);
    index_def_ = std::move(copy);
  }

 private:
  std::unique_ptr<IndexDef> index_def_ = std::make_unique<IndexDef>();
  BaseIndexManager& index_manager_;
};

}  // namespace vov
