// Naming the table, opening it through a cursor of its own, and choosing the index in force.

#include "db/components/table.h"

#include <filesystem>

#include "db/components/database.h"
#include "db/components/master_link.h"
#include "db/components/session.h"
#include "db/sessions/local_session.h"
#include "db/engine/table_data.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Both LockTable in CreateHandle and UnlockTable in CreateHandle and DestroyHandle use this one
// constant, so the lock taken and the lock released are always of the same type.
constexpr int32_t kExclusiveLockType = 6;  // the whole table alone
constexpr int32_t kTableInUse = 20228;

// Strips leading and trailing spaces, tabs, CR and LF, so "  T1 \n" gives "T1"; empty or all-blank
// text gives "".
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string Upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching std::toupper as negative values,
  // which is undefined.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

Table::Table(ComponentOwner* owner) : DataSet(owner) {}

// Any exception from closing is swallowed here, because an exception leaving a destructor would
// end the program.
Table::~Table() {
  try {
    CloseForDestruction();
  } catch (...) {
    // The dataset's destructor lets the cursor go with the handle; nobody is left to tell.
  }
  master_link_.reset();
}

void Table::CheckTableName() const {
  // A name made only of blanks is refused just as an empty one is.
  if (Trim(table_name_).empty()) Raise("Missing TableName property");
}

void Table::SetTableName(const std::string& name) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  table_name_ = name;
  // Marks the index definitions for rereading, so IndexDefs() fetches them from the new table once
  // it has a handle.
  index_defs_stale_ = true;
}

void Table::SetExclusive(bool exclusive) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  exclusive_ = exclusive;
}

void Table::SetTemporary(bool temporary) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  temporary_ = temporary;
  // Clearing the flag leaves the database name as "TEMP"; it is not reset.
  if (temporary) SetDatabaseName("TEMP");
}

void Table::SetInMemory(bool in_memory) { DataSet::SetInMemory(in_memory); }

// A closed table answers 0 without asking the dataset.
int Table::IndexFieldCount() const { return Active() ? DataSet::IndexFieldCount() : 0; }

// --- Opening ---

std::unique_ptr<LocalCursor> Table::CreateHandle() {
  // The name is checked before anything is built, and the cursor opens the trimmed name.
  CheckTableName();
  index_defs_stale_ = true;
  LocalSession& session = EngineSession();
  auto cursor = std::make_unique<LocalCursor>(*session.GetDatabaseData(), session, Trim(table_name_));
  cursor->SetReadOnly(ReadOnly() || (GetDatabase() != nullptr && GetDatabase()->ReadOnly()));
  cursor->SetInMemory(InMemory());
  cursor->SetTemporary(temporary_);
  if (InMemory() || temporary_) {
    // The cursor may have to make the table: it needs the definitions.
    vov::FieldDefs fields;
    vov::IndexDefs indexes;
    ConstraintDefs constraints;
    BuildEngineDefs(fields, indexes, constraints);
    cursor->SetDesignMode(true);  // lets the open make a table that is not there yet
    cursor->OpenTableByFieldDefs(&fields, &indexes, &constraints);
    cursor->SetDesignMode(false);
  } else {
    cursor->OpenTableByFieldDefs();
  }
  // A table that can only be read refuses every change here, before it reaches the file.
  SetReadOnly(cursor->ReadOnly());
  // Cleared before the lock attempt, so the catch below and DestroyHandle release only a lock that
  // this open took.
  exclusive_locked_ = false;
  if (exclusive_) {
    TableData* data = cursor->GetTableData();
    // A refused lock raises 20228 before the try block, so nothing is left to undo.
    if (data != nullptr && !data->LockTable(*cursor, kExclusiveLockType, 1, 0, false)) {
      throw Exception(kTableInUse,
                      "Cannot access table '%s' in exclusive mode. Table is open by another user",
                      {table_name_});
    }
    exclusive_locked_ = true;
  }
  // From here on, any failure ends the repair and releases the exclusive lock before rethrowing.
  // The cursor's unique_ptr then frees it as the exception leaves.
  try {
    if (is_repairing_) {
      if (TableData* data = cursor->GetTableData()) data->RepairRecords(*cursor);
    }
    // The definitions are rebuilt from the engine's and marked fresh, and the restructure index
    // definitions get a copy of them.
    adv_index_defs_.Clear();
    const vov::IndexDefs& engine = cursor->GetIndexDefs();
    for (int i = 0; i < engine.DefCount(); ++i)
      adv_index_defs_.AddIndexDef() = AdvIndexDefOf(*engine.Index(i));
    index_defs_stale_ = false;
    restructure_index_defs_.Assign(adv_index_defs_);
    ReadRestructureFieldDefs(*cursor);
    // The stored IndexName or IndexFieldNames text is resolved against the definitions just read.
    // An empty result keeps the cursor's own order, and an unmatched field list raises, which
    // fails the open.
    const std::string index = ResolveIndex(index_name_, fields_index_);
    if (!index.empty()) cursor->SetIndexName(index);
  } catch (...) {
    if (is_repairing_ && cursor->GetTableData()) cursor->GetTableData()->EndRecordRepair(*cursor);
    if (exclusive_locked_) cursor->GetTableData()->UnlockTable(*cursor, kExclusiveLockType, true);
    exclusive_locked_ = false;
    throw;
  }
  return cursor;
}

