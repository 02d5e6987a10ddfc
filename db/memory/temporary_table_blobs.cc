// BLOB values of temporary tables: entries appended to the table's one BLOB stream, a record's
// field holding its entry's offset in the first 8 bytes of its slot.

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "db/engine/field_def.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_errors.h"
#include "db/memory/temporary_table_data.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

constexpr int32_t kOpenNoBlobFile = 10140;
constexpr int32_t kOpenSeek = 10141;
constexpr int32_t kOpenRead = 10142;
constexpr int32_t kStoreNoBlobFile = 10144;
constexpr int32_t kStoreWrite = 10145;
constexpr int32_t kStoreSeek = 10422;
constexpr int32_t kDirectNoBlobFile = 10506;
constexpr int32_t kDirectSetSeek = 10507;
constexpr int32_t kDirectSetWrite = 10508;
constexpr int32_t kDirectGetSeek = 10509;
constexpr int32_t kDirectGetRead = 10510;

// Copies go through a buffer of at most 64 KiB, whatever the size of the entry.
constexpr int64_t kCopyChunk = 65536;

// Moves exactly `count` bytes from the current position of `from` to that of `to`.
void CopyExactly(Stream& from, Stream& to, int64_t count, int32_t read_code, int32_t write_code) {
  // With a count of 0 the buffer is empty and the loop does not run.
  std::vector<uint8_t> chunk(static_cast<size_t>(std::min(count, kCopyChunk)));
  while (count > 0) {
    const int64_t n = std::min(count, kCopyChunk);
    ReadExactly(from, chunk.data(), n, read_code);
    WriteExactly(to, chunk.data(), n, write_code);
    count -= n;
  }
}

}  // namespace

// The BLOB stream is made only when at least one field has a BLOB base type.
bool TemporaryTableData::HasBlobFields() const {
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i)
    if (IsBlobBaseType(fields.Field(i)->BaseType())) return true;
  return false;
}

// The storage's own stream factory wins; otherwise a memory stream is used when temporary files
// are off, and a TemporaryStream when they are on.
void TemporaryTableData::NewBlobFile() {
  if (storage_.blob_stream)
    blob_file_ = storage_.blob_stream();
  else if (disable_temp_files_)
    blob_file_ = std::make_unique<MemoryStream>(kMemoryBlobStreamSize);
  else
    blob_file_ = std::make_unique<TemporaryStream>(false);
}

int64_t TemporaryTableData::EntryOffset(const uint8_t* record, int32_t field_no,
                                        const FieldDefs& fields) {
  // The offset is the little-endian int64 at the start of the field's slot in the record.
  return LoadLE<int64_t>(record + fields.Field(field_no)->MemoryOffset());
}

void TemporaryTableData::SetEntryOffset(uint8_t* record, int32_t field_no, int64_t offset,
                                        const FieldDefs& fields) {
  static_assert(sizeof(int64_t) <= kBlobMemorySlotSize);
  StoreLE<int64_t>(record + fields.Field(field_no)->MemoryOffset(), offset);
}

// The header holds num_blocks as int32 at byte 0, the uncompressed size as int64 at byte 4 and the
// compressed size as int64 at byte 12, all little-endian. The compressed bytes follow the header,
// and the stream is left just past the header.
PartialTemporaryBLOBDescriptor TemporaryTableData::ReadEntryHeader(int64_t offset,
                                                                   int32_t seek_code,
                                                                   int32_t read_code) {
  Stream& file = *blob_file_;
  // A negative offset raises the seek error before any seek is tried.
  if (offset < 0) RaiseSeekError(seek_code, offset, file);
  SeekExactly(file, offset, seek_code);
  uint8_t header[kBlobEntryHeaderSize];
  ReadExactly(file, header, kBlobEntryHeaderSize, read_code);
  PartialTemporaryBLOBDescriptor entry;
  entry.num_blocks = LoadLE<int32_t>(header);
  entry.uncompressed_size = LoadLE<int64_t>(header + 4);
  entry.compressed_size = LoadLE<int64_t>(header + 12);
  // A damaged entry must not make anyone read beyond the stream or allocate what it claims.
  const int64_t left = file.Size() - offset - kBlobEntryHeaderSize;
  if (entry.num_blocks < 0 || entry.uncompressed_size < 0 || entry.compressed_size < 0 ||
      entry.compressed_size > left)
    RaiseReadError(read_code, file, entry.compressed_size, std::max<int64_t>(left, 0));
  return entry;
}

