#pragma once
// A memory table with an Integer key, a String(20), a Double and a BLOB, model indexes, and
// cursors that are a few fields: what the memory engine tests share.

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/record_bitmap.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_cursor.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "db/platform/byte_io.h"
#include "db/platform/exception.h"
#include "tests/memory/support/model_index.h"

namespace vov::testing {

struct Caught {
  int32_t code = 0;
  std::string message;  // what() of the engine exception
};
inline Caught CatchEngineError(const std::function<void()>& f) {
  try {
    f();
  } catch (const Exception& e) {
    return {e.NativeError(), e.what()};
  }
  return {};
}
inline int32_t ErrorCode(const std::function<void()>& f) { return CatchEngineError(f).code; }
inline std::string ErrorText(const std::function<void()>& f) { return CatchEngineError(f).message; }

// Bytes a dataset keeps behind the record (BLOB cache, bookmark): never part of the record.
inline constexpr size_t kCursorTail = 16;

class TestCursor : public TableCursor {
 public:
  TestCursor(std::string table_name, int32_t record_size)
      : table_name_(std::move(table_name)),
        current_(static_cast<size_t>(record_size) + kCursorTail, 0xEE),
        edit_(current_.size(), 0xEE) {}

  const std::string& TableName() const override { return table_name_; }
  int32_t SessionID() const override { return session_id; }
  int32_t IndexID() const override { return index_id; }
  uint8_t* CurrentRecordBuffer() override { return current_.data(); }
  uint8_t* EditRecordBuffer() override { return edit_.data(); }
  bool Inserting() const override { return inserting; }
  PageItemID CurrentRecordID() const override { return id_; }
  void SetCurrentRecordID(PageItemID id) override { id_ = id; }
  bool FirstPosition() const override { return first_; }
  void SetFirstPosition(bool v) override { first_ = v; }
  bool LastPosition() const override { return last_; }
  void SetLastPosition(bool v) override { last_ = v; }
  bool InTransaction() const override { return in_transaction; }
  bool InBatchUpdate() const override { return in_batch; }
  bool HasRestrictedView() const override { return static_cast<bool>(filter); }
  bool PassesRangeAndFilters(const uint8_t* r) override { return !filter || filter(r); }
  int32_t DistinctFieldCount() const override { return 0; }
  RecordBitmap* Bitmap() override { return &bitmap_; }

  // The edit buffer takes the current record (the dataset does so when editing begins).
  void BeginEdit() { edit_ = current_; }
  // On a record, at neither end.
  void At(PageItemID id) { id_ = id, first_ = false, last_ = false; }
  void GoFirst() { first_ = true, last_ = false; }
  void GoLast() { last_ = true, first_ = false; }

  int32_t index_id = -1;
  int32_t session_id = 0;
  bool inserting = false;
  bool in_transaction = false;
  bool in_batch = false;
  std::function<bool(const uint8_t*)> filter;

 private:
  std::string table_name_;
  std::vector<uint8_t> current_;
  std::vector<uint8_t> edit_;
  PageItemID id_;
  bool first_ = true;
  bool last_ = false;
  RecordBitmap bitmap_;
};

struct Row {
  std::optional<int32_t> id;
  std::string name;
  double value = 0;
};

// Field numbers of the test table.
enum : int32_t { kId = 0, kName = 1, kValue = 2, kData = 3 };

// What the indexes of the fixture's table are: sorted-vector models or B-trees in pages.
enum class IndexKind { Model, BTree };
// Index objects of that kind for memory tables.
inline IndexFactory FactoryFor(IndexKind kind) {
  return kind == IndexKind::BTree ? MemoryTableData::BTreeIndexes() : ModelIndexFactory();
}
// Names the kinds in parameterised test names (`Info`: the test framework's parameter info).
template <typename Info>
std::string IndexKindName(const Info& info) {
  return info.param == IndexKind::Model ? "Model" : "BTree";
}

class MemoryTableFixture {
 public:
  // with_blob adds field DATA (BLOB, zlib blocks of 4096 bytes).
  explicit MemoryTableFixture(bool with_blob = true, const std::string& table_name = "T",
                              IndexKind kind = IndexKind::Model);
  ~MemoryTableFixture();

  MemoryTableData& table() { return *table_; }
  int32_t RecordSize() { return table_->FieldManager()->MemoryRecordSize(); }
  std::unique_ptr<TestCursor> NewCursor();
  // Fills the cursor's buffer with a fresh record of these values (and no BLOB value).
  void Fill(TestCursor& c, const Row& row);
  Row Read(const uint8_t* record);
  // Changes only the NAME of the cursor's record.
  void SetName(TestCursor& c, const std::string& name);
  bool Insert(TestCursor& c, const Row& row);
  // Adds an index over one field, returning its object ID.
  int32_t AddIndex(const std::string& name, const std::string& field, bool unique,
                   TestCursor* cursor);
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  MemoryDatabaseData database;

 private:
  MemoryTableData* table_ = nullptr;
  std::unique_ptr<TestCursor> creator_;
};

}  // namespace vov::testing
