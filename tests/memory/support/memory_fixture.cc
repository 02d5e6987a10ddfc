/*
 * Builds a memory table with fields ID, NAME and VALUE, plus an optional zlib-compressed BLOB
 * field DATA, creating it through a creator cursor. Helpers then write and read those fields in a
 * cursor's record buffer, insert records and add one-field indexes. The field numbers kId, kName
 * and kValue are positions in the order the constructor adds the fields, so the two must stay in
 * step. The destructor drops the model-index entries kept for this table's address.
 */
#include "tests/memory/support/memory_fixture.h"

#include "db/streams/compression.h"

namespace vov::testing {

MemoryTableFixture::MemoryTableFixture(bool with_blob, const std::string& table_name,
                                       IndexKind kind)
    : database(FactoryFor(kind)) {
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
  // Offsets must be computed before the memory record buffer size is asked for on the next line.
  fields.RecalcFieldOffsets();
  creator_ = std::make_unique<TestCursor>(table_name, fields.GetMemoryRecordBufferSize());
  // The cast takes the database's table data to be a MemoryTableData, as the fixture's table is
  // always built in a MemoryDatabaseData.
  table_ = static_cast<MemoryTableData*>(&database.FindOrCreateTableData(*creator_));
  table_->CreateTable(creator_.get(), fields, indexes, constraints);
}

// Model-index entries live in a static store keyed by table address; dropping them stops a later
// table at the same address from finding these entries.
MemoryTableFixture::~MemoryTableFixture() { ModelIndex::Forget(table_); }

std::unique_ptr<TestCursor> MemoryTableFixture::NewCursor() {
  auto c = std::make_unique<TestCursor>(table_->TableName(), RecordSize());
  table_->OpenTable(*c);
  return c;
}

void MemoryTableFixture::Fill(TestCursor& c, const Row& row) {
  uint8_t* r = c.CurrentRecordBuffer();
  const FieldDefs& f = table_->FieldManager()->GetFieldDefs();
  // The buffer is initialised first, so every field not written below, such as DATA, stays as
  // InitRecordBuffer leaves it.
  table_->FieldManager()->InitRecordBuffer(r);
  // An absent id or an empty name leaves that field as initialised, and it is not marked non-null;
  // VALUE is always written and marked non-null.
  if (row.id) {
    StoreLE<int32_t>(r + f.Field(kId)->MemoryOffset(), *row.id);
    SetFieldNull(false, kId, r);
  }
  if (!row.name.empty()) {
    std::memcpy(r + f.Field(kName)->MemoryOffset(), row.name.data(), row.name.size());
    SetFieldNull(false, kName, r);
  }
  std::memcpy(r + f.Field(kValue)->MemoryOffset(), &row.value, sizeof(double));
  SetFieldNull(false, kValue, r);
}

void MemoryTableFixture::SetName(TestCursor& c, const std::string& name) {
  uint8_t* slot =
      c.CurrentRecordBuffer() + table_->FieldManager()->GetFieldDefs().Field(kName)->MemoryOffset();
  // Clears the 20 characters of NAME plus one more byte, so that a shorter new name is followed by
  // zeros and Read finds its end.
  std::memset(slot, 0, 21);
  std::memcpy(slot, name.data(), name.size());
  SetFieldNull(false, kName, c.CurrentRecordBuffer());
}

Row MemoryTableFixture::Read(const uint8_t* r) {
  const FieldDefs& f = table_->FieldManager()->GetFieldDefs();
  Row row;
  if (!IsFieldNull(kId, r)) row.id = LoadLE<int32_t>(r + f.Field(kId)->MemoryOffset());
  if (!IsFieldNull(kName, r))
    row.name = reinterpret_cast<const char*>(r + f.Field(kName)->MemoryOffset());
  std::memcpy(&row.value, r + f.Field(kValue)->MemoryOffset(), sizeof(double));
  return row;
}

bool MemoryTableFixture::Insert(TestCursor& c, const Row& row) {
  Fill(c, row);
  // The flag is set only for the duration of the call, so the cursor's Inserting() is true only
  // while InsertRecord runs.
  c.inserting = true;
  const bool ok = table_->InsertRecord(c);
  c.inserting = false;
  return ok;
}

int32_t MemoryTableFixture::AddIndex(const std::string& name, const std::string& field, bool unique,
                                     TestCursor* cursor) {
  IndexDef def;
  def.SetName(name);
  // A one-column key over the named field, in ascending order, with the options string as given.
  def.AssignByNames({field}, {"ASC"}, {"CASE"});
  def.SetUnique(unique);
  return table_->AddIndex(def, cursor);
}

}  // namespace vov::testing