int64_t TemporaryTableData::AppendEntry(const PartialTemporaryBLOBDescriptor& descriptor,
                                        int32_t seek_code, int32_t write_code,
                                        const std::function<void(Stream&)>& copy) {
  Stream& file = *blob_file_;
  // Negative sizes are refused before a single byte is written.
  if (descriptor.num_blocks < 0 || descriptor.uncompressed_size < 0 ||
      descriptor.compressed_size < 0)
    RaiseWriteError(write_code, file, descriptor.compressed_size, 0);
  // Entries are only ever appended. The new entry's offset is the stream's size before the write,
  // and that offset is returned for the record.
  const int64_t end = file.Size();
  SeekExactly(file, end, seek_code);
  uint8_t header[kBlobEntryHeaderSize];
  StoreLE<int32_t>(header, descriptor.num_blocks);
  StoreLE<int64_t>(header + 4, descriptor.uncompressed_size);
  StoreLE<int64_t>(header + 12, descriptor.compressed_size);
  try {
    WriteExactly(file, header, kBlobEntryHeaderSize, write_code);
    copy(file);
  } catch (...) {
    // No record refers to the unfinished entry; its bytes go when the stream allows.
    try {
      // The stream is cut back to its old size. A failure to cut it is swallowed, so the original
      // error is what propagates.
      file.SetSize(end);
    } catch (...) {
    }
    throw;
  }
  return end;
}

std::unique_ptr<BLOBValueStream> TemporaryTableData::InternalCreateBlobStream(TableCursor& cursor,
                                                                              int32_t field_no,
                                                                              BLOBOpenMode mode) {
  auto lock = Lock();
  const FieldDef& field = *field_manager_->GetFieldDefs().Field(field_no);
  // A block size of 0 is refused before anything else is checked.
  if (field.BLOBBlockSize() == 0)
    throw Exception(err::kBlobStreamBlockSizeZero, "Stream block size = 0 is not allowed");
  if (!blob_file_) throw Exception(kOpenNoBlobFile, "Nil pointer occured");
  BLOBDescriptor descriptor;
  descriptor.block_size = field.BLOBBlockSize();
  descriptor.compression_algorithm =
      static_cast<CompressionAlgorithm>(field.BLOBCompressionAlgorithm());
  descriptor.compression_mode = field.BLOBCompressionMode();
  const uint8_t* record = cursor.CurrentRecordBuffer();
  // Also while inserting, the null bit decides: a value written into the new record reads back.
  if (mode == BLOBOpenMode::Write || !record || IsFieldNull(field_no, record))
    return std::make_unique<BLOBValueStream>(field_no, mode, descriptor, nullptr, true);
  const int64_t offset = EntryOffset(record, field_no, field_manager_->GetFieldDefs());
  const PartialTemporaryBLOBDescriptor entry = ReadEntryHeader(offset, kOpenSeek, kOpenRead);
  // ReadEntryHeader left the shared stream just past the header, so the copy takes exactly the
  // entry's compressed bytes into a stream of their own.
  auto stored = std::make_unique<TemporaryStream>(disable_temp_files_);
  CopyExactly(*blob_file_, *stored, entry.compressed_size, kOpenRead, kOpenRead);
  // The value is rewound so that it reads from its first byte.
  stored->SetPosition(0);
  descriptor.num_blocks = entry.num_blocks;
  descriptor.uncompressed_size = entry.uncompressed_size;
  descriptor.start_position = 0;
  return std::make_unique<BLOBValueStream>(field_no, mode, descriptor, std::move(stored), false);
}

