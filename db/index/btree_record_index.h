#pragma once
// The index of a table's records: one leaf entry per record, its short key and its 6-byte
// record reference (page number, then item number). This is the tree side of the record index;
// the cursor side (record buffers, navigation info, search states) is layered on it by the
// table data.

#include <cstdint>
#include <memory>

#include "db/disk/page_manager.h"
#include "db/engine/index_def.h"
#include "db/index/btree.h"
#include "db/index/key_path.h"
#include "db/index/record_key_ref.h"

namespace vov {

inline constexpr int kRecordReferenceSize = 6;

// Writes a record reference: page number (signed 32-bit), item number (unsigned 16-bit).
void StoreRecordReference(int32_t page_no, uint16_t item_no, uint8_t* out);

// Records a distinct scan may hide, by the bitmap number of their index position.
class IndexPositionBitmap {
 public:
  virtual ~IndexPositionBitmap() = default;
  virtual bool IsVisible(int64_t bitmap_rec_no) const = 0;
  virtual void Hide(int64_t bitmap_rec_no) = 0;
};

// The state of one FindRecord scan.
struct IndexSearchInfo {
  bool started = false;
  bool forward = true;
  KeyPath current;
  bool has_end = false;
  KeyPath end;  // the last position the scan may reach
  // An equal key was found at the start and the end bound is the same: the end is searched
  // only if the scan goes on past the first result (a point lookup descends once).
  bool end_pending = false;
};

class BTreeRecordIndex {
 public:
  // `page_manager`, `field_defs` and `reader` must outlive the index.
  BTreeRecordIndex(PageManager& page_manager, const FieldDefs* field_defs,
                   IndexRecordReader* reader);

  // Takes a new root and records its page number in `index_def` and in the index's copy.
  void CreateIndex(int32_t session_id, IndexDef& index_def);
  void OpenIndex(const IndexDef& index_def);
  void DropIndex(int32_t session_id);
  void EmptyIndex(int32_t session_id);

  void InsertRecord(int32_t session_id, const uint8_t* record_buffer, const uint8_t* record_id);
  // Raises 20027 when the entry is not there.
  void DeleteRecord(int32_t session_id, const uint8_t* record_buffer, const uint8_t* record_id);
  // Before the new record is stored the old entry goes (20250 when missing), after it the new
  // one comes; nothing happens when the full keys are equal.
  void UpdateRecord(int32_t session_id, const uint8_t* old_record, const uint8_t* new_record,
                    const uint8_t* record_id, bool before_new_record_is_stored);
  bool CanInsertRecord(int32_t session_id, const uint8_t* record_buffer);
  bool CanUpdateRecord(int32_t session_id, const uint8_t* old_record, const uint8_t* new_record);

  bool GetIndexPosition(int32_t session_id, const uint8_t* record_id, const uint8_t* record_buffer,
                        KeyPath* position);
  // The first entry at or after where (record key, record_id) belongs, whether or not it is in
  // the index; false when every entry is before it.
  bool GetIndexPositionOrNext(int32_t session_id, const uint8_t* record_id,
                              const uint8_t* record_buffer, KeyPath* position);
  bool GetFirstPosition(int32_t session_id, KeyPath* position);
  bool GetLastPosition(int32_t session_id, KeyPath* position);
  bool Next(int32_t session_id, KeyPath* position);
  bool Prior(int32_t session_id, KeyPath* position);
  // First or last entry satisfying `bound` (its key from its record buffer).
  bool FindByCondition(int32_t session_id, bool first, const IndexRangeBound& bound,
                       KeyPath* position);
  void GetRecordIDByIndexPosition(int32_t session_id, const KeyPath& position, uint8_t* record_id);
  static int CompareRecordPositionsInIndex(const KeyPath* p1, const KeyPath* p2);

  // -1 when the record is not in the index.
  int64_t GetRecNoByRecordID(int32_t session_id, const uint8_t* record_id,
                             const uint8_t* record_buffer);
  void GetRecordIDByRecNo(int32_t session_id, int64_t rec_no, uint8_t* record_id);
  int32_t GetMaxEntriesPerPage() const { return tree_.GetMaxEntriesPerPage(); }

  void ApplyDistinctToRecordBitmap(int32_t session_id, IndexPositionBitmap* bitmap,
                                   int32_t distinct_field_count);
  int CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                  int32_t index_field_count);
  static int CompareConditions(SearchCondition c1, SearchCondition c2);
  int64_t GetApproxRangeRecordCount(int32_t session_id, int64_t table_record_count,
                                    const IndexRangeBound& c1, const IndexRangeBound& c2);

  static std::unique_ptr<IndexSearchInfo> CreateSearchInfo() {
    return std::make_unique<IndexSearchInfo>();
  }
  // One step of a scan from `start` (or the given record) towards `end`: true with
  // `record_id` set to the entry reached, false when the scan is over. A null `start` or `end`
  // is no condition. Raises 20077 without a search state, 20078 on Restart of a started scan.
  bool FindRecord(int32_t session_id, bool restart, bool go_forward, const IndexRangeBound* start,
                  const IndexRangeBound* end, const uint8_t* record_buffer, uint8_t* record_id,
                  IndexSearchInfo* search_info);

  void CheckIntegrity(int32_t session_id);
  const IndexDef& Definition() const { return index_def_; }
  RecordKeyRef& KeyRef() { return key_ref_; }
  BTree& Tree() { return tree_; }

 private:
  void RequireRoot(int32_t code) const;
  // Makes the search key of `bound` and restricts the comparison as it says; the returned
  // guard undoes the restriction.
  struct BoundScope;

  PageManager& page_manager_;
  const FieldDefs* field_defs_;
  IndexRecordReader* reader_;
  IndexDef index_def_;
  RecordKeyRef key_ref_;
  BTree tree_;
  std::vector<uint8_t> key_;  // the search key of the operation running
  std::vector<uint8_t> compared_keys_[2];  // full keys of two record buffers being compared
  std::vector<uint8_t> key2_;
};

}  // namespace vov
