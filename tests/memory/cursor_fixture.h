#pragma once
// Local cursors on a memory table (ID Integer, NAME String(20), VALUE Double, DATA BLOB) with
// model or B-tree indexes, in a session of a few fields.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/constraint_def.h"
#include "db/engine/cursor_errors.h"
#include "db/engine/cursor_session.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_cursor.h"
#include "db/memory/memory_database_data.h"
#include "db/memory/memory_table_data.h"
#include "tests/memory/support/memory_fixture.h"
#include "tests/memory/support/model_index.h"

namespace vov::testing {

class TestSession : public CursorSession {
 public:
  int32_t SessionID() const override { return id; }
  bool InTransaction() const override { return in_transaction; }
  bool IsMultiUser() const override { return false; }
  void SetSequenceValue(int32_t object_id, int64_t value) override { values[object_id] = value; }
  bool GetSequenceValue(int32_t object_id, int64_t* value) const override {
    auto it = values.find(object_id);
    if (it == values.end()) return false;
    *value = it->second;
    return true;
  }
  void RemoveSequenceValue(int32_t object_id) override { values.erase(object_id); }

  int32_t id = 1;
  bool in_transaction = false;
  std::map<int32_t, int64_t> values;
};

struct CursorRow {
  std::optional<int32_t> id;
  std::string name;
  double value = 0;
};

class CursorFixture {
 public:
  // The table "T" (ID is an auto-increment Integer when `autoinc_id`), created in design mode,
  // in `own_database` or else a memory database of indexes of that kind.
  explicit CursorFixture(bool autoinc_id = false,
                         std::unique_ptr<MemoryDatabaseData> own_database = nullptr,
                         IndexKind kind = IndexKind::Model)
      : owned_database(own_database ? std::move(own_database)
                                    : std::make_unique<MemoryDatabaseData>(FactoryFor(kind))),
        database(*owned_database) {
    auto add = [&](const char* name, AdvancedFieldType type, int32_t size) {
      FieldDef* f = fields.AddCreated();
      f->SetName(name);
      f->SetFieldDefDataType(type, size);
      return f;
    };
    add("ID", autoinc_id ? AdvancedFieldType::AutoIncInteger : AdvancedFieldType::Integer, 0);
    add("NAME", AdvancedFieldType::String, 20);
    add("VALUE", AdvancedFieldType::Double, 0);
    FieldDef* data = add("DATA", AdvancedFieldType::Blob, 0);
    data->SetBLOBCompressionAlgorithm(1);
    data->SetBLOBCompressionMode(6);
    data->SetBLOBBlockSize(4096);
    fields.RecalcFieldOffsets();
    auto creator = NewCursor();
    creator->SetDesignMode(true);
    creator->OpenTableByFieldDefs(&fields, &indexes, &constraints);
    table = static_cast<MemoryTableData*>(creator->GetTableData());
  }
  ~CursorFixture() { ModelIndex::Forget(table); }

  std::unique_ptr<LocalCursor> NewCursor(const std::string& name = "T") {
    return std::make_unique<LocalCursor>(database, session, name);
  }
  std::unique_ptr<LocalCursor> Open(const std::string& index = "") {
    auto c = NewCursor();
    c->OpenTableByFieldDefs();
    if (!index.empty()) c->SetIndexName(index);
    return c;
  }
  void AddIndex(LocalCursor& c, const std::string& name, const std::vector<std::string>& columns,
                bool unique = false, bool primary = false) {
    IndexDef def;
    def.SetName(name);
    def.AssignByNames(columns, std::vector<std::string>(columns.size(), "ASC"),
                      std::vector<std::string>(columns.size(), "CASE"));
    def.SetUnique(unique);
    def.SetPrimary(primary);
    c.AddIndex(def);
  }
  static void Fill(LocalCursor& c, const CursorRow& row) {
    Variant v;
    if (row.id) {
      v.SetAsInteger(*row.id);
      c.SetFieldValue(v, 0, true);
    }
    if (!row.name.empty()) {
      Variant s;
      s.SetAsAnsiString(row.name);
      c.SetFieldValue(s, 1, true);
    }
    Variant d;
    d.SetAsDouble(row.value);
    c.SetFieldValue(d, 2, true);
  }
  // Inserts through the cursor; the cursor's error code tells the outcome (its message goes to
  // last_message).
  static int32_t Insert(LocalCursor& c, const CursorRow& row) {
    c.InternalInsert();
    Fill(c, row);
    c.InternalPost(true);
    const int32_t code = c.ErrorCode();
    last_message() = c.ErrorMessage();
    if (code != 0) c.InternalCancel(true);
    return code;
  }
  static std::string& last_message() {
    static std::string message;
    return message;
  }
  static std::optional<int32_t> Id(const LocalCursor& c) {
    Variant v;
    c.GetFieldValue(v, 0, true);
    if (v.IsNull()) return std::nullopt;
    return v.AsInteger();
  }
  static std::string Name(const LocalCursor& c) {
    Variant v;
    c.GetFieldValue(v, 1, true);
    return v.IsNull() ? std::string() : v.AsAnsiString();
  }
  // The IDs the cursor shows going forward from the start.
  static std::vector<int32_t> Ids(LocalCursor& c) {
    std::vector<int32_t> out;
    c.InternalFirst();
    while (c.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK)
      out.push_back(Id(c).value_or(-1));
    return out;
  }
  // The number of entries of an index, read through a cursor of its own.
  int64_t IndexSize(const std::string& index) {
    auto reader = Open(index);
    return static_cast<int64_t>(Ids(*reader).size());
  }
  static std::vector<int32_t> IdsBackward(LocalCursor& c) {
    std::vector<int32_t> out;
    c.InternalLast();
    while (c.GetRecordBuffer(GetRecordMode::Prior) == GetRecordResult::OK)
      out.push_back(Id(c).value_or(-1));
    return out;
  }
  // Moves to the record with that ID (physical order scan); false when there is none.
  static bool GoTo(LocalCursor& c, int32_t id) {
    c.InternalFirst();
    while (c.GetRecordBuffer(GetRecordMode::Next) == GetRecordResult::OK)
      if (Id(c) == id) return true;
    return false;
  }

  TestSession session;
  FieldDefs fields;
  IndexDefs indexes;
  ConstraintDefs constraints;
  std::unique_ptr<MemoryDatabaseData> owned_database;
  MemoryDatabaseData& database;
  MemoryTableData* table = nullptr;
};

}  // namespace vov::testing
