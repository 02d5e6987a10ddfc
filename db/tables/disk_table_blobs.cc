// The BLOB values of a disk table's records as the cursor sees them: streams over a copy of the
// stored value, values attached to record buffers until the record is written, and copies.

#include <cstring>
#include <utility>
#include <vector>

#include "db/tables/disk_table_data.h"
#include "db/tables/disk_table_shared_read.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_errors.h"
#include "db/platform/memory_manager.h"
#include "db/platform/exception.h"
#include "db/streams/stream.h"

namespace vov {

// Write mode, a missing current record and a null field all give a stream with no stored data, so
// the old value is never read for a writer. Otherwise the stored bytes come from a value attached
// to the record buffer, or else from the page reference kept in the record. They are copied into a
// TemporaryStream that the returned stream owns. A reference with no value throws 20162, and a
// negative uncompressed size throws 20248.
std::unique_ptr<BLOBValueStream> DiskTableData::InternalCreateBlobStream(TableCursor& cursor,
                                                                         int32_t field_no,
                                                                         BLOBOpenMode mode) {
  auto lock = Lock();
  if (!field_manager_) throw Exception(20135, "Nil pointer occured");
  const FieldDef& field = *field_manager_->GetFieldDefs().Field(field_no);
  BLOBDescriptor descriptor = DescriptorOf(field_no);
  const uint8_t* record = cursor.CurrentRecordBuffer();
  if (mode == BLOBOpenMode::Write || !record || IsFieldNull(field_no, record)) {
    return std::make_unique<BLOBValueStream>(field_no, mode, descriptor, nullptr, true);
  }
  StoredBlob blob;
  // A value attached to this record buffer by SetBlob (written here, set directly or copied) and
  // not yet written to disk takes precedence over the reference on the page.
  if (const DiskBlobCache* cache = blob_manager_->AttachedCache(record, field_no)) {
    blob = cache->blob;
  } else {
    const PageItemID reference = PageItemID::Load(record + field.MemoryOffset());
    if (!DiskBlobManager::HasValue(reference))
      throw Exception(20162, "Cannot read BLOB field value");
    // The load runs as a shared read on the cursor; a lock conflict surfaces as error 20215, which
    // GetDirectBlobData passes on so the caller can try again.
    blob = SharedRead(
        cursor, 20215, [&] { return blob_manager_->LoadBlob(cursor.SessionID(), reference); },
        false);
  }
  if (blob.uncompressed_size < 0) throw Exception(20248, "Invalid blob field size");
  auto stored = std::make_unique<TemporaryStream>(disable_temp_files_);
  stored->WriteBuffer(blob.bytes.data(), static_cast<int64_t>(blob.bytes.size()));
  stored->SetPosition(0);
  // The descriptor keeps the block size and compression from the field definition and takes the
  // block count and plain size from this value; reading starts at offset 0.
  descriptor.num_blocks = blob.num_blocks;
  descriptor.uncompressed_size = blob.uncompressed_size;
  descriptor.start_position = 0;
  return std::make_unique<BLOBValueStream>(field_no, mode, descriptor, std::move(stored), false);
}

// An unmodified stream leaves the record buffer as it is. Otherwise the stream's stored form, not
// its plain bytes, is attached to the current record buffer with its block count and plain size.
void DiskTableData::WriteBLOBFieldToRecordBuffer(TableCursor& cursor, int32_t field_no,
                                                 BLOBValueStream& stream) {
  auto lock = Lock();
  if (!stream.Modified()) return;
  uint8_t* record = cursor.CurrentRecordBuffer();
  if (!record || !blob_manager_) throw Exception(20136, "Nil pointer occured");
  StoredBlob blob;
  // An empty value attaches a default StoredBlob with no bytes instead of copying anything.
  if (stream.Size() > 0) {
    Stream& stored = stream.Stored();
    blob.num_blocks = static_cast<int32_t>(stream.Descriptor().num_blocks);
    blob.uncompressed_size = stream.Descriptor().uncompressed_size;
    // The buffer is sized from the stored stream, whose length can differ from Size() when the
    // field compresses.
    blob.bytes.resize(static_cast<size_t>(stored.Size()));
    stored.SetPosition(0);
    stored.ReadBuffer(blob.bytes.data(), stored.Size());
  }
  blob_manager_->SetBlob(record, field_no, std::move(blob));
}

// Drops every attached value from the current record buffer, so later reads go back to the
// references stored in the record.
void DiskTableData::CancelBLOBChanges(TableCursor& cursor) {
  auto lock = Lock();
  if (blob_manager_ && cursor.CurrentRecordBuffer()) {
    blob_manager_->ClearBlobsInRecordBuffer(cursor.CurrentRecordBuffer());
  }
}

// Block count and plain size are left at their defaults for the caller to fill; a field with block
// size 0 throws 20149.
BLOBDescriptor DiskTableData::DescriptorOf(int32_t field_no) const {
  const FieldDef& field = *field_manager_->GetFieldDefs().Field(field_no);
  if (field.BLOBBlockSize() == 0) throw Exception(20149, "Stream block size = 0 is not allowed");
  BLOBDescriptor descriptor;
  descriptor.block_size = field.BLOBBlockSize();
  descriptor.compression_algorithm =
      static_cast<CompressionAlgorithm>(field.BLOBCompressionAlgorithm());
  descriptor.compression_mode = field.BLOBCompressionMode();
  return descriptor;
}

// Takes no lock itself; both callers hold it. A null field or a reference with no value gives an
// empty StoredBlob instead of an error.
StoredBlob DiskTableData::ValueOf(TableCursor& reader, const uint8_t* record, int32_t field_no) {
  if (IsFieldNull(field_no, record)) return {};
  if (const DiskBlobCache* cache = blob_manager_->AttachedCache(record, field_no))
    return cache->blob;
  const FieldDef& field = *field_manager_->GetFieldDefs().Field(field_no);
  const PageItemID reference = PageItemID::Load(record + field.MemoryOffset());
  if (!DiskBlobManager::HasValue(reference)) return {};
  return SharedRead(
      reader, 20215, [&] { return blob_manager_->LoadBlob(reader.SessionID(), reference); },
      false);
}

// Both outputs are reset first, so every early return leaves an empty descriptor and a null
// pointer. A non-empty value is copied into memory from the MemoryManager that the caller then
// owns and frees with FreeDirectBlobData.
void DiskTableData::GetDirectBlobData(TableCursor& reader, const uint8_t* record,
                                      int32_t field_no, PartialTemporaryBLOBDescriptor* descriptor,
                                      uint8_t** blob_data) {
  auto lock = Lock();
  if (!blob_manager_) throw Exception(20135, "Nil pointer occured");
  *descriptor = PartialTemporaryBLOBDescriptor{};
  *blob_data = nullptr;
  if (IsFieldNull(field_no, record)) return;
  StoredBlob blob;
  try {
    blob = ValueOf(reader, record, field_no);
  } catch (const Exception& e) {
    if (e.NativeError() == 20215) throw;  // locked: the caller may try again
    if (e.NativeError() == 20153) throw;  // a damaged page, named with its table
    // Every other failure of the read is reported as the generic 20291.
    throw Exception(20291, "Cannot read BLOB field value");
  }
  descriptor->num_blocks = blob.num_blocks;
  descriptor->uncompressed_size = blob.uncompressed_size;
  descriptor->compressed_size = static_cast<int64_t>(blob.bytes.size());
  // An empty stored value allocates nothing: blob_data stays null while the sizes are still filled
  // in.
  if (blob.bytes.empty()) return;
  *blob_data = static_cast<uint8_t*>(MemoryManager::Instance().GetMem(descriptor->compressed_size));
  std::memcpy(*blob_data, blob.bytes.data(), blob.bytes.size());
}

// A compressed size of 0 or less attaches an empty value and ignores blob_data; a positive size
// copies exactly that many bytes and needs a non-null pointer.
void DiskTableData::SetDirectBlobData(TableCursor& cursor, int32_t field_no,
                                      const PartialTemporaryBLOBDescriptor& descriptor,
                                      const uint8_t* blob_data) {
  auto lock = Lock();
  uint8_t* record = cursor.CurrentRecordBuffer();
  if (!record || !blob_manager_) throw Exception(20136, "Nil pointer occured");
  StoredBlob blob;
  if (descriptor.compressed_size > 0) {
    if (!blob_data) throw Exception(err::kNilDirectBlob, "Nil pointer occured");
    blob.num_blocks = descriptor.num_blocks;
    blob.uncompressed_size = descriptor.uncompressed_size;
    blob.bytes.assign(blob_data, blob_data + descriptor.compressed_size);
  }
  blob_manager_->SetBlob(record, field_no, std::move(blob));
}

void DiskTableData::FreeDirectBlobData(uint8_t*& blob_data) {
  if (!blob_data) return;
  // FreeAndNillMem works through a void* copy, so the caller's own pointer is reset separately
  // below.
  void* p = blob_data;
  MemoryManager::Instance().FreeAndNillMem(p);
  blob_data = nullptr;
}

// The source value is read with the target cursor's session. When both fields store values alike,
// its stored bytes are attached to the target unchanged. Otherwise it is decoded with the source
// field's form and encoded again with the target field's form.
void DiskTableData::CopyBLOBValue(const uint8_t* source_record, int32_t source_field_no,
                                  TableCursor& target, int32_t target_field_no) {
  auto lock = Lock();
  uint8_t* record = target.CurrentRecordBuffer();
  if (!record || !blob_manager_) throw Exception(20136, "Nil pointer occured");
  StoredBlob blob = ValueOf(target, source_record, source_field_no);
  const BLOBDescriptor from = DescriptorOf(source_field_no);
  const BLOBDescriptor to = DescriptorOf(target_field_no);
  // An empty value needs no conversion and is attached as it is.
  if (!blob.bytes.empty() &&
      (from.block_size != to.block_size || from.compression_algorithm != to.compression_algorithm ||
       from.compression_mode != to.compression_mode)) {
    // Stored forms differ between the fields: the value goes over in its plain form.
    BLOBDescriptor stored_form = from;
    stored_form.num_blocks = blob.num_blocks;
    stored_form.uncompressed_size = blob.uncompressed_size;
    auto stored = std::make_unique<TemporaryStream>(disable_temp_files_);
    stored->WriteBuffer(blob.bytes.data(), static_cast<int64_t>(blob.bytes.size()));
    stored->SetPosition(0);
    BLOBValueStream reader(source_field_no, BLOBOpenMode::Read, stored_form, std::move(stored),
                           false);
    // The reader's Size() is the plain length, so the whole value is decoded in one read.
    std::vector<uint8_t> plain(static_cast<size_t>(reader.Size()));
    reader.ReadBuffer(plain.data(), reader.Size());
    BLOBValueStream writer(target_field_no, BLOBOpenMode::Write, to, nullptr, true);
    writer.WriteBuffer(plain.data(), static_cast<int64_t>(plain.size()));
    Stream& out = writer.Stored();
    // The writer's descriptor gives the block count and plain size of the value in the target
    // field's stored form.
    blob.num_blocks = static_cast<int32_t>(writer.Descriptor().num_blocks);
    blob.uncompressed_size = writer.Descriptor().uncompressed_size;
    blob.bytes.resize(static_cast<size_t>(out.Size()));
    out.SetPosition(0);
    out.ReadBuffer(blob.bytes.data(), out.Size());
  }
  blob_manager_->SetBlob(record, target_field_no, std::move(blob));
}

}  // namespace vov