void Table::DestroyHandle(std::unique_ptr<LocalCursor>& handle) {
  // These steps run before the base destroys the handle, because they need the cursor. A failure
  // to end the repair is dropped, so the lock is still released.
  if (handle && is_repairing_) {
    try {
      if (TableData* data = handle->GetTableData()) data->EndRecordRepair(*handle);
    } catch (...) {
      // Closing goes on; what the repair found is dropped with the table's pages.
    }
  }
  if (handle && exclusive_locked_) {
    if (TableData* data = handle->GetTableData())
      data->UnlockTable(*handle, kExclusiveLockType, true);
  }
  exclusive_locked_ = false;
  DataSet::DestroyHandle(handle);
}

void Table::OpenComplete() {
  // The master's range is applied again, since opening starts with no range.
  if (master_link_ && master_link_->Active()) MasterChanged();
}

// --- The index in force ---

std::string Table::ResolveIndex(const std::string& text, bool fields_index) {
  // IndexName text is handed on unchecked. Field-list text is trimmed and uppercased, then
  // compared with each index's field list as a whole. Descending and expression indexes are never
  // chosen.
  if (!fields_index) return text;
  const std::string wanted = Upper(Trim(text));
  if (wanted.empty()) return std::string();
  const AdvIndexDefs& defs = IndexDefs();
  auto usable = [](const AdvIndexDef& def) {
    return (def.options & (kIndexDescending | kIndexExpression)) == 0;
  };
  for (int i = 0; i < defs.Count(); ++i) {
    const AdvIndexDef& def = defs.Item(i);
    if (usable(def) && Upper(def.fields) == wanted) return def.name;
  }
  // The second pass accepts an index whose fields begin with the wanted list and continue after a
  // ';'. For example, wanted "NAME" and index fields "Name;City" give "NAME;CITY", whose length 9
  // exceeds 4, whose first four characters match and whose character at position 4 is ';'. An
  // index on "NAMEX" does not match.
  for (int i = 0; i < defs.Count(); ++i) {
    const AdvIndexDef& def = defs.Item(i);
    const std::string fields = Upper(def.fields);
    if (usable(def) && fields.size() > wanted.size() && fields.compare(0, wanted.size(), wanted) == 0 &&
        fields[wanted.size()] == ';')
      return def.name;
  }
  // The message quotes the text as given, untrimmed.
  Raise(QString("No index for fields '%1'").arg(QString::fromStdString(text)));
}

void Table::SetIndexName(const std::string& name) { SwitchIndex(name, false); }

void Table::SetIndexFieldNames(const std::string& field_names) {
  // An empty list goes back to IndexName mode with an empty name, which means no index.
  SwitchIndex(field_names, !field_names.empty());
}

void Table::SwitchIndex(const std::string& text, bool fields_index) {
  // On a closed table only the stored text changes. On an open table, the stored text is updated
  // only after ResolveIndex succeeds, so a raise keeps the old setting.
  if (Active()) {
    CheckBrowseMode();
    if (text != index_name_ || fields_index != fields_index_) {
      const std::string index = ResolveIndex(text, fields_index);
      SwitchToIndex(index);
      if (master_link_ && master_link_->Active()) MasterChanged();
    }
  }
  index_name_ = text;
  fields_index_ = fields_index;
}

AdvIndexDefs& Table::IndexDefs() {
  // With no handle, or with fresh definitions, the last ones read or set are returned as they are.
  if (Handle() != nullptr && index_defs_stale_) {
    adv_index_defs_.Clear();
    const vov::IndexDefs& engine = Handle()->GetIndexDefs();
    for (int i = 0; i < engine.DefCount(); ++i)
      adv_index_defs_.AddIndexDef() = AdvIndexDefOf(*engine.Index(i));
    index_defs_stale_ = false;
  }
  return adv_index_defs_;
}

// --- Whether the table is there ---

