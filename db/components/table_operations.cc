// Whole-table operations of the table component: create, delete, empty and rename the table,
// rename a field, add and delete indexes. Each works through a cursor of its own.

#include "db/components/database.h"
#include "db/components/table.h"
#include "db/engine/constraint_def.h"
#include "db/engine/field_types.h"
#include "db/sessions/local_session.h"
#include "db/engine/table_data.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Settings for AddIndex's exclusive table lock, passed to LockTable as the lock type, the number
// of tries and the delay between tries.
constexpr int32_t kExclusiveLockType = 6;
constexpr int32_t kAddIndexLockTries = 50;
constexpr int32_t kAddIndexLockDelayMs = 100;

// Codes thrown by RunTableOperation when the named operation is asked for while the database is in
// a transaction, one code per operation.
constexpr int32_t kRenameTableInTransaction = 20181;
constexpr int32_t kCreateTableInTransaction = 20182;
constexpr int32_t kDeleteTableInTransaction = 20183;
constexpr int32_t kAddIndexInTransaction = 20175;
constexpr int32_t kDeleteIndexInTransaction = 20176;
constexpr int32_t kDeleteAllIndexesInTransaction = 20177;
constexpr int32_t kRenameFieldInTransaction = 20184;
// Codes handed to EngineIndexDefOf for a bad index name or an index without fields, and thrown for
// a table in use, a field without a name or a size, a bad compression mode and an unknown field.
constexpr int32_t kAddIndexInvalidName = 20046;
constexpr int32_t kAddIndexNoFields = 20047;
constexpr int32_t kTableInUse = 20228;
constexpr int32_t kMissingFieldName = 30499;
constexpr int32_t kFieldWithoutSize = 30453;
constexpr int32_t kBadCompressionMode = 20257;
constexpr int32_t kFieldNotFound = 30349;

}  // namespace

// Maps each framework field kind to the engine's advanced type. Float becomes Double, and Unknown
// or any value not listed becomes Unknown.
AdvancedFieldType AdvancedTypeOfKind(framework::FieldKind kind) {
  using K = framework::FieldKind;
  using A = AdvancedFieldType;
  switch (kind) {
    case K::String: return A::String;
    case K::Integer: return A::Integer;
    case K::SmallInt: return A::Smallint;
    case K::LargeInt: return A::Largeint;
    case K::Word: return A::Word;
    case K::AutoInc: return A::AutoIncInteger;
    case K::Boolean: return A::Boolean;
    case K::Float: return A::Double;
    case K::Currency: return A::Currency;
    case K::Date: return A::Date;
    case K::Time: return A::Time;
    case K::DateTime: return A::DateTime;
    case K::Memo: return A::Memo;
    case K::Blob: return A::Blob;
    case K::Bytes: return A::Bytes;
    case K::VarBytes: return A::VarBytes;
    case K::WideString: return A::WideString;
    case K::Guid: return A::Guid;
    case K::WideMemo: return A::WideMemo;
    case K::Unknown: break;
  }
  return A::Unknown;
}

namespace {

bool IsSizedType(AdvancedFieldType type) {
  using A = AdvancedFieldType;
  // Relies on the enum order: every type from Char through WideString counts as sized, plus Guid,
  // Bytes and VarBytes.
  return (type >= A::Char && type <= A::WideString) || type == A::Guid || type == A::Bytes ||
         type == A::VarBytes;
}

bool IsBlobType(AdvancedFieldType type) {
  // Depends on Blob through WideMemo being contiguous in the enum.
  return type >= AdvancedFieldType::Blob && type <= AdvancedFieldType::WideMemo;
}

// A bound converted to the field's stored type; an empty text is no bound.
Variant BoundOf(const Variant& value, AdvancedFieldType type) {
  if (value.IsNull()) return value;
  Variant converted = value;
  if (converted.DataType() == BaseFieldType::Varchar || converted.DataType() == BaseFieldType::Char) {
    // An empty Varchar or Char text becomes a null Variant. So "" given as the minimum of an
    // Integer column means no minimum, rather than a failed cast.
    if (converted.AsAnsiString().empty()) return Variant();
  }
  // The cast to the column's base type may throw, and DefaultOf relies on that.
  converted.Cast(AdvancedToBaseFieldType(type));
  return converted;
}

// A default converted like a bound; a text the field's type cannot hold stays text when it is
// an expression evaluated for each new record (NOW on a date column).
Variant DefaultOf(const Variant& value, AdvancedFieldType type) {
  try {
    return BoundOf(value, type);
  } catch (const Exception&) {
    if (!value.IsStringDataType()) throw;
    // A scratch FieldDef tells whether the text yields a default-value expression. Only then is
    // the unconverted text kept; otherwise the conversion error is rethrown.
    FieldDef probe;
    probe.SetDefaultValue(value);
    if (probe.DefaultValueExpr() == nullptr) throw;
    return value;
  }
}

}  // namespace

