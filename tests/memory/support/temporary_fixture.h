#pragma once
// A temporary table with the memory tests' fields (Integer ID, String(20) NAME, Double VALUE,
// BLOB DATA), model indexes and its streams as the test sets them.

#include <memory>
#include <string>

#include "db/memory/temporary_database_data.h"
#include "db/memory/temporary_table_data.h"
#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {

class TemporaryTableFixture {
 public:
  explicit TemporaryTableFixture(TemporaryTableData::Storage storage = {}, bool with_blob = true,
                                 bool disable_temp_files = false,
                                 const std::string& table_name = "T");
  ~TemporaryTableFixture();

  TemporaryTableData& table() { return *table_; }
  int32_t RecordSize() { return table_->FieldManager()->MemoryRecordSize(); }
  std::unique_ptr<TestCursor> NewCursor();
  void Fill(TestCursor& c, const Row& row);
  Row Read(const uint8_t* record);
  bool Insert(TestCursor& c, const Row& row);
  int32_t AddIndex(const std::string& name, const std::string& field, TestCursor* cursor);
  // Writes `value` as the DATA of the cursor's buffer (through a stream opened for writing).
  void WriteBlob(TestCursor& c, const std::string& value);
  // The DATA of the cursor's buffer, read through a stream.
  std::string ReadBlob(TestCursor& c, BLOBOpenMode mode = BLOBOpenMode::Read);
  // Deletes the table now (the fixture then holds none).
  void DeleteTable();

  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  TemporaryDatabaseData database{ModelIndexFactory()};

 private:
  TemporaryTableData* table_ = nullptr;
  std::unique_ptr<TestCursor> creator_;
};

}  // namespace vov::testing
