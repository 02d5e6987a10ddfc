/*
 * Builds one temporary table for tests. The constructor defines ID, NAME, VALUE and, when asked, a
 * zlib-compressed DATA blob field, then creates the table through a creator cursor in the
 * fixture's own database, which builds indexes from the model index factory. Tests open cursors
 * with NewCursor, fill and decode record buffers with Fill and Read, and insert with Insert. Model
 * index entries are kept per table address, so the destructor and DeleteTable both call
 * ModelIndex::Forget on the table.
 */
#include "tests/memory/support/temporary_fixture.h"

#include "db/streams/compression.h"

namespace vov::testing {

TemporaryTableFixture::TemporaryTableFixture(TemporaryTableData::Storage storage, bool with_blob,
                                             bool disable_temp_files,
                                             const std::string& table_name) {
  auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
    FieldDef* f = fields.AddCreated();
    f->SetName(name);
    f->SetFieldDefDataType(type, size);
    return f;
  };
  add("ID", AdvancedFieldType::Integer, 0);
  add("NAME", AdvancedFieldType::String, 20);
  add("VALUE", AdvancedFieldType::Double, 0);
  if (with_blob) {
    FieldDef* data = add("DATA", AdvancedFieldType::Blob, 0);
    data->SetBLOBCompressionAlgorithm(static_cast<uint8_t>(CompressionAlgorithm::ZLIB));
    data->SetBLOBCompressionMode(6);
    data->SetBLOBBlockSize(4096);
  }
  // Offsets are recalculated before the creator cursor is sized from the memory record buffer
  // size.
  fields.RecalcFieldOffsets();
  creator_ = std::make_unique<TestCursor>(table_name, fields.GetMemoryRecordBufferSize());
  table_ = static_cast<TemporaryTableData*>(&database.FindOrCreateTableData(*creator_));
  table_->SetStorage(std::move(storage));
  table_->SetDisableTempFiles(disable_temp_files);
  table_->CreateTable(creator_.get(), fields, indexes, constraints);
}

TemporaryTableFixture::~TemporaryTableFixture() { ModelIndex::Forget(table_); }

void TemporaryTableFixture::DeleteTable() {
  // Forget runs while table_ still names the table.
  ModelIndex::Forget(table_);
  table_->DeleteTable(nullptr, false);
  table_ = nullptr;
}

std::unique_ptr<TestCursor> TemporaryTableFixture::NewCursor() {
  auto c = std::make_unique<TestCursor>(table_->TableName(), RecordSize());
  table_->OpenTable(*c);
  return c;
}

void TemporaryTableFixture::Fill(TestCursor& c, const Row& row) {
  uint8_t* r = c.CurrentRecordBuffer();
  const FieldDefs& f = table_->FieldManager()->GetFieldDefs();
  // The buffer is initialised first, so fields the row leaves unset (no id, an empty name) stay as
  // InitRecordBuffer left them.
  table_->FieldManager()->InitRecordBuffer(r);
  if (row.id) {
    StoreLE<int32_t>(r + f.Field(kId)->MemoryOffset(), *row.id);
    SetFieldNull(false, kId, r);
  }
  if (!row.name.empty()) {
    // Only the name's bytes are copied; the rest of the 20-character slot keeps its initialised
    // contents.
    std::memcpy(r + f.Field(kName)->MemoryOffset(), row.name.data(), row.name.size());
    SetFieldNull(false, kName, r);
  }
  // VALUE is always written and marked non-null, even when it is 0.
  std::memcpy(r + f.Field(kValue)->MemoryOffset(), &row.value, sizeof(double));
  SetFieldNull(false, kValue, r);
}

Row TemporaryTableFixture::Read(const uint8_t* r) {
  const FieldDefs& f = table_->FieldManager()->GetFieldDefs();
  Row row;
  if (!IsFieldNull(kId, r)) row.id = LoadLE<int32_t>(r + f.Field(kId)->MemoryOffset());
  if (!IsFieldNull(kName, r))
    row.name = reinterpret_cast<const char*>(r + f.Field(kName)->MemoryOffset());
  std::memcpy(&row.value, r + f.Field(kValue)->MemoryOffset(), sizeof(double));
  return row;
}

bool TemporaryTableFixture::Insert(TestCursor& c, const Row& row) {
  Fill(c, row);
  // The cursor counts as inserting only for this call; the flag is also cleared when InsertRecord
  // returns false.
  c.inserting = true;
  const bool ok = table_->InsertRecord(c);
  c.inserting = false;
  return ok;
}

int32_t TemporaryTableFixture::AddIndex(const std::string& name, const std::string& field,
                                        TestCursor* cursor) {
  IndexDef def;
  def.SetName(name);
  def.AssignByNames({field}, {"ASC"}, {"CASE"});
  return table_->AddIndex(def, cursor);
}

void TemporaryTableFixture::WriteBlob(TestCursor& c, const std::string& value) {
  auto stream = table_->InternalCreateBlobStream(c, kData, BLOBOpenMode::Write);
  stream->WriteBuffer(value.data(), static_cast<int64_t>(value.size()));
  // An empty value writes no bytes, so the stream is marked modified; otherwise it would look like
  // a stream that only read, and nothing would be stored.
  if (value.empty()) stream->SetModified(true);
  table_->WriteBLOBFieldToRecordBuffer(c, kData, *stream);
}

std::string TemporaryTableFixture::ReadBlob(TestCursor& c, BLOBOpenMode mode) {
  auto stream = table_->InternalCreateBlobStream(c, kData, mode);
  // The string is sized from the stream, and the position is rewound to 0 before the whole value
  // is read in one call.
  std::string value(static_cast<size_t>(stream->Size()), '\0');
  stream->SetPosition(0);
  stream->ReadBuffer(value.data(), static_cast<int64_t>(value.size()));
  return value;
}

}  // namespace vov::testing