bool Table::Exists() {
  // Without a database name the answer is false. An open table asks its database directly.
  if (DatabaseName().empty()) return false;
  if (Active() && GetDatabase() != nullptr) return GetDatabase()->TableExists(table_name_);
  // Only a missing file or table means "no": a file that is there but cannot be read is an
  // error the caller must see, not a table to be made anew.
  auto file_missing = [this] {
    // MEMORY and TEMP have no file, and a connected database is known to exist, so none of them
    // counts as missing.
    if (SameNameIgnoringCase(DatabaseName(), "MEMORY") ||
        SameNameIgnoringCase(DatabaseName(), "TEMP"))
      return false;
    Database* database = DBSession().FindDatabase(DatabaseName());
    if (database != nullptr && database->Connected()) return false;
    const std::string file = database != nullptr ? database->DatabaseFileName() : DatabaseName();
    std::error_code error;
    // An error while probing, such as a denied path, counts as "not missing". TableExists then
    // gets to raise it.
    return !std::filesystem::exists(file, error) && !error;
  };
  if (file_missing()) return false;
  // The flag is set only for the TableExists call and is cleared on both the normal and the
  // exception path.
  SetDBFlag(DatabaseUse::TableOperation, true);
  bool exists = false;
  try {
    exists = GetDatabase()->TableExists(table_name_);
  } catch (...) {
    SetDBFlag(DatabaseUse::TableOperation, false);
    throw;
  }
  SetDBFlag(DatabaseUse::TableOperation, false);
  return exists;
}

// --- Provider answers ---

std::string Table::DefaultOrderFields() {
  const AdvIndexDefs& defs = IndexDefs();
  auto all_fields_present = [this](const AdvIndexDef& def) {
    for (const std::string& name : SplitFieldList(def.fields))
      if (FindField(QString::fromStdString(name)) == nullptr) return false;
    return true;
  };
  std::string chosen;
  // IndexName wins over IndexFieldNames. Resolving a field list can raise when no index fits it.
  if (!IndexName().empty()) {
    chosen = IndexName();
  } else if (!IndexFieldNames().empty()) {
    chosen = ResolveIndex(IndexFieldNames(), true);
  }
  if (!chosen.empty()) {
    for (int i = 0; i < defs.Count(); ++i)
      if (SameNameIgnoringCase(defs.Item(i).name, chosen) && all_fields_present(defs.Item(i)))
        return defs.Item(i).fields;
  }
  // Every primary index is tried before any unique one. An index is skipped when one of its fields
  // is not a field of this dataset.
  for (uint32_t option : {static_cast<uint32_t>(kIndexPrimary), static_cast<uint32_t>(kIndexUnique)})
    for (int i = 0; i < defs.Count(); ++i)
      if ((defs.Item(i).options & option) != 0 && all_fields_present(defs.Item(i)))
        return defs.Item(i).fields;
  return std::string();
}

std::string Table::KeyFieldsForProvider() {
  const AdvIndexDefs& defs = IndexDefs();
  // Unlike DefaultOrderFields, this takes the first unique or primary index in definition order,
  // with no preference for primary.
  for (int i = 0; i < defs.Count(); ++i) {
    const AdvIndexDef& def = defs.Item(i);
    if ((def.options & (kIndexUnique | kIndexPrimary)) == 0) continue;
    bool present = true;
    for (const std::string& name : SplitFieldList(def.fields))
      present = present && FindField(QString::fromStdString(name)) != nullptr;
    if (present) return def.fields;
  }
  // With no usable key, every field together serves as the key.
  std::vector<std::string> names;
  for (framework::Field* field : Fields()) names.push_back(field->FieldName().toStdString());
  return JoinFieldList(names);
}

void Table::ProviderSetCommandText(const std::string& text) {
  // SetTableName raises when the table is open.
  if (!text.empty()) SetTableName(text);
}

void Table::ProviderSetParams(const std::vector<ProviderParam>& params) {
  // The reset opens the table again, which would lift a range set before it: it comes first,
  // so that the provider reads fresh rows within its parameters.
  ProviderReset();
  if (params.empty()) {
    // With no parameters the range is lifted, and a closed table is left closed.
    if (Active()) CancelRange();
  } else {
    Open();
    auto assign = [&] {
      // The index i counts all parameters, named ones included. So an unnamed parameter at i = 1
      // sets the field whose FieldNo equals IndexFieldMap()[1].
      for (size_t i = 0; i < params.size(); ++i) {
        framework::Field* field = nullptr;
        if (!params[i].name.empty()) {
          field = FieldByName(QString::fromStdString(params[i].name));
        } else {
          if (i >= IndexFieldMap().size()) Raise("Field index out of range");
          for (framework::Field* candidate : Fields())
            if (candidate->FieldNo() == IndexFieldMap()[i]) field = candidate;
        }
        if (field == nullptr) Raise("Field index out of range");
        field->SetValue(params[i].value);
      }
    };
    try {
      // The same values fill both ends, so the range covers one key. A failure cancels the set-key
      // state before rethrowing.
      SetRangeStart();
      assign();
      SetRangeEnd();
      assign();
    } catch (...) {
      Cancel();
      throw;
    }
    // Posts the range keys, then applies them.
    Post();
    ApplyRange();
  }
}

}  // namespace vov
