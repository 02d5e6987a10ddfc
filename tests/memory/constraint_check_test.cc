// Constraint checks of a table (primary key, unique, not-null, check) with their exact
// messages, through a memory table and model indexes.

#include <gtest/gtest.h>

#include "tests/memory/support/memory_fixture.h"

namespace vov::testing {
namespace {

// One unique index of the new table and the constraint bound to it. With primary set it is a
// primary-key constraint named "PK_" plus the index name, otherwise a unique one named "U_" plus
// it. So {"BY_ID", {"ID"}, true} yields index BY_ID and constraint PK_BY_ID, the name the expected
// messages quote.
struct KeySpec {
  std::string index;
  std::vector<std::string> columns;
  bool primary;
};

// A table named `name` in the fixture's database with these keys and checks.
MemoryTableData& MakeTable(MemoryTableFixture& f, const std::string& name,
                           const std::vector<KeySpec>& keys,
                           const std::function<void(ConstraintDefs&)>& more) {
  IndexDefs indexes;
  ConstraintDefs constraints;
  // Each key becomes an index and a constraint that refers to that index by name; the constraint
  // also lists the columns, each paired with -1.
  for (const KeySpec& k : keys) {
    IndexDef* def = indexes.AddCreated();
    def->SetName(k.index);
    def->AssignByNames(k.columns, std::vector<std::string>(k.columns.size(), "ASC"),
                       std::vector<std::string>(k.columns.size(), "CASE"));
    // Every index is made unique, the non-primary ones as well, so a U_ constraint has a unique
    // index to find duplicates in.
    def->SetUnique(true);
    def->SetPrimary(k.primary);
    ConstraintDefUnique* c = k.primary ? constraints.AddPK() : constraints.AddUnique();
    c->SetName((k.primary ? "PK_" : "U_") + k.index);
    c->index_name = k.index;
    for (const std::string& col : k.columns) c->columns.push_back({col, -1});
  }
  // The caller's not-null and check constraints are appended after all key constraints.
  more(constraints);
  TestCursor creator(name, 1);
  // The cast relies on the fixture's database handing out memory tables.
  auto& t = static_cast<MemoryTableData&>(f.database.FindOrCreateTableData(creator));
  t.CreateTable(&creator, f.fields, indexes, constraints);
  return t;
}

// One row to check and its expected outcome. Cases run in order, so an accepted row is a stored
// key for every case after it.
struct Case {
  Row row;
  int32_t code;         // 0: accepted (and inserted)
  std::string message;  // the text before " - Native error: "
};

// Checks each case on one open cursor, first in the raising form. A rejected row is then checked
// in the returning form, which must give false. An accepted row is inserted, so the table grows as
// the list goes on.
void RunCases(MemoryTableFixture& f, MemoryTableData& t, const std::vector<Case>& cases) {
  TestCursor c(t.TableName(), t.FieldManager()->MemoryRecordSize());
  t.OpenTable(c);
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << (k.row.id ? std::to_string(*k.row.id) : "NULL") << " '"
                                      << k.row.name << "' " << k.row.value);
    // The fixture's record form fits every table made from its fields.
    uint8_t* r = c.CurrentRecordBuffer();
    const FieldDefs& fields = t.FieldManager()->GetFieldDefs();
    // Every field starts from the initialized buffer, so a field the case leaves out stays null;
    // an absent ID and an empty name are how the cases ask for null.
    t.FieldManager()->InitRecordBuffer(r);
    if (k.row.id) {
      StoreLE<int32_t>(r + fields.Field(kId)->MemoryOffset(), *k.row.id);
      SetFieldNull(false, kId, r);
    }
    if (!k.row.name.empty()) {
      // The name's bytes are copied without a terminator; the rest of the field keeps what
      // InitRecordBuffer put there.
      std::memcpy(r + fields.Field(kName)->MemoryOffset(), k.row.name.data(), k.row.name.size());
      SetFieldNull(false, kName, r);
    }
    // VALUE is always given and never null.
    std::memcpy(r + fields.Field(kValue)->MemoryOffset(), &k.row.value, sizeof(double));
    SetFieldNull(false, kValue, r);
    // With no old record this checks a new row; the last argument true makes a violation raise
    // instead of returning false.
    const Caught caught = CatchEngineError([&] { t.CheckConstraints(0, r, nullptr, true, true); });
    EXPECT_EQ(caught.code, k.code);
    if (k.code != 0) {
      EXPECT_EQ(caught.message, k.message + " - Native error: " + std::to_string(k.code));
      EXPECT_FALSE(t.CheckConstraints(0, r, nullptr, true, false));
    } else {
      // The inserting flag is raised only around InsertRecord and dropped before the next case
      // fills the buffer.
      c.inserting = true;
      ASSERT_TRUE(t.InsertRecord(c));
      c.inserting = false;
    }
  }
  t.CloseTable(c);
  (void)f;
}

