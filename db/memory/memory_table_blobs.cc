// BLOB values of memory tables: each non-null value is one memory block, a 12-byte header
// (NumBlocks, UncompressedSize) followed by the value's compressed stream form.

#include <algorithm>
#include <cstring>

#include "db/engine/field_def.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_errors.h"
#include "db/memory/memory_table_data.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// The header does not store the data length: it is the block's allocated size minus the 12 header
// bytes, so a block must be allocated at exactly header plus data.
int64_t StoredSize(const uint8_t* block) {
  return MemoryManager::Instance().GetMemSize(block) - MemoryTableData::kBlobHeaderSize;
}

// A block holding the header and `size` stored bytes read by `fill`.
template <typename Fill>
MemoryBlock MakeBlock(int64_t num_blocks, int64_t uncompressed_size, int64_t size, Fill fill) {
  int64_t total = 0;
  // A negative size or one that overflows with the header raises the memory-limit error before
  // anything is allocated. Layout: NumBlocks as int32 at offset 0, UncompressedSize as int64 at
  // offset 4, data from offset 12.
  if (size < 0 || __builtin_add_overflow(size, MemoryTableData::kBlobHeaderSize, &total))
    throw Exception(30004, "Memory limit exceeded (Limit = %d bytes)", {size});
  MemoryBlock block = AllocateBlock(total);
  StoreLE<int32_t>(block.get(), static_cast<int32_t>(num_blocks));
  StoreLE<int64_t>(block.get() + 4, uncompressed_size);
  fill(block.get() + MemoryTableData::kBlobHeaderSize);
  return block;
}

}  // namespace

uint8_t* MemoryTableData::BlockOf(const uint8_t* record, int32_t field_no,
                                  const FieldDefs& fields) {
  uint8_t* block = nullptr;
  // The record holds the block's raw pointer at the field's memory offset; memcpy reads it
  // whatever the alignment.
  std::memcpy(&block, record + fields.Field(field_no)->MemoryOffset(), sizeof(block));
  return block;
}

void MemoryTableData::SetBlock(uint8_t* record, int32_t field_no, uint8_t* block,
                               const FieldDefs& fields) {
  // The field's memory slot must be wide enough to hold a pointer.
  static_assert(sizeof(uint8_t*) <= kBlobMemorySlotSize);
  std::memcpy(record + fields.Field(field_no)->MemoryOffset(), &block, sizeof(block));
}

bool MemoryTableData::HasBlobFields() const {
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i)
    if (IsBlobBaseType(fields.Field(i)->BaseType())) return true;
  return false;
}

bool MemoryTableData::IsRetired(const uint8_t* block) const {
  // A linear search; retired_blocks_ holds only blocks that a cursor still showed when they were
  // retired.
  return std::find(retired_blocks_.begin(), retired_blocks_.end(), block) != retired_blocks_.end();
}

// Gives `record` private copies of blocks it shares with the table, meaning blocks that are stored
// or retired. A block left in the same field of own_record stays shared, and a block made by the
// current edit is neither stored nor retired, so it is kept as is. A non-null field with a null
// pointer raises.
void MemoryTableData::CopySharedBlocks(uint8_t* record, const uint8_t* own_record) {
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i) {
    if (!IsBlobBaseType(fields.Field(i)->BaseType()) || IsFieldNull(i, record)) continue;
    const uint8_t* block = BlockOf(record, i, fields);
    if (!block) throw Exception(err::kNilBlobBlockRelease, "Nil pointer occured");
    const bool own =
        own_record && !IsFieldNull(i, own_record) && BlockOf(own_record, i, fields) == block;
    if (own || (!IsStored(block) && !IsRetired(block))) continue;
    const int64_t size = MemoryManager::Instance().GetMemSize(block);
    MemoryBlock copy = AllocateBlock(size);
    std::memcpy(copy.get(), block, static_cast<size_t>(size));
    SetBlock(record, i, copy.release(), fields);
  }
}

// Marks each block of a non-null BLOB field as stored. ReplaceBlock and CancelBLOBChanges then
// leave it alone, and only RetireBlock can free it.
void MemoryTableData::AdoptBlocks(const uint8_t* record) {
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i)
    if (IsBlobBaseType(fields.Field(i)->BaseType()) && !IsFieldNull(i, record))
      stored_blocks_.insert(BlockOf(record, i, fields));
}

void MemoryTableData::ReplaceBlock(TableCursor& cursor, int32_t field_no, uint8_t* block) {
  uint8_t* record = cursor.CurrentRecordBuffer();
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  uint8_t* old = IsFieldNull(field_no, record) ? nullptr : BlockOf(record, field_no, fields);
  // Only a block of this edit goes now; the stored record's stays until the change is posted.
  if (old && !IsStored(old) && !IsRetired(old)) MemoryManager::Instance().FreeMem(old);
  // A null block also marks the field NULL, so clearing a value reads back as NULL.
  SetBlock(record, field_no, block, fields);
  SetFieldNull(block == nullptr, field_no, record);
}

