#pragma once
// A table's index as the table data sees it, kept in a B-tree record index over the pages of
// the page manager it is given. Records are read through the table's record manager: to build
// full keys when cut values tie, to fill the index from the table, and to answer navigation.

#include <cstdint>
#include <functional>
#include <vector>

#include "db/engine/base_index_manager.h"
#include "db/engine/base_record_manager.h"
#include "db/engine/index.h"
#include "db/index/btree_record_index.h"

namespace vov {

class BTreeIndex : public Index, private IndexRecordReader {
 public:
  // `page_manager` must outlive the index; the manager's table must have its fields.
  BTreeIndex(BaseIndexManager& manager, PageManager& page_manager);

  // Fills the index from the table's records in physical order. A unique or primary index
  // over two equal keys raises 30320 / 30319 and leaves no page behind.
  void CreateIndex(TableCursor* cursor, const IndexDef& def) override;
  void DropIndex(int32_t session_id) override;
  void EmptyIndex(int32_t session_id) override;
  void OpenIndex(const IndexDef& def) override;
  void RebuildTemporaryIndex(TableCursor& cursor) override;

  void GetRecordBuffer(int32_t session_id, NavigationInfo& info) override;
  // From a record that is gone: its key comes from the position cache when the cache holds it,
  // else from info.record_buffer (the record as the cursor last read it). Next: the first entry
  // after it; Prior: the last entry before it; Current: the entry now in its place, or the last.
  void GetClosestRecordBuffer(int32_t session_id, NavigationInfo& info) override;
  int64_t GetRecNoByRecordID(int32_t session_id, PageItemID record_id,
                             const uint8_t* record) override;
  bool GetRecordIDByRecNo(int32_t session_id, int64_t rec_no, PageItemID* record_id) override;
  int CompareRecordBuffersByIndex(const uint8_t* record1, const uint8_t* record2,
                                  int32_t field_count) override;
  bool CanInsertRecord(int32_t session_id, const uint8_t* record) override;
  bool CanUpdateRecord(int32_t session_id, const uint8_t* old_record,
                       const uint8_t* new_record) override;
  void InsertRecord(TableCursor& cursor) override;
  void DeleteRecord(TableCursor& cursor) override;
  void UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) override;
  int32_t GetMaxEntriesPerPage() override { return records_index_.GetMaxEntriesPerPage(); }

  // Records between two conditions, estimated from their positions in the tree.
  int64_t GetApproxRangeRecordCount(int32_t session_id, const IndexRangeBound& bound1,
                                    const IndexRangeBound& bound2);
  // One step of a range scan (see BTreeRecordIndex::FindRecord); `record_id` in: the record to
  // continue from, out: the record reached.
  bool FindRecord(int32_t session_id, bool restart, bool go_forward, const IndexRangeBound* start,
                  const IndexRangeBound* end, const uint8_t* record_buffer, PageItemID* record_id,
                  IndexSearchInfo* search_info);
  BTreeRecordIndex& RecordIndex() { return records_index_; }

 private:
  bool ReadRecordForIndex(int32_t session_id, const uint8_t* reference,
                          uint8_t* record_buffer) override;
  BaseRecordManager& Records();
  bool ReadRecord(int32_t session_id, PageItemID id, uint8_t* buffer);
  // Inserts every record of the table; `unique`: raise on the first key already there.
  void Fill(int32_t session_id, bool unique);
  // The position of `id` in the index from the cache or a descent; false when not there.
  bool PositionOf(int32_t session_id, PageItemID id, KeyPath* position);
  // Reads the record at `position` into info and remembers the position.
  void Answer(int32_t session_id, const KeyPath& position, NavigationInfo& info);
  void Remember(const KeyPath& position, PageItemID id, const uint8_t* record);
  void ForgetPosition() { cache_.table_state = -1; }

  BTreeRecordIndex records_index_;
  IndexPositionCache cache_;
  std::vector<uint8_t> cached_record_;  // the record at the cached position
};

// Index objects for a table whose B-trees live in `page_manager` (which must outlive them).
IndexFactory BTreeIndexFactory(PageManager& page_manager);
// The page manager of a table's indexes; it must outlive them.
using TablePageManager = std::function<PageManager&(TableData& table)>;
// Index objects whose B-trees live in the page manager `pages_of` gives for their table.
IndexFactory BTreeIndexFactory(TablePageManager pages_of);

}  // namespace vov