void TemporaryTableData::WriteBLOBFieldToRecordBuffer(TableCursor& cursor, int32_t field_no,
                                                      BLOBValueStream& stream) {
  auto lock = Lock();
  if (!blob_file_) throw Exception(kStoreNoBlobFile, "Nil pointer occured");
  // An unchanged value keeps the entry it already has.
  if (!stream.Modified()) return;
  uint8_t* record = cursor.CurrentRecordBuffer();
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  // An empty value is stored as null, with offset 0 and no entry.
  if (stream.Size() == 0) {
    SetEntryOffset(record, field_no, 0, fields);
    SetFieldNull(true, field_no, record);
    return;
  }
  Stream& stored = stream.Stored();
  PartialTemporaryBLOBDescriptor descriptor;
  // The header keeps num_blocks as int32, so a larger count is refused instead of being cut short.
  if (stream.Descriptor().num_blocks > std::numeric_limits<int32_t>::max())
    RaiseWriteError(kStoreWrite, *blob_file_, stream.Descriptor().num_blocks, 0);
  descriptor.num_blocks = static_cast<int32_t>(stream.Descriptor().num_blocks);
  descriptor.uncompressed_size = stream.Descriptor().uncompressed_size;
  descriptor.compressed_size = stored.Size();
  // A changed value always becomes a new entry; the old entry is left where it is in the stream.
  const int64_t offset = AppendEntry(descriptor, kStoreSeek, kStoreWrite, [&](Stream& file) {
    SeekExactly(stored, 0, kStoreSeek);
    CopyExactly(stored, file, descriptor.compressed_size, kOpenRead, kStoreWrite);
  });
  SetEntryOffset(record, field_no, offset, fields);
  SetFieldNull(false, field_no, record);
}

void TemporaryTableData::GetDirectBlobData(TableCursor&, const uint8_t* record,
                                           int32_t field_no,
                                           PartialTemporaryBLOBDescriptor* descriptor,
                                           uint8_t** blob_data) {
  auto lock = Lock();
  *descriptor = PartialTemporaryBLOBDescriptor{};
  *blob_data = nullptr;
  if (IsFieldNull(field_no, record)) return;
  if (!blob_file_) throw Exception(kOpenNoBlobFile, "Nil pointer occured");
  Stream& file = *blob_file_;
  // The shared stream's position is put back once the entry has been read.
  const int64_t kept_position = file.Position();
  const int64_t offset = EntryOffset(record, field_no, field_manager_->GetFieldDefs());
  const PartialTemporaryBLOBDescriptor entry =
      ReadEntryHeader(offset, kDirectGetSeek, kDirectGetRead);
  MemoryBlock data;
  // An entry with no compressed bytes hands back a null pointer.
  if (entry.compressed_size > 0) {
    data =
        MemoryBlock(static_cast<uint8_t*>(MemoryManager::Instance().GetMem(entry.compressed_size)));
    ReadExactly(file, data.get(), entry.compressed_size, kDirectGetRead);
  }
  SeekExactly(file, kept_position, kDirectGetSeek);
  *descriptor = entry;
  *blob_data = data.release();
}

void TemporaryTableData::SetDirectBlobData(TableCursor& cursor, int32_t field_no,
                                           const PartialTemporaryBLOBDescriptor& descriptor,
                                           const uint8_t* blob_data) {
  auto lock = Lock();
  if (!blob_file_) throw Exception(kDirectNoBlobFile, "Nil pointer occured");
  uint8_t* record = cursor.CurrentRecordBuffer();
  const FieldDefs& fields = field_manager_->GetFieldDefs();
  // An uncompressed size of 0 is stored as null with offset 0, and no entry is appended.
  if (descriptor.uncompressed_size == 0) {
    SetEntryOffset(record, field_no, 0, fields);
    SetFieldNull(true, field_no, record);
    return;
  }
  // Compressed bytes require data to copy from.
  if (descriptor.compressed_size > 0 && !blob_data)
    throw Exception(kDirectNoBlobFile, "Nil pointer occured");
  const int64_t offset =
      AppendEntry(descriptor, kDirectSetSeek, kDirectSetWrite, [&](Stream& file) {
        WriteExactly(file, blob_data, descriptor.compressed_size, kDirectSetWrite);
      });
  SetEntryOffset(record, field_no, offset, fields);
  SetFieldNull(false, field_no, record);
}

void TemporaryTableData::FreeDirectBlobData(uint8_t*& blob_data) {
  // A null pointer is accepted and nothing is freed.
  if (!blob_data) return;
  void* p = blob_data;
  MemoryManager::Instance().FreeAndNillMem(p);
  blob_data = nullptr;
}

}  // namespace vov