bool MemoryTableData::ReferencedByCursor(const uint8_t* block) {
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  // Scans the current and edit buffers of every cursor on the table; the cost grows with cursors
  // times fields.
  for (TableCursor* c : cursor_list_) {
    for (const uint8_t* buffer : {c->CurrentRecordBuffer(), c->EditRecordBuffer()}) {
      if (!buffer) continue;
      for (int i = 0; i < fields.DefCount(); ++i)
        if (IsBlobBaseType(fields.Field(i)->BaseType()) && !IsFieldNull(i, buffer) &&
            BlockOf(buffer, i, fields) == block)
          return true;
    }
  }
  return false;
}

void MemoryTableData::RetireBlock(uint8_t* block) {
  if (!block) return;
  // The block stops being stored in either case. A block that some cursor still shows waits in
  // retired_blocks_; until FreeRetiredBlocks frees it, CopySharedBlocks treats it as shared.
  stored_blocks_.erase(block);
  if (ReferencedByCursor(block))
    retired_blocks_.push_back(block);
  else
    MemoryManager::Instance().FreeMem(block);
}

void MemoryTableData::FreeRetiredBlocks() {
  if (retired_blocks_.empty()) return;
  std::vector<uint8_t*> waiting;
  for (uint8_t* block : retired_blocks_) {
    // Without a field manager or any cursor, nothing can point at a retired block, so all of them
    // are freed.
    if (field_manager_ && !cursor_list_.empty() && ReferencedByCursor(block))
      waiting.push_back(block);
    else
      MemoryManager::Instance().FreeMem(block);
  }
  retired_blocks_ = std::move(waiting);
}

// Retires each block of old_record that new_record does not carry in the same field; a null
// new_record retires every block of old_record.
void MemoryTableData::RetireDroppedBlocks(const uint8_t* old_record, const uint8_t* new_record) {
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i) {
    if (!IsBlobBaseType(fields.Field(i)->BaseType()) || IsFieldNull(i, old_record)) continue;
    uint8_t* old = BlockOf(old_record, i, fields);
    const bool kept =
        new_record && !IsFieldNull(i, new_record) && BlockOf(new_record, i, fields) == old;
    if (!kept) RetireBlock(old);
  }
}

std::unique_ptr<BLOBValueStream> MemoryTableData::InternalCreateBlobStream(TableCursor& cursor,
                                                                           int32_t field_no,
                                                                           BLOBOpenMode mode) {
  // The table lock is held for the whole call, as in the other BLOB entry points here.
  auto lock = Lock();
  const FieldDef& field = *field_manager_->GetFieldDefs().Field(field_no);
  // A field whose block size is 0 cannot be streamed.
  if (field.BLOBBlockSize() == 0)
    throw Exception(err::kBlobStreamBlockSizeZero, "Stream block size = 0 is not allowed");
  BLOBDescriptor descriptor;
  descriptor.block_size = field.BLOBBlockSize();
  descriptor.compression_algorithm =
      static_cast<CompressionAlgorithm>(field.BLOBCompressionAlgorithm());
  descriptor.compression_mode = field.BLOBCompressionMode();
  const uint8_t* record = cursor.CurrentRecordBuffer();
  // Write mode, a missing record or a NULL field gets an empty stream with no stored data.
  if (mode == BLOBOpenMode::Write || !record || IsFieldNull(field_no, record))
    return std::make_unique<BLOBValueStream>(field_no, mode, descriptor, nullptr, true);
  const uint8_t* block = BlockOf(record, field_no, field_manager_->GetFieldDefs());
  if (!block) throw Exception(err::kNilBlobBlockOpen, "Nil pointer occured");
  // The stored bytes are copied into a temporary stream, so the stream holds its own data, apart
  // from the block.
  auto stored = std::make_unique<TemporaryStream>(true);
  stored->WriteBuffer(block + kBlobHeaderSize, StoredSize(block));
  stored->SetPosition(0);
  descriptor.num_blocks = LoadLE<int32_t>(block);
  descriptor.uncompressed_size = LoadLE<int64_t>(block + 4);
  descriptor.start_position = 0;
  return std::make_unique<BLOBValueStream>(field_no, mode, descriptor, std::move(stored), false);
}

void MemoryTableData::WriteBLOBFieldToRecordBuffer(TableCursor& cursor, int32_t field_no,
                                                   BLOBValueStream& stream) {
  auto lock = Lock();
  // An unmodified stream leaves the field untouched; an empty one makes it NULL.
  if (!stream.Modified()) return;
  if (stream.Size() == 0) {
    ReplaceBlock(cursor, field_no, nullptr);
    return;
  }
  Stream& stored = stream.Stored();
  const int64_t size = stored.Size();
  // The new block takes its header from the stream's descriptor and its data from the stream's
  // stored form. A short read raises before ReplaceBlock, so the field keeps its value.
  MemoryBlock block = MakeBlock(stream.Descriptor().num_blocks,
                                stream.Descriptor().uncompressed_size, size, [&](uint8_t* out) {
                                  stored.SetPosition(0);
                                  const int64_t read = stored.Read(out, size);
                                  if (read != size)
                                    throw Exception(err::kBlobStreamShortRead,
                                                    "Cannot read from stream. Position = %d, "
                                                    "Stream size = %d, Block size = %d, Bytes "
                                                    "Read = %d",
                                                    {stored.Position(), size, size, read});
                                });
  // Ownership of the block passes to the record buffer.
  ReplaceBlock(cursor, field_no, block.release());
}

