#pragma once
// The cursor over a table data object of this process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/engine/blob_value_stream.h"
#include "db/engine/constraint_def.h"
#include "db/engine/database_mutex.h"
#include "db/engine/cursor.h"
#include "db/engine/index_def.h"
#include "db/engine/navigation_info.h"

namespace vov {

class DatabaseData;
class Index;
class LocalBLOBStream;
class TableData;

class LocalCursor : public Cursor {
 public:
  // The database and the session must outlive the cursor.
  LocalCursor(DatabaseData& database, CursorSession& session, std::string table_name);
  ~LocalCursor() override;

  // Table-level operations; each closes the cursor first.
  void CreateTable(const FieldDefs& fields, const IndexDefs& indexes,
                   const ConstraintDefs& constraints);
  // 20132 when the table does not exist.
  void DeleteTable();
  // 20133 when the table does not exist.
  void EmptyTable();
  // 20134 when the table does not exist, 30451 when another table has the new name, 30452 for
  // the table's own name.
  void RenameTable(const std::string& new_table_name);

  // Does nothing when open. 10028 when the table does not exist (outside design mode).
  void OpenTableByFieldDefs(const FieldDefs* fields = nullptr, const IndexDefs* indexes = nullptr,
                            const ConstraintDefs* constraints = nullptr);
  // Attaches to a table data object that is already open.
  void OpenTable(TableData& table_data);
  void CloseTable();
  void InternalInitFieldDefs();
  // 10260 / 10261 without a table data object.
  std::unique_lock<DatabaseMutex> LockTableData();

  void RenameField(const std::string& field_name, const std::string& new_field_name);
  const IndexDefs& GetIndexDefs();
  // 20022 when an index of that name exists.
  void AddIndex(const IndexDef& def);
  // 20021 when no index of that name exists.
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  std::string FindOrCreateIndex(const std::vector<std::string>& field_names,
                                const std::vector<std::string>& asc_desc_list,
                                const std::vector<std::string>& case_sensitivity_list,
                                bool* is_created);
  bool IndexExists(const std::vector<std::string>& field_names,
                   const std::vector<std::string>& asc_desc_list,
                   const std::vector<std::string>& case_sensitivity_list);

  // Copies one field of the current record into another cursor's current record (a BLOB as
  // its value, never its storage).
  void CopyFieldValue(int32_t source_field_no, bool direct_access, int32_t dest_field_no,
                      LocalCursor& dest);
  void InternalInitRecord(uint8_t* record_buffer, bool insert_mode) override;

  int64_t GetRecordCount();
  GetRecordResult GetRecordBuffer(GetRecordMode mode);
  void SetRecNo(int64_t value);
  int64_t GetRecNo();
  // -1/0/+1 in the cursor's order.
  int CompareRecordsOrder(PageItemID id1, PageItemID id2);
  void InternalFirst();
  void InternalLast();

  // Record operations report through ErrorCode().
  void InternalInsert();
  void InternalEdit();
  void InternalCancel(bool to_insert);
  void InternalPost(bool to_insert);
  void InternalDelete();

  void ApplyDistinct(const std::vector<std::string>& field_names,
                     const std::vector<std::string>& asc_desc_list,
                     const std::vector<std::string>& case_sensitivity_list);
  void ActivateFilters(const std::string& filter_text, bool case_insensitive, bool partial_key);
  void DeactivateFilters();
  // Searches from the start of the cursor's order; on failure the position is kept.
  bool Locate(const std::string& key_fields, const std::vector<Variant>& key_values,
              bool case_insensitive, bool partial_key);
  // The first record in the cursor's order whose key (KeyBuffer(), KeyFieldCount() fields of
  // the cursor's index) satisfies `condition`; only the position changes. With `partial_key`
  // string fields of the key match as prefixes ("Smi" finds "Smith").
  bool FindKey(SearchCondition condition = SearchCondition::Equal, bool partial_key = false);
  bool IsAnyRecordMatchCondition(const std::string& field_name, const std::string& op,
                                 const Variant& value);
  // The first visible record in the cursor's order matching every condition, found through the
  // cheapest index range; false (and nothing changed) when there is none.
  bool FindByConditions(const ScanSearchConditionArray& conditions, PageItemID* found);
  // FindKey without a range: the first visible record of the cursor's index whose key
  // (KeyBuffer(), `fields` fields) satisfies `condition`.
  bool FindInOwnIndex(SearchCondition condition, bool partial_key, int32_t fields,
                      PageItemID* found);