void Table::RunTableOperation(const std::string& operation, int32_t transaction_code,
                              const std::function<void(LocalCursor&)>& body) {
  CheckTableName();
  if (DatabaseName().empty()) Raise("DatabaseName property is blank");
  // The TableOperation flag is set for the whole body and cleared on both the failure path and the
  // success path.
  SetDBFlag(DatabaseUse::TableOperation, true);
  try {
    // An empty operation name skips the transaction check, which is how EmptyTable runs inside a
    // transaction.
    if (!operation.empty() && GetDatabase()->InTransaction())
      throw Exception(transaction_code,
                      "Cannot perform '%s' operation on a database in transaction", {operation});
    LocalSession& session = EngineSession();
    // The cursor is local to this call and separate from the table's own cursor, and it is
    // destroyed when the body returns. It carries the table's in-memory and temporary settings.
    LocalCursor cursor(*session.GetDatabaseData(), session, table_name_);
    cursor.SetInMemory(InMemory());
    cursor.SetTemporary(Temporary());
    body(cursor);
  } catch (...) {
    SetDBFlag(DatabaseUse::TableOperation, false);
    throw;
  }
  SetDBFlag(DatabaseUse::TableOperation, false);
}

void Table::FillAdvFieldDefsFromFields() {
  // The declared fields describe the table; the framework's definitions of an open table
  // stand in when none is declared.
  for (framework::Field* field : DeclaredFields()) {
    // Calculated fields are not stored, so they get no definition.
    if (field->Calculated()) continue;
    AdvFieldDef& def = adv_field_defs_.AddFieldDef();
    def.name = field->FieldName().toStdString();
    def.data_type = AdvancedTypeOfKind(field->DataType());
    def.size = field->Size();
    def.required = field->Required();
  }
  // The framework's definitions are used only when no declared field produced one.
  if (adv_field_defs_.Count() > 0) return;
  for (const framework::FieldDef& field : FieldDefs()) {
    AdvFieldDef& def = adv_field_defs_.AddFieldDef();
    def.name = field.name.toStdString();
    def.data_type = AdvancedTypeOfKind(field.kind);
    def.size = field.size;
    def.required = field.required;
  }
}

void Table::BuildEngineDefs(vov::FieldDefs& fields, vov::IndexDefs& indexes,
                            ConstraintDefs& constraints) {
  // adv_field_defs_ is filled and then normalised in place, so the adjusted sizes and the
  // converted defaults and bounds remain in the table's definitions after the call.
  if (adv_field_defs_.Count() == 0) FillAdvFieldDefsFromFields();
  for (int i = 0; i < adv_field_defs_.Count(); ++i) {
    AdvFieldDef& def = adv_field_defs_.Item(i);
    if (def.data_type == AdvancedFieldType::Guid) def.size = 38;
    // Types that are not sized carry size 0; Guid's size is fixed on the line above.
    if (!IsSizedType(def.data_type)) def.size = 0;
    // Defaults and bounds are converted to the column's stored type here, so a value the type
    // cannot hold fails before anything is created.
    def.default_value = DefaultOf(def.default_value, def.data_type);
    def.min_value = BoundOf(def.min_value, def.data_type);
    def.max_value = BoundOf(def.max_value, def.data_type);
    EngineFieldDefOf(def, *fields.AddCreated());
    // A required field becomes a NOT NULL constraint. A minimum or maximum becomes one check
    // constraint that holds both bounds, either of which may be null.
    if (def.required) {
      ConstraintDefNotNull* not_null = constraints.AddNotNull();
      not_null->column_name = def.name;
      not_null->table_name = table_name_;
    }
    if (!def.min_value.IsNull() || !def.max_value.IsNull()) {
      ConstraintDefCheck* check = constraints.AddCheck();
      check->column_name = def.name;
      check->table_name = table_name_;
      check->min_value = def.min_value;
      check->max_value = def.max_value;
    }
  }
  // Offsets are computed after every field is added and before the indexes, which are built
  // against these field definitions.
  fields.RecalcFieldOffsets();
  for (int i = 0; i < adv_index_defs_.Count(); ++i) {
    IndexDef& index = *indexes.AddCreated();
    EngineIndexDefOf(adv_index_defs_.Item(i), fields, index);
    if (!index.Unique()) continue;
    // Each unique index gets a primary-key or unique constraint named after the table and the
    // index. For table Orders with primary index ByNo, the name is "$C_PK$Orders$ByNo".
    ConstraintDefUnique* key = index.Primary() ? constraints.AddPK() : constraints.AddUnique();
    key->table_name = table_name_;
    key->index_name = index.Name();
    key->SetName((index.Primary() ? "$C_PK$" : "$C_Unique$") + table_name_ + "$" + index.Name());
    for (int c = 0; c < index.ColumnCount(); ++c)
      key->columns.push_back({index.Column(c).field_name, -1});
  }
}

