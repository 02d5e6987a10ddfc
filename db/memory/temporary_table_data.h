#pragma once
// A table of the temporary database: written once, read many times. Records are only appended
// (their number is their address); BLOB values are appended as entries to one BLOB stream and a
// record's field holds its entry's offset; index pages go to a temporary page manager. Memory is
// used up to a limit, then self-deleting temporary files.
//
// A BLOB entry: NumBlocks (4), UncompressedSize (8), CompressedSize (8), then the value's
// stored bytes (its compressed stream form). Entries are never changed; a replaced value's
// entry stays until the table is emptied or freed.

#include <cstdint>
#include <functional>
#include <memory>

#include "db/engine/blob_value_stream.h"
#include "db/engine/table_data.h"
#include "db/memory/temporary_files.h"
#include "db/memory/temporary_page_manager.h"
#include "db/memory/temporary_record_manager.h"
#include "db/streams/compressed_blob_stream.h"

namespace vov {

class TemporaryTableData : public TableData {
 public:
  static constexpr int64_t kBlobEntryHeaderSize = 20;
  // Bytes a BLOB stream kept in memory allocates in advance.
  static constexpr int64_t kMemoryBlobStreamSize = 1048576;

  // Where the table's streams come from; tests swap them to watch or fail their transfers.
  struct Storage {
    TemporaryFileFactory record_file = NewTemporaryFile;
    TemporaryFileFactory page_file = NewTemporaryFile;
    // The BLOB stream; null: by DisableTempFiles, memory or memory then a file.
    TemporaryFileFactory blob_stream;
    // Bytes of records, and of index pages, kept in memory; negative: a tenth of the free
    // memory.
    int64_t record_memory_budget = -1;
    int64_t page_memory_budget = -1;
  };

  // The database owns the table and outlives it.
  TemporaryTableData(DatabaseData& database, int32_t records_per_page, int32_t alloc_records_by,
                     IndexFactory index_factory);
  ~TemporaryTableData() override;

  // Taken over by the next CreateTable (a cursor that keeps everything in memory sets it).
  void SetDisableTempFiles(bool disable) { disable_temp_files_ = disable; }
  void SetStorage(Storage storage) { storage_ = std::move(storage); }

  void CreateRecordManager() override;
  void ApplyChanges(int32_t session_id, bool in_transaction) override;
  void CancelChanges(int32_t session_id, bool in_transaction) override;
  // 10132 without fields.
  void CreateTable(TableCursor* cursor, const FieldDefs& fields, const IndexDefs& indexes,
                   const ConstraintDefs& constraints) override;
  // Frees the table through its database (except in design mode while cursors have it open);
  // nothing of the object may be used after it returns.
  void DeleteTable(TableCursor* cursor, bool design_mode) override;
  // Leaves no record, and a new, empty BLOB stream.
  void EmptyTable(TableCursor* cursor) override;
  void OpenTable(TableCursor& cursor) override;
  int32_t AddIndex(const IndexDef& def, TableCursor* cursor) override;
  void DeleteIndex(int32_t index_id, TableCursor* cursor) override;

  int64_t GetBitmapSize(int32_t session_id) override;
  int64_t RecordIDToBitNo(PageItemID record_id) override;
  PageItemID BitNoToRecordID(int64_t bit_no) override;

  // Raises the record manager's failure (the table is as it was then).
  bool InsertRecord(TableCursor& cursor) override;
  // Temporary records are never changed.
  bool DeleteRecord(TableCursor&) override { return false; }
  bool UpdateRecord(TableCursor&) override { return false; }
  void InternalSetRecNo(TableCursor& cursor, int64_t rec_no) override;
  int64_t InternalGetRecNo(TableCursor& cursor) override;
  int64_t InternalGetRecordCount() override;

  // BLOB values. 10420 for a field whose block size is 0, 10140 without a BLOB stream. A value
  // opened for reading (also while inserting) is the field's entry, or empty when the field is
  // null.
  std::unique_ptr<BLOBValueStream> InternalCreateBlobStream(TableCursor& cursor, int32_t field_no,
                                                            BLOBOpenMode mode) override;
  // Appends a written value as a new entry and points the cursor's buffer at it (nothing when
  // it was not modified; an empty value makes the field null). A failure leaves the buffer and
  // the stream's earlier entries as they were.
  void WriteBLOBFieldToRecordBuffer(TableCursor& cursor, int32_t field_no,
                                    BLOBValueStream& stream) override;
  // The stored bytes of a value, in a new block the caller gives back through
  // FreeDirectBlobData; a null field gives a zeroed descriptor and no block.
  void GetDirectBlobData(TableCursor& reader, const uint8_t* record, int32_t field_no,
                         PartialTemporaryBLOBDescriptor* descriptor,
                         uint8_t** blob_data) override;
  void SetDirectBlobData(TableCursor& cursor, int32_t field_no,
                         const PartialTemporaryBLOBDescriptor& descriptor,
                         const uint8_t* blob_data) override;
  void FreeDirectBlobData(uint8_t*& blob_data);

  TemporaryPageManager* PageManager() { return page_manager_.get(); }
  Stream* BLOBFile() { return blob_file_.get(); }
  TemporaryRecordManager* Records();

 protected:
  IndexFactory MakeIndexFactory() override { return index_factory_; }

 private:
  bool HasBlobFields() const;
  void NewBlobFile();
  // The offset of the field's entry (the field must not be null).
  static int64_t EntryOffset(const uint8_t* record, int32_t field_no, const FieldDefs& fields);
  static void SetEntryOffset(uint8_t* record, int32_t field_no, int64_t offset,
                             const FieldDefs& fields);
  // Reads an entry's header; 10141 / 10142 (or the codes given) when it is not all there.
  PartialTemporaryBLOBDescriptor ReadEntryHeader(int64_t offset, int32_t seek_code,
                                                 int32_t read_code);
  // Appends an entry whose stored bytes `copy` writes; returns its offset. On failure the
  // stream is cut back to where it ended.
  int64_t AppendEntry(const PartialTemporaryBLOBDescriptor& descriptor, int32_t seek_code,
                      int32_t write_code, const std::function<void(Stream&)>& copy);
  void ShowOrHide(TableCursor& cursor, PageItemID id, const uint8_t* record);

  int32_t records_per_page_;
  int32_t alloc_records_by_;
  IndexFactory index_factory_;
  Storage storage_;
  std::unique_ptr<Stream> blob_file_;  // present when the table has BLOB fields
  std::unique_ptr<TemporaryPageManager> page_manager_;
};

}  // namespace vov