  // 10110 for a field number outside the visible fields, 10115 for a second writing stream.
  // With `direct_access` the field number counts every table field, visible or not.
  LocalBLOBStream* InternalCreateBlobStream(bool to_insert, bool to_edit, int32_t field_no,
                                            BLOBOpenMode open_mode,
                                            bool can_do_get_record_buffer = true,
                                            bool direct_access = false);
  // Closes every stream of the field (a writing one stores its value in the buffer).
  void InternalCloseBLOB(int32_t field_no);
  // Closes this one stream only; other readers of the same field keep theirs.
  void InternalCloseBLOBStream(LocalBLOBStream& stream);
  void ClearBLOBStreams(bool write_only);
  int64_t LastAutoincValue(int32_t field_no);

  void BeginBatchUpdate();
  void EndBatchUpdate();
  void CancelBatchUpdate();
  bool CheckConstraints(bool to_insert);

  TableData* GetTableData() { return table_data_; }

 protected:
  int CompareWithKey(const uint8_t* record, const uint8_t* key, int32_t field_count) override;

 private:
  // Gives back the record lock of an edit under way and, outside a transaction, its table
  // lock; a lock that cannot be given back now goes with the session.
  void ReleaseEditLocks() noexcept;

  friend class LocalBLOBStream;

  Index& CurrentIndex();
  // Reads the record at `id` into `buffer` (memory form); false when it is gone.
  bool ReadRecord(PageItemID id, uint8_t* buffer);
  // This table's data object, made for a table stored in a file; `not_found_code` when the
  // database has no such table.
  TableData* StoredTableData(int32_t not_found_code);
  void StoreBookmark(PageItemID id, uint8_t flag);
  PageItemID BookmarkOfCurrentBuffer() const;
  // The bitmap of the restricted view, brought up to date (with distinct applied).
  RecordBitmap& UpToDateBitmap();
  void ApplyDistinctToBitmap(RecordBitmap& bitmap);
  // The bitmap's bit of the record at `id` (a rank in an index); -1 when it is not there.
  int64_t BitOfRecord(PageItemID id, const uint8_t* record);
  PageItemID RecordOfBit(int64_t bit);
  GetRecordResult MoveInRestrictedView(GetRecordMode mode);
  // Moves `steps` entries along the cursor's index from the current record, reading the one it
  // lands on; false (nothing changed) when the index ends first.
  bool StepInIndex(bool forward, int64_t steps);
  // Where a record that vanished would have been: the bit to continue from going forward.
  int64_t ClosestBit(bool go_forward);
  bool IsVisible(PageItemID id, const uint8_t* record);
  void CloseWritingStreams();
  void RemoveStream(LocalBLOBStream* stream);

  DatabaseData& database_data_;
  TableData* table_data_ = nullptr;  // not owned
  std::vector<std::unique_ptr<LocalBLOBStream>> blob_streams_;
  std::vector<uint8_t> search_record_;  // records a key search reads, kept between searches
  // The record a key search found, in search_record_, for the read of the current record that
  // usually follows at once: valid only for that next read, while nothing in this process
  // changed the table and its stored state shows no commit from anyone since the search.
  bool found_record_ready_ = false;
  PageItemID found_record_id_;
  uint64_t found_record_change_count_ = 0;
  int64_t found_record_state_ = 0;
  // The record an edit began on, told apart from a later record at the same address: a post
  // must not change a record that merely took the edited one's place.
  // The bit a move in a restricted view last reached and its record: while the table and the
  // index stay the same the record keeps its rank, so the next move steps along the index from
  // it instead of searching the rank of each record.
  PageItemID step_record_id_;
  int64_t step_bit_ = -1;
  int64_t step_table_state_ = 0;
  int32_t step_index_id_ = -1;
  bool edit_incarnation_known_ = false;
  PageItemID edit_incarnation_id_;
  uint64_t edit_incarnation_ = 0;
};

}  // namespace vov