// Traced in order: 10 is stored, and 10 again is a primary-key duplicate. A null ID is refused by
// the primary key. 11 with VALUE 1 collides with the first row's VALUE, and a null NAME hits
// NN_NAME. 9 is below CK_ID's minimum. VALUE 100 passes because only a value greater than 100 is
// refused, and 100.5 fails. -5 passes since VALUE has no minimum.
TEST(ConstraintCheckTest, SingleColumnKeysNotNullAndChecks) {
  MemoryTableFixture f(false);
  MemoryTableData& t = MakeTable(f, "C", {{"BY_ID", {"ID"}, true}, {"BY_VALUE", {"VALUE"}, false}},
                                 [](ConstraintDefs& c) {
                                   ConstraintDefNotNull* nn = c.AddNotNull();
                                   nn->SetName("NN_NAME");
                                   nn->column_name = "NAME";
                                   ConstraintDefCheck* ck = c.AddCheck();
                                   ck->SetName("CK_ID");
                                   ck->column_name = "ID";
                                   ck->min_value.SetAsInteger(10);
                                   ConstraintDefCheck* max = c.AddCheck();
                                   max->SetName("CK_VALUE");
                                   max->column_name = "VALUE";
                                   max->max_value.SetAsDouble(100);
                                 });
  RunCases(
      f, t,
      {
          // The first record of an empty table: no key can be a duplicate.
          {{10, "a", 1}, 0, ""},
          {{10, "b", 2}, 30319, "Primary Key constraint 'PK_BY_ID' violated. Duplicate found."},
          {{std::nullopt, "b", 2},
           30330,
           "Constraint 'PK_BY_ID' violated. Value in field 'ID' cannot be null"},
          {{11, "b", 1}, 30320, "Constraint unique 'U_BY_VALUE' violated. Duplicate found."},
          {{11, "", 3},
           30026,
           "Constraint 'NN_NAME' violated. Value in field 'NAME' cannot be null"},
          {{9, "b", 4},
           30029,
           "Constraint 'CK_ID' violated. Value in field 'ID' cannot be lower than '10'"},
          {{12, "b", 100}, 0, ""},
          {{13, "c", 100.5},
           30030,
           "Constraint 'CK_VALUE' violated. Value in field 'VALUE' cannot be greater than '100'"},
          {{13, "c", -5}, 0, ""},
      });
}

// Null in only one key column is accepted. Two keys of 5 with NAME null collide, so nulls compare
// equal when duplicates are sought; 5 with "y" differs and is stored.
TEST(ConstraintCheckTest, TwoColumnPrimaryKeyRejectsOnlyAllNull) {
  MemoryTableFixture f(false);
  MemoryTableData& t = MakeTable(f, "P", {{"BY_ID_NAME", {"ID", "NAME"}, true}}, [](auto&) {});
  RunCases(
      f, t,
      {
          {{std::nullopt, "", 1},
           30330,
           "Constraint 'PK_BY_ID_NAME' violated. Value in field 'ID,NAME' cannot be null"},
          {{std::nullopt, "x", 1}, 0, ""},
          {{5, "", 1}, 0, ""},
          {{5, "", 2}, 30319, "Primary Key constraint 'PK_BY_ID_NAME' violated. Duplicate found."},
          {{5, "y", 2}, 0, ""},
      });
}

// After IDs 1 and 2 are inserted, the cursor's buffer holds ID 2 and is copied as the old record.
// Checked against itself it finds no duplicate, while changing it to 1 hits the stored 1 and
// raises 30319.
TEST(ConstraintCheckTest, UpdateKeepingItsOwnKeyIsNoDuplicate) {
  MemoryTableFixture f(false);
  MemoryTableData& t = MakeTable(f, "U", {{"BY_ID", {"ID"}, true}}, [](auto&) {});
  TestCursor c("U", t.FieldManager()->MemoryRecordSize());
  t.OpenTable(c);
  const FieldDefs& fields = t.FieldManager()->GetFieldDefs();
  auto fill = [&](uint8_t* r, int32_t id) {
    t.FieldManager()->InitRecordBuffer(r);
    StoreLE<int32_t>(r + fields.Field(kId)->MemoryOffset(), id);
    SetFieldNull(false, kId, r);
  };
  for (int32_t id : {1, 2}) {
    fill(c.CurrentRecordBuffer(), id);
    c.inserting = true;
    ASSERT_TRUE(t.InsertRecord(c));
  }
  c.inserting = false;
  std::vector<uint8_t> old_record(c.CurrentRecordBuffer(),
                                  c.CurrentRecordBuffer() + fields.GetMemoryRecordBufferSize());
  // false where an insert passes true, together with the old record, makes this an update check;
  // the last false returns the result instead of raising.
  EXPECT_TRUE(t.CheckConstraints(0, c.CurrentRecordBuffer(), old_record.data(), false, false));
  fill(c.CurrentRecordBuffer(), 1);
  EXPECT_EQ(ErrorCode([&] {
              t.CheckConstraints(0, c.CurrentRecordBuffer(), old_record.data(), false, true);
            }),
            30319);
  t.CloseTable(c);
}

// A layer above adds checks of its own through the manager; the first failure's text is raised.
TEST(ConstraintCheckTest, ExtraChecksRunAfterTheBuiltInOnes) {
  MemoryTableFixture f(false);
  MemoryTableData& t = MakeTable(f, "X", {}, [](auto&) {});
  // The extra check passes on an empty string and fails with its text and code 30999; the table
  // has no keys or checks, so only it can fail here.
  t.ConstraintManager()->AddExtraCheck(
      {30999, [](const uint8_t* r) { return IsFieldNull(kName, r) ? "NAME is required" : ""; }});
  std::vector<uint8_t> r(static_cast<size_t>(t.FieldManager()->MemoryRecordSize()));
  // InitRecordBuffer leaves NAME null, so the first check fails; clearing only NAME's null flag
  // makes the second pass.
  t.FieldManager()->InitRecordBuffer(r.data());
  EXPECT_EQ(ErrorText([&] { t.CheckConstraints(0, r.data(), nullptr, true, true); }),
            "NAME is required - Native error: 30999");
  SetFieldNull(false, kName, r.data());
  EXPECT_TRUE(t.CheckConstraints(0, r.data(), nullptr, true, true));
}

}  // namespace
}  // namespace vov::testing
