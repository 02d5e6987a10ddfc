#pragma once
// A table of the memory database: records in a slot array, BLOB values as memory blocks in
// their compressed stream form, indexes from the index objects the database supplies.
//
// BLOB blocks: a block belongs to the one stored record whose slot points to it. A cursor that
// reads the record shares the pointer; a value written during an edit is a new block owned by
// the edit until the record is posted. A record posted with a block another record owns (its
// buffer was copied byte for byte) gets a copy of the value. A stored block is released only
// after the change that drops it succeeded, and not while a cursor's buffer still points to it
// (it waits until none does).

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

#include "db/engine/blob_value_stream.h"
#include "db/engine/table_data.h"
#include "db/memory/memory_page_manager.h"
#include "db/memory/memory_record_manager.h"
#include "db/streams/compressed_blob_stream.h"

namespace vov {

class MemoryTableData : public TableData {
 public:
  static constexpr int64_t kBlobHeaderSize = 12;  // NumBlocks (4), UncompressedSize (8)

  // The database owns the table and outlives it.
  MemoryTableData(DatabaseData& database, int32_t alloc_records_by, IndexFactory index_factory);
  ~MemoryTableData() override;

  void CreateRecordManager() override;
  // The table's index pages: a session's changes are committed with its record change (unless
  // it is in a transaction) and dropped when the change fails.
  void ApplyChanges(int32_t session_id, bool in_transaction) override;
  void CancelChanges(int32_t session_id, bool in_transaction) override;
  // 30040 for a foreign key.
  void SetConstraintDefs(const ConstraintDefs& defs) override;
  // 10025 without fields.
  void CreateTable(TableCursor* cursor, const FieldDefs& fields, const IndexDefs& indexes,
                   const ConstraintDefs& constraints) override;
  // Frees the table through its database (except in design mode while cursors have it open);
  // nothing of the object may be used after it returns.
  void DeleteTable(TableCursor* cursor, bool design_mode) override;
  void EmptyTable(TableCursor* cursor) override;
  void OpenTable(TableCursor& cursor) override;
  void CloseTable(TableCursor& cursor) override;
  // Index pages a new or dropped index changed are committed with it (discarded on failure).
  int32_t AddIndex(const IndexDef& def, TableCursor* cursor) override;
  void DeleteIndex(int32_t index_id, TableCursor* cursor) override;

  int64_t GetBitmapSize(int32_t session_id) override;
  int64_t RecordIDToBitNo(PageItemID record_id) override { return record_id.page_no; }
  PageItemID BitNoToRecordID(int64_t bit_no) override;

  bool InsertRecord(TableCursor& cursor) override;
  bool DeleteRecord(TableCursor& cursor) override;
  bool UpdateRecord(TableCursor& cursor) override;
  void InternalSetRecNo(TableCursor& cursor, int64_t rec_no) override;
  int64_t InternalGetRecNo(TableCursor& cursor) override;
  int64_t InternalGetRecordCount() override;
  int64_t LastAutoincValue(int32_t field_no, SequenceSession* session) override;

  // BLOB values. 10420 for a field whose block size is 0.
  std::unique_ptr<BLOBValueStream> InternalCreateBlobStream(TableCursor& cursor, int32_t field_no,
                                                            BLOBOpenMode mode) override;
  // Stores a written value into the cursor's buffer (nothing when it was not modified; an empty
  // value makes the field null).
  void WriteBLOBFieldToRecordBuffer(TableCursor& cursor, int32_t field_no,
                                    BLOBValueStream& stream) override;
  // Releases the block of a stored record's field and makes the field null (10118 when a
  // non-null field has no block).
  void ClearBLOBFieldInRecordBuffer(uint8_t* record, int32_t field_no);
  void ClearBLOBFieldsInRecordBuffer(uint8_t* record);
  // An edit or insertion that is cancelled: every block the edit made is released and the
  // buffer points to the stored values again.
  void CancelBLOBChanges(TableCursor& cursor) override;
  // The stored bytes of a value, copied into a new block the caller gives back through
  // FreeDirectBlobData; a null field gives a zeroed descriptor and no block.
  void GetDirectBlobData(TableCursor& reader, const uint8_t* record, int32_t field_no,
                         PartialTemporaryBLOBDescriptor* descriptor,
                         uint8_t** blob_data) override;
  // Stores a copy of the bytes as the field's value in the cursor's buffer.
  void SetDirectBlobData(TableCursor& cursor, int32_t field_no,
                         const PartialTemporaryBLOBDescriptor& descriptor,
                         const uint8_t* blob_data) override;
  void FreeDirectBlobData(uint8_t*& blob_data);

  // The pages of the table's indexes; each memory table has its own.
  MemoryPageManager* PageManager() { return page_manager_.get(); }
  // Index objects for memory tables: B-trees in the pages of their table's page manager.
  static IndexFactory BTreeIndexes();

  // Blocks waiting for the last cursor buffer that points to them.
  size_t RetiredBlockCount() const { return retired_blocks_.size(); }

 protected:
  IndexFactory MakeIndexFactory() override { return index_factory_; }

 private:
  MemoryRecordManager* Records();
  static uint8_t* BlockOf(const uint8_t* record, int32_t field_no, const FieldDefs& fields);
  static void SetBlock(uint8_t* record, int32_t field_no, uint8_t* block, const FieldDefs& fields);
  bool HasBlobFields() const;
  bool IsStored(const uint8_t* block) const { return stored_blocks_.count(block) != 0; }
  bool IsRetired(const uint8_t* block) const;
  // Gives the record its own copy of every value whose block another stored record owns
  // (`own_record`: the stored version of this record, whose blocks it may keep).
  void CopySharedBlocks(uint8_t* record, const uint8_t* own_record);
  // The record's blocks become stored ones.
  void AdoptBlocks(const uint8_t* record);
  // Puts `block` (null for null) into the cursor's buffer, releasing the edit's previous block.
  void ReplaceBlock(TableCursor& cursor, int32_t field_no, uint8_t* block);
  // Releases a block no stored record refers to any more, once no cursor buffer does.
  void RetireBlock(uint8_t* block);
  bool ReferencedByCursor(const uint8_t* block);
  void FreeRetiredBlocks();
  // The blocks of `old_record` that `new_record` (or null) no longer refers to.
  void RetireDroppedBlocks(const uint8_t* old_record, const uint8_t* new_record);
  void ShowOrHide(TableCursor& cursor, PageItemID id, const uint8_t* record);

  int32_t alloc_records_by_;
  IndexFactory index_factory_;
  std::unique_ptr<MemoryPageManager> page_manager_ = std::make_unique<MemoryPageManager>();
  std::unordered_set<const uint8_t*> stored_blocks_;  // owned: the blocks of stored records
  std::vector<uint8_t*> retired_blocks_;  // owned: dropped, waiting for cursor buffers to let go
};

}  // namespace vov