void Table::CreateTable() {
  CheckTableName();
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  // The definitions are checked before any engine object is built. FieldNo in the message is the
  // 1-based position.
  for (int i = 0; i < adv_field_defs_.Count(); ++i) {
    const AdvFieldDef& def = adv_field_defs_.Item(i);
    if (def.name.empty())
      throw Exception(kMissingFieldName, "Missing field name. FieldNo=%d, table '%s'",
                      {i + 1, table_name_});
    // Sized types other than Guid need a positive size; for example, a String of size 0 is
    // refused.
    if (IsSizedType(def.data_type) && def.data_type != AdvancedFieldType::Guid && def.size <= 0)
      throw Exception(kFieldWithoutSize, "Cannot create table '%s' with field: %s %s(%d)",
                      {table_name_, def.name,
                       BaseFieldTypeName(AdvancedToBaseFieldType(def.data_type)), def.size});
    // A compressed BLOB needs a mode from 1 to 9. With algorithm None, the mode is not checked.
    if (IsBlobType(def.data_type) && def.blob_compression_algorithm != CompressionAlgorithm::None &&
        (def.blob_compression_mode == 0 || def.blob_compression_mode > 9))
      throw Exception(kBadCompressionMode,
                      "Invalid BlobCompressionMode (must be in 1..9 range) for blob field '%s'. "
                      "Cannot create table '%s'",
                      {def.name, table_name_});
  }
  vov::FieldDefs fields;
  vov::IndexDefs indexes;
  ConstraintDefs constraints;
  BuildEngineDefs(fields, indexes, constraints);
  RunTableOperation("CreateTable", kCreateTableInTransaction, [&](LocalCursor& cursor) {
    cursor.CreateTable(fields, indexes, constraints);
  });
  // The table's indexes have just changed, so the index definitions are marked stale.
  index_defs_stale_ = true;
}

void Table::DeleteTable() {
  // The table is closed before the separate cursor deletes it.
  Close();
  RunTableOperation("DeleteTable", kDeleteTableInTransaction,
                    [](LocalCursor& cursor) { cursor.DeleteTable(); });
}

void Table::EmptyTable() {
  // An open table must pass the browse-mode check first. After emptying, it is moved to its first
  // record.
  if (Active()) CheckBrowseMode();
  RunTableOperation("", 0, [](LocalCursor& cursor) { cursor.EmptyTable(); });
  if (Active()) {
    CursorPosChanged();
    First();
  }
}

void Table::RenameTable(const std::string& new_table_name) {
  RunTableOperation("RenameTable", kRenameTableInTransaction,
                    [&](LocalCursor& cursor) { cursor.RenameTable(new_table_name); });
  // The name changes only after the rename succeeded; a throw leaves the old name.
  table_name_ = new_table_name;
}