void MemoryTableData::ClearBLOBFieldInRecordBuffer(uint8_t* record, int32_t field_no) {
  auto lock = Lock();
  if (!HasBlobFields() || IsFieldNull(field_no, record)) return;
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  uint8_t* block = BlockOf(record, field_no, fields);
  if (!block) throw Exception(err::kNilBlobBlockRelease, "Nil pointer occured");
  // RetireBlock frees the block at once unless a cursor buffer still shows it.
  RetireBlock(block);
  SetBlock(record, field_no, nullptr, fields);
  SetFieldNull(true, field_no, record);
}

void MemoryTableData::ClearBLOBFieldsInRecordBuffer(uint8_t* record) {
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i)
    if (IsBlobBaseType(fields.Field(i)->BaseType())) ClearBLOBFieldInRecordBuffer(record, i);
}

// Puts the stored record's blocks back into the current buffer field by field and frees the blocks
// this edit created. When the cursor is inserting or the stored record cannot be read, every BLOB
// field becomes NULL.
void MemoryTableData::CancelBLOBChanges(TableCursor& cursor) {
  auto lock = Lock();
  uint8_t* record = cursor.CurrentRecordBuffer();
  if (!record || !HasBlobFields()) return;
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  std::vector<uint8_t> stored = ScratchRecord();
  const bool has_stored =
      !cursor.Inserting() &&
      ReadStoredRecord(cursor.SessionID(), cursor.CurrentRecordID(), stored.data());
  for (int i = 0; i < fields.DefCount(); ++i) {
    if (!IsBlobBaseType(fields.Field(i)->BaseType())) continue;
    uint8_t* stored_block =
        has_stored && !IsFieldNull(i, stored.data()) ? BlockOf(stored.data(), i, fields) : nullptr;
    uint8_t* edit_block = IsFieldNull(i, record) ? nullptr : BlockOf(record, i, fields);
    if (edit_block && !IsStored(edit_block) && !IsRetired(edit_block))
      MemoryManager::Instance().FreeMem(edit_block);
    SetBlock(record, i, stored_block, fields);
    SetFieldNull(stored_block == nullptr, i, record);
  }
}

void MemoryTableData::GetDirectBlobData(TableCursor&, const uint8_t* record, int32_t field_no,
                                        PartialTemporaryBLOBDescriptor* descriptor,
                                        uint8_t** blob_data) {
  auto lock = Lock();
  *descriptor = PartialTemporaryBLOBDescriptor{};
  *blob_data = nullptr;
  if (IsFieldNull(field_no, record)) return;
  const uint8_t* block = BlockOf(record, field_no, field_manager_->GetFieldDefs());
  if (!block) throw Exception(err::kNilDirectBlob, "Nil pointer occured");
  descriptor->num_blocks = LoadLE<int32_t>(block);
  descriptor->uncompressed_size = LoadLE<int64_t>(block + 4);
  descriptor->compressed_size = StoredSize(block);
  if (descriptor->compressed_size == 0) return;
  *blob_data = static_cast<uint8_t*>(MemoryManager::Instance().GetMem(descriptor->compressed_size));
  std::memcpy(*blob_data, block + kBlobHeaderSize,
              static_cast<size_t>(descriptor->compressed_size));
}

void MemoryTableData::SetDirectBlobData(TableCursor& cursor, int32_t field_no,
                                        const PartialTemporaryBLOBDescriptor& descriptor,
                                        const uint8_t* blob_data) {
  auto lock = Lock();
  // Zero compressed bytes make the field NULL; otherwise a new block built from the descriptor
  // replaces the edit's block.
  if (descriptor.compressed_size == 0) {
    ReplaceBlock(cursor, field_no, nullptr);
    return;
  }
  MemoryBlock block =
      MakeBlock(descriptor.num_blocks, descriptor.uncompressed_size, descriptor.compressed_size,
                [&](uint8_t* out) {
                  std::memcpy(out, blob_data, static_cast<size_t>(descriptor.compressed_size));
                });
  ReplaceBlock(cursor, field_no, block.release());
}

// Takes the pointer by reference so the caller's copy is set to null; a null pointer is ignored.
void MemoryTableData::FreeDirectBlobData(uint8_t*& blob_data) {
  if (!blob_data) return;
  void* p = blob_data;
  MemoryManager::Instance().FreeAndNillMem(p);
  blob_data = nullptr;
}

}  // namespace vov
