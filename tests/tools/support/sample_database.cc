/*
 * Builds database files for the tool tests through the engine's session and cursor API. A registry
 * with the disk factory backs a LocalSession, which creates the file and connects. Design-mode
 * cursors then create each table from field, index and constraint definitions, and a plain cursor
 * inserts the rows. The session disconnects at the end, so the file is closed before a test uses
 * it. Insert's field numbers follow the order in which CreateItems adds the fields: ID is 0, NAME
 * is 1, through WNOTE at 11.
 */
#include "tests/tools/support/sample_database.h"

#include <stdexcept>

#include "db/engine/constraint_def.h"
#include "db/engine/field_def.h"
#include "db/engine/index_def.h"
#include "db/engine/local_blob_stream.h"
#include "db/engine/local_cursor.h"
#include "db/sessions/database_registry.h"
#include "db/sessions/disk_database_adapter.h"
#include "db/sessions/local_session.h"
#include "db/engine/variant.h"

namespace vov::testing {
namespace {

using A = AdvancedFieldType;

// Returns the new definition so the caller can go on and set a default. A size of 0 is passed for
// types of fixed size.
FieldDef* AddField(FieldDefs& fields, const char* name, A type, int32_t size) {
  FieldDef* f = fields.AddCreated();
  f->SetName(name);
  f->SetFieldDefDataType(type, size);
  return f;
}

// `columns`, `directions` and `cases` are matched by position, one entry per index column.
void AddIndex(IndexDefs& indexes, const char* name, std::vector<std::string> columns,
              std::vector<std::string> directions, std::vector<std::string> cases, bool unique,
              bool primary) {
  IndexDef* index = indexes.AddCreated();
  index->SetName(name);
  index->AssignByNames(columns, directions, cases);
  index->SetUnique(unique);
  index->SetPrimary(primary);
}

void CreateItems(LocalSession& session) {
  FieldDefs fields;
  AddField(fields, "ID", A::AutoIncInteger, 0);
  Variant fresh;
  fresh.SetAsAnsiString("new");
  AddField(fields, "NAME", A::String, 20)->SetDefaultValue(fresh);
  AddField(fields, "PRICE", A::Currency, 0);
  AddField(fields, "BORN", A::Date, 0);
  AddField(fields, "OK", A::Boolean, 0);
  AddField(fields, "NOTE", A::Memo, 0);
  AddField(fields, "PIC", A::Blob, 0);
  AddField(fields, "CODE", A::Bytes, 3);
  AddField(fields, "RATE", A::Double, 0);
  AddField(fields, "AT", A::Time, 0);
  AddField(fields, "WNAME", A::WideString, 10);
  AddField(fields, "WNOTE", A::WideMemo, 0);
  // Offsets are recalculated after the last field is added, since they depend on every field
  // before.
  fields.RecalcFieldOffsets();
  IndexDefs indexes;
  AddIndex(indexes, "BY_ID", {"ID"}, {"ASC"}, {"CASE"}, true, true);
  // Sorts NAME descending without case, then ID ascending with case as the tie-breaker.
  AddIndex(indexes, "BY_NAME", {"NAME", "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"}, false, false);
  ConstraintDefs constraints;
  constraints.AddNotNull()->SetNames("NAME", "ITEMS", "");
  ConstraintDefCheck* range = constraints.AddCheck();
  range->SetName("PRICE_RANGE");
  range->SetNames("PRICE", "ITEMS", "");
  // PRICE_RANGE bounds are plain integers 0 and 1000 checked against the currency field.
  range->min_value.SetAsInteger(0);
  range->max_value.SetAsInteger(1000);
  // In design mode, opening with definitions creates the table; the cursor goes out of scope once
  // that is done.
  LocalCursor creator(*session.GetDatabaseData(), session, "ITEMS");
  creator.SetDesignMode(true);
  creator.OpenTableByFieldDefs(&fields, &indexes, &constraints);
}

void CreateEmpty(LocalSession& session) {
  FieldDefs fields;
  AddField(fields, "A", A::Integer, 0);
  fields.RecalcFieldOffsets();
  LocalCursor creator(*session.GetDatabaseData(), session, "EMPTY");
  creator.SetDesignMode(true);
  // nullptr passes no indexes and no constraints, so EMPTY gets neither.
  creator.OpenTableByFieldDefs(&fields, nullptr, nullptr);
}

// The row's fields by number; a missing text or value leaves the field NULL.
struct Row {
  std::string name;
  const char* price = nullptr;
  const char* born = nullptr;
  bool ok = false;
  std::string note;
  std::string pic;
  std::string code;
  const char* rate = nullptr;
  const char* at = nullptr;
  std::string wname;  // UTF-8, stored as UTF-16
  std::string wnote;  // UTF-16LE bytes
};

void SetText(LocalCursor& cursor, int32_t field_no, const std::string& text) {
  // Empty text writes nothing, so the field stays NULL; a Row cannot store an empty string.
  if (text.empty()) return;
  Variant v;
  v.SetAsAnsiString(text);
  cursor.SetFieldValue(v, field_no, true);
}

void SetBlob(LocalCursor& cursor, int32_t field_no, const std::string& bytes) {
  if (bytes.empty()) return;
  // The stream writes the whole byte string, and InternalCloseBLOB then closes the field's BLOB
  // before the row is posted.
  cursor.InternalCreateBlobStream(true, false, field_no, BLOBOpenMode::Write)
      ->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
  cursor.InternalCloseBLOB(field_no);
}

void Insert(LocalCursor& cursor, const Row& row) {
  // InternalInsert opens a new row and InternalPost(true) stores it. Failures come back through
  // ErrorCode rather than as exceptions, hence the check after the post.
  cursor.InternalInsert();
  SetText(cursor, 1, row.name);
  if (row.price) SetText(cursor, 2, row.price);
  if (row.born) SetText(cursor, 3, row.born);
  // `ok == false` leaves OK NULL rather than false.
  if (row.ok) {
    Variant v;
    v.SetAsBoolean(true);
    cursor.SetFieldValue(v, 4, true);
  }
  SetBlob(cursor, 5, row.note);
  SetBlob(cursor, 6, row.pic);
  if (!row.code.empty()) {
    Variant v;
    // SetData takes an explicit length, so codes holding zero bytes survive.
    v.SetData(row.code.data(), static_cast<int32_t>(row.code.size()), BaseFieldType::Bytes, true);
    cursor.SetFieldValue(v, 7, true);
  }
  if (row.rate) SetText(cursor, 8, row.rate);
  if (row.at) SetText(cursor, 9, row.at);
  SetText(cursor, 10, row.wname);
  SetBlob(cursor, 11, row.wnote);
  cursor.InternalPost(true);
  if (cursor.ErrorCode() != 0) throw std::runtime_error("insert failed: " + cursor.ErrorMessage());
}

// A new file of 10 connection slots, connected.
void CreateAndConnect(LocalSession& session, const std::string& path, const Password& password) {
  session.SetDatabaseName("SAMPLE");
  session.SetDatabaseFileName(path);
  session.SetMultiUser(true);
  session.SetMaxSessionCount(10);
  session.SetPassword(password);
  session.CreateDatabase();
  session.SetConnected(true);
}

}  // namespace

void CreateSampleDatabase(const std::string& path, const Password& password) {
  DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
  LocalSession session(registry);
  CreateAndConnect(session, path, password);
  CreateItems(session);
  CreateEmpty(session);
  LocalCursor items(*session.GetDatabaseData(), session, "ITEMS");
  // Opening without definitions opens the table CreateItems just made.
  items.OpenTableByFieldDefs();
  // "\u0151\t\u0171" in UTF-16LE.
  const std::string wide_note("\x51\x01\x09\x00\x71\x01", 6);
  // The PIC value is built with an explicit length of 3 because it starts with a zero byte. The
  // literal "Gr...\x9f" "e" is split because a hex escape would otherwise take the following 'e'
  // as one more hex digit.
  Insert(items, {"plain", "1.5", "2024-01-31", true, "two\nlines\tand \\",
                 std::string("\0\xff\x10", 3), "abc", "0.25", "08:30:00",
                 "Gr\xc3\xbc\xc3\x9f"
                 "e",
                 wide_note});
  Row only_name;
  only_name.name = "tab\there";
  Insert(items, only_name);
  // Empty PIC and CODE strings leave those fields NULL. The NAME text "NULL" is an ordinary
  // four-letter string.
  Insert(items, {"NULL", nullptr, nullptr, false, "esc\x1b[31m\r\xc2\x85\xff", "", "", "-1E20",
                 nullptr, "", ""});
  items.CloseTable();
  session.SetConnected(false);
}

void CreateOddNamesDatabase(const std::string& path, const std::string& table_name,
                            const std::string& field_name) {
  DatabaseRegistry registry;
  registry.SetDiskDatabaseFactory(DiskDatabaseAdapter::Factory());
  LocalSession session(registry);
  // `{}` gives the file an empty password.
  CreateAndConnect(session, path, {});
  FieldDefs fields;
  // The caller's field name is used exactly as given, control characters included.
  AddField(fields, field_name.c_str(), A::String, 10);
  fields.RecalcFieldOffsets();
  LocalCursor cursor(*session.GetDatabaseData(), session, table_name);
  cursor.SetDesignMode(true);
  cursor.OpenTableByFieldDefs(&fields, nullptr, nullptr);
  cursor.InternalInsert();
  // Field 0 is the table's only field.
  SetText(cursor, 0, "x");
  cursor.InternalPost(true);
  if (cursor.ErrorCode() != 0) throw std::runtime_error("insert failed: " + cursor.ErrorMessage());
  cursor.CloseTable();
  session.SetConnected(false);
}

}  // namespace vov::testing