void Table::RenameField(const std::string& field_name, const std::string& new_field_name) {
  RunTableOperation("RenameField", kRenameFieldInTransaction, [&](LocalCursor& cursor) {
    // The table is opened by its field definitions before this cursor changes its structure.
    cursor.OpenTableByFieldDefs();
    cursor.RenameField(field_name, new_field_name);
  });
  // The stored definition is renamed to match, when one exists.
  if (AdvFieldDef* def = adv_field_defs_.Find(field_name)) def->name = new_field_name;
}

void Table::AddIndex(const std::string& name, const std::string& fields, uint32_t options,
                     const std::string& desc_fields, const std::string& case_ins_fields) {
  AdvIndexDef def;
  def.name = name;
  def.fields = fields;
  def.options = options;
  def.desc_fields = desc_fields;
  def.case_ins_fields = case_ins_fields;
  RunTableOperation("AddIndex", kAddIndexInTransaction, [&](LocalCursor& cursor) {
    cursor.OpenTableByFieldDefs();
    IndexDef index;
    // The index definition is built before locking, so a bad name or an empty field list is
    // reported with its own code without taking the lock.
    EngineIndexDefOf(def, cursor.GetFieldDefs(), index, kAddIndexInvalidName, kAddIndexNoFields);
    TableData* data = cursor.GetTableData();
    // Adding an index needs the table exclusively. If the lock cannot be obtained within the given
    // tries, the operation fails with kTableInUse.
    if (!data->LockTable(cursor, kExclusiveLockType, kAddIndexLockTries, kAddIndexLockDelayMs,
                         false))
      throw Exception(kTableInUse,
                      "Cannot access table '%s' in exclusive mode. Table is open by another user",
                      {table_name_});
    // The exclusive lock is released whether adding the index succeeds or throws.
    try {
      cursor.AddIndex(index);
    } catch (...) {
      data->UnlockTable(cursor, kExclusiveLockType, true);
      throw;
    }
    data->UnlockTable(cursor, kExclusiveLockType, true);
  });
  index_defs_stale_ = true;
}

void Table::DeleteIndex(const std::string& name) {
  RunTableOperation("DeleteIndex", kDeleteIndexInTransaction, [&](LocalCursor& cursor) {
    cursor.OpenTableByFieldDefs();
    cursor.DeleteIndex(name);
  });
  index_defs_stale_ = true;
}

void Table::DeleteAllIndexes() {
  RunTableOperation("DeleteAllIndexes", kDeleteAllIndexesInTransaction, [&](LocalCursor& cursor) {
    cursor.OpenTableByFieldDefs();
    cursor.DeleteAllIndexes();
  });
  index_defs_stale_ = true;
}

int64_t Table::LastAutoincValue(int field_index) {
  return EngineCursor().LastAutoincValue(field_index);
}

int64_t Table::LastAutoincValue(const std::string& field_name) {
  const vov::FieldDefs& defs = EngineCursor().VisibleFieldDefs();
  for (int i = 0; i < defs.DefCount(); ++i)
    if (SameNameIgnoringCase(defs.Field(i)->Name(), field_name)) return LastAutoincValue(i);
  throw Exception(kFieldNotFound, "Field '%s' not found", {field_name});
}

std::string Table::FindOrCreateIndex(const std::vector<std::string>& field_names,
                                     const std::vector<std::string>& asc_desc_list,
                                     const std::vector<std::string>& case_sensitivity_list,
                                     bool* is_created) {
  std::string name =
      EngineCursor().FindOrCreateIndex(field_names, asc_desc_list, case_sensitivity_list,
                                       is_created);
  // Set whether the index was found or created, since the cursor may have made a new one.
  index_defs_stale_ = true;
  return name;
}

bool Table::IndexExists(const std::vector<std::string>& field_names,
                        const std::vector<std::string>& asc_desc_list,
                        const std::vector<std::string>& case_sensitivity_list) {
  return EngineCursor().IndexExists(field_names, asc_desc_list, case_sensitivity_list);
}

void Table::ApplyDistinct(const std::vector<std::string>& field_names,
                          const std::vector<std::string>& asc_desc_list,
                          const std::vector<std::string>& case_sensitivity_list) {
  CheckBrowseMode();
  // Distinct is applied on the table's own cursor, and the table is then moved to its first
  // record.
  EngineCursor().ApplyDistinct(field_names, asc_desc_list, case_sensitivity_list);
  CursorPosChanged();
  First();
}

}  // namespace vov
