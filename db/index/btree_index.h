#pragma once
// A table's index as the table data sees it, kept in a B-tree record index over the pages of
// the page manager it is given. Records are read through the table's record manager: to build
// full keys when cut values tie, to fill the index from the table, and to answer navigation.

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "db/engine/base_index_manager.h"
#include "db/engine/base_record_manager.h"
#include "db/engine/index.h"
#include "db/engine/page_item_id.h"
#include "db/index/btree_record_index.h"
#include "db/platform/exception.h"

namespace vov {

// 20145: an index entry lists a record its slot does not hold. The table the index belongs to
// names itself in the error it passes on.
class IndexedRecordMissing : public Exception {
 public:
  IndexedRecordMissing(int32_t index_page_no, PageItemID record_id)
      : Exception(20145,
                  "Record not found. Possible data corruption. An entry of index page %d lists "
                  "slot %d of page %d, which holds no record",
                  {int64_t{index_page_no}, int64_t{record_id.page_item_no},
                   int64_t{record_id.page_no}}),
        index_page_no_(index_page_no),
        record_id_(record_id) {}
  int32_t IndexPageNo() const { return index_page_no_; }
  PageItemID RecordID() const { return record_id_; }

 private:
  int32_t index_page_no_;
  PageItemID record_id_;
};

class BTreeIndex : public Index, private IndexRecordReader {
 public:
  // `page_manager` must outlive the index; the manager's table must have its fields.
  BTreeIndex(BaseIndexManager& manager, PageManager& page_manager);

  // Fills the index from the table's records in physical order. A unique or primary index
  // over two equal keys raises 30320 / 30319 and leaves no page behind.
  void CreateIndex(TableCursor* cursor, const IndexDef& def) override;
  void CreateEmptyIndex(int32_t session_id, const IndexDef& def) override;
  void DropIndex(int32_t session_id) override;
  void EmptyIndex(int32_t session_id) override;
  void OpenIndex(const IndexDef& def) override;
  void RebuildTemporaryIndex(TableCursor& cursor) override;

  void GetRecordBuffer(int32_t session_id, NavigationInfo& info,
                       IndexPositionCache& cache) override;
  // From a record that is gone: its key comes from the cache when the cache holds it, else
  // from info.record_buffer (the record as the cursor last read it). Next: the first entry
  // after it; Prior: the last entry before it; Current: the entry now in its place, or the last.
  void RememberRecordOnly(IndexPositionCache& cache, PageItemID id,
                          const uint8_t* record) override;
  void GetClosestRecordBuffer(int32_t session_id, NavigationInfo& info,
                              IndexPositionCache& cache) override;
  int64_t GetRecNoByRecordID(int32_t session_id, PageItemID record_id,
                             const uint8_t* record) override;
  bool GetRecordIDByRecNo(int32_t session_id, int64_t rec_no, PageItemID* record_id) override;
  int CompareRecordBuffersByIndex(const uint8_t* record1, const uint8_t* record2,
                                  int32_t field_count) override;
  void SetPartialCompare(const uint8_t* key_record_buffer, bool partial_compare) override;
  int64_t GetApproxRangeRecordCount(int32_t session_id, int64_t table_record_count,
                                    const IndexRangeBound& c1, const IndexRangeBound& c2) override;
  std::unique_ptr<IndexSearchState> CreateSearchInfo() override;
  // 20077 for a search state this index did not create.
  bool FindRecord(int32_t session_id, bool restart, bool go_forward, const IndexRangeBound* start,
                  const IndexRangeBound* end, const uint8_t* record_buffer, PageItemID* record_id,
                  IndexSearchState* search_info) override;
  bool CanInsertRecord(int32_t session_id, const uint8_t* record) override;
  bool CanUpdateRecord(int32_t session_id, const uint8_t* old_record,
                       const uint8_t* new_record) override;
  void InsertRecord(TableCursor& cursor) override;
  void DeleteRecord(TableCursor& cursor) override;
  void UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) override;
  int32_t GetMaxEntriesPerPage() override { return records_index_.GetMaxEntriesPerPage(); }

  BTreeRecordIndex& RecordIndex() { return records_index_; }

 private:
  bool ReadRecordForIndex(int32_t session_id, const uint8_t* reference,
                          uint8_t* record_buffer) override;
  BaseRecordManager& Records();
  bool ReadRecord(int32_t session_id, PageItemID id, uint8_t* buffer);
  // Inserts every record of the table; `unique`: raise on the first key already there.
  void Fill(int32_t session_id, bool unique);
  struct CachedPosition;
  // The cache's position when it holds `id` in this index as the tree now is; else null.
  const CachedPosition* Cached(const IndexPositionCache& cache, PageItemID id);
  // The position of `id` in the index from the cache or a descent; false when not there. A
  // descent reads the record first; `record`, when given, keeps it (empty when none was read).
  bool PositionOf(int32_t session_id, PageItemID id, IndexPositionCache& cache, KeyPath* position,
                  std::vector<uint8_t>* record = nullptr);
  // Whether the record the cache remembers at `id` has been replaced since: the table changed,
  // and the slot now holds a record whose key is neither the remembered one nor that of
  // `holder_record` (the caller's copy of its current record, when it has one).
  bool SlotTakenByAnotherRecord(int32_t session_id, PageItemID id, const uint8_t* holder_record,
                                const IndexPositionCache& cache);
  // Reads the record at `position` into info and remembers the position.
  void Answer(int32_t session_id, const KeyPath& position, NavigationInfo& info,
              IndexPositionCache& cache);
  void Remember(const KeyPath& position, PageItemID id, const uint8_t* record,
                IndexPositionCache& cache);
  // Every position cached so far becomes stale.
  void TreeChanged();

  BTreeRecordIndex records_index_;
  // Names the tree as it is now, unique across every index object of the process: a key path
  // cached before a change may point elsewhere after it, even where the table state did not
  // move (a change of a batch still pending), and a cache may outlive the index object.
  uint64_t tree_version_ = 0;
  // Where the last search found its record, as the tree was then: reading the record found
  // (what a cursor does right after a search) starts there instead of descending again.
  struct FoundPosition {
    bool valid = false;
    PageItemID id;
    int32_t session_id = 0;
    uint64_t tree_version = 0;
    int64_t table_state = -1;
    KeyPath path;
  };
  FoundPosition last_found_;
};

// Index objects for a table whose B-trees live in `page_manager` (which must outlive them).
IndexFactory BTreeIndexFactory(PageManager& page_manager);
// The page manager of a table's indexes; it must outlive them.
using TablePageManager = std::function<PageManager&(TableData& table)>;
// Index objects whose B-trees live in the page manager `pages_of` gives for their table.
IndexFactory BTreeIndexFactory(TablePageManager pages_of);

}  // namespace vov
