// Whole-table operations that move records into another table: copy, restructure, import and
// export. They share the record loop of record_copy.cc and report through the table's events.

#include <QUuid>

#include "db/components/database.h"
#include "db/components/record_copy.h"
#include "db/components/session.h"
#include "db/components/table.h"
#include "db/engine/base_constraint_manager.h"
#include "db/engine/constraint_def.h"
#include "db/engine/table_data.h"
#include "db/platform/collation.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Error codes carried by the Exceptions raised below. Through refuse() in CopyTableInto, the text
// of some of them goes into the log instead of being thrown when errors are ignored.
constexpr int32_t kCopyFieldWithoutObject = 20297;
constexpr int32_t kCopySelf = 30447;
constexpr int32_t kTableExists = 30448;
constexpr int32_t kMemoryTableExists = 10515;
constexpr int32_t kCreateTableFailed = 30450;
constexpr int32_t kRestructureInTransaction = 20180;
constexpr int32_t kOldFieldWithoutObject = 10499;
constexpr int32_t kImportNoCursor = 10259;
constexpr int32_t kExportNoCursor = 10262;
// Worked example: 250 records into another file commit at the 100th and the 200th record inside
// after_record, and the last 50 at the final Commit of CopyTableInto.
constexpr int kRecordsPerCommit = 100;  // records of a copy into another file per commit

// A new braced UUID string, so the temporary database name and the renamed old table name differ
// on every call.
std::string NewGuidText() { return QUuid::createUuid().toString(QUuid::WithBraces).toStdString(); }

// Calls `after` however the scope is left; nothing it raises gets out.
class AfterScope {
 public:
  explicit AfterScope(std::function<void()> after) : after_(std::move(after)) {}
  // The exceptions are swallowed because a destructor that throws while another exception is
  // unwinding terminates the program.
  ~AfterScope() {
    try {
      if (after_) after_();
    } catch (...) {
    }
  }
  // Not copyable, so the one owner runs the callback once when it goes out of scope.
  AfterScope(const AfterScope&) = delete;
  AfterScope& operator=(const AfterScope&) = delete;

 private:
  std::function<void()> after_;
};

// An index counts as temporary when it is flagged so, or when its name contains TEMPORARY in any
// case. For example, "idx_temporary_1" upper-cased contains it. ImportTable removes such indexes
// from a copied table.
bool IsTemporaryIndex(const AdvIndexDef& def) {
  QString upper = QString::fromStdString(def.name).toUpper();
  return def.temporary || upper.contains("TEMPORARY");
}

// Adapts a table's progress event to the (percent, go_on) callback that RecordCopy takes, or gives
// null when no handler is set. The lambda holds both by reference, so both must outlive the copy;
// the callers here pass a member of the calling table.
std::function<void(int, bool&)> ProgressOf(Table& table, const Table::OperationEvents& events) {
  if (!events.progress) return nullptr;
  return [&table, &events](int percent, bool& go_on) { events.progress(table, percent, go_on); };
}

// Drops the table, if it is there, ignoring what fails: a clean-up after another failure.
void DropQuietly(Table& table) {
  try {
    table.Close();
    if (table.Exists()) table.DeleteTable();
  } catch (...) {
  }
}

}  // namespace

// Rebuilds restructure_field_defs_ from the cursor's fields, then folds in the engine's
// constraints: a NotNull constraint marks its column required, and a Check constraint supplies its
// min and max. A constraint on a column that is not in the list is passed over. With no table data
// or no constraint manager, only the plain field definitions remain.
void Table::ReadRestructureFieldDefs(LocalCursor& cursor) {
  restructure_field_defs_.Clear();
  const vov::FieldDefs& fields = cursor.GetFieldDefs();
  for (int i = 0; i < fields.DefCount(); ++i)
    restructure_field_defs_.AddFieldDef() = AdvFieldDefOf(*fields.Field(i));
  TableData* data = cursor.GetTableData();
  BaseConstraintManager* constraints = data != nullptr ? data->ConstraintManager() : nullptr;
  if (constraints == nullptr) return;
  ConstraintDefs& defs = constraints->GetConstraintDefs();
  for (int i = 0; i < defs.DefCount(); ++i) {
    ConstraintDef* def = defs.Constraint(i);
    if (def->Type() == ConstraintType::NotNull) {
      // The static_cast relies on Type() naming the concrete constraint class.
      auto* not_null = static_cast<ConstraintDefNotNull*>(def);
      if (AdvFieldDef* field = restructure_field_defs_.Find(not_null->column_name))
        field->required = true;
    } else if (def->Type() == ConstraintType::Check) {
      auto* check = static_cast<ConstraintDefCheck*>(def);
      if (AdvFieldDef* field = restructure_field_defs_.Find(check->column_name)) {
        field->min_value = check->min_value;
        field->max_value = check->max_value;
      }
    }
  }
}

// --- CopyTable ---

bool Table::CopyTable(const std::string& new_table_name, const std::string& dest_database_file_name,
                      const std::string& dest_database_password) {
  // Convenience form: errors throw, an existing table is not overwritten, indexes are copied and
  // progress runs from 0 to 100. The log and go_on are local, so what they collect is discarded.
  std::string log;
  bool go_on = true;
  return CopyTable(new_table_name, log, go_on, dest_database_file_name, dest_database_password,
                   false, false, true, 0, 100);
}

// Reopens this table so the copy starts from a fresh cursor, then picks the destination. An empty
// file name means this table's own database, "MEMORY" in any case means the in-memory database,
// and any other name gets a throwaway Database opened on that file. CopyTableInto does the rest.
bool Table::CopyTable(const std::string& new_table_name, std::string& log, bool& go_on,
                      const std::string& dest_database_file_name,
                      const std::string& dest_database_password, bool ignore_errors,
                      bool overwrite_existing_table, bool copy_indexes, int min_progress,
                      int max_progress) {
  const bool was_open = Active();
  QByteArray bookmark;
  if (was_open) {
    CheckBrowseMode();
    // The bookmark is taken before Close so that the restore scope can return to the same record.
    bookmark = GetBookmark();
  }
  Close();
  // Back on its record when it was open, closed otherwise, however the copy ends.
  AfterScope restore([this, was_open, bookmark] {
    if (!was_open) {
      Close();
      return;
    }
    if (!Active()) Open();
    // The bookmark is checked before use, so one that no longer points at a record leaves the
    // cursor where Open put it.
    if (!bookmark.isEmpty() && BookmarkValid(bookmark)) GotoBookmark(bookmark);
  });
  Open();

  // Owned here and destroyed when the function returns. The destination table refers to it only by
  // its DatabaseName.
  std::unique_ptr<Database> temp_database;
  std::string dest_label = DatabaseName();
  if (!dest_database_file_name.empty() &&
      !SameNameIgnoringCase(dest_database_file_name, "MEMORY")) {
    temp_database = std::make_unique<Database>();
    temp_database->SetDatabaseName("TempDb" + NewGuidText());
    temp_database->SetSessionName(DBSession().SessionName());
    temp_database->SetDatabaseFileName(dest_database_file_name);
    temp_database->SetPassword(dest_database_password);
    temp_database->SetSilentMode(true);
    dest_label = dest_database_file_name;
    try {
      // A file that cannot be opened either throws, or, when errors are ignored, is logged and
      // reported as false.
      temp_database->Open();
    } catch (...) {
      if (!ignore_errors) throw;
      log += CurrentExceptionText() + "\n";
      return false;
    }
  } else if (!dest_database_file_name.empty()) {
    // Any casing of MEMORY becomes the exact label "MEMORY", because CopyTableInto compares it
    // with ==.
    dest_label = "MEMORY";
  }
  return CopyTableInto(new_table_name, log, go_on, temp_database.get(), dest_label, ignore_errors,
                       overwrite_existing_table, copy_indexes, min_progress, max_progress);
}

// Every field named in restructure_field_defs_ must have a field object on this table, and a
// missing one throws even when errors are ignored. The method then builds a temporary destination
// Table, creates it and copies the records into it. A copy that throws or does not complete drops
// the new table again.
bool Table::CopyTableInto(const std::string& new_table_name, std::string& log, bool& go_on,
                          Database* dest_database, const std::string& dest_label,
                          bool ignore_errors, bool overwrite_existing_table, bool copy_indexes,
                          int min_progress, int max_progress) {
  for (int i = 0; i < restructure_field_defs_.Count(); ++i) {
    const std::string& name = restructure_field_defs_.Item(i).name;
    if (FindField(QString::fromStdString(name)) == nullptr)
      throw Exception(kCopyFieldWithoutObject,
                      "Cannot copy table \"%s\". Field object for field \"%s\" is not created.",
                      {table_name_, name});
  }
  // The destination is the same database only when no separate Database was opened and the label
  // is this table's own database name. There, copying a disk table onto its own name (compared
  // ignoring case) is refused; an in-memory table skips this check.
  const bool same_database = dest_database == nullptr && dest_label == DatabaseName();
  // Returns false so that callers can write `return refuse(...)`; it throws instead unless errors
  // are ignored.
  auto refuse = [&](int32_t code, const std::string& text) {
    if (!ignore_errors) throw Exception(code, text);
    log += text + "\n";
    return false;
  };
  if (same_database && !InMemory() && SameNameIgnoringCase(new_table_name, table_name_))
    return refuse(kCopySelf, "Cannot copy table '" + dest_label + "." + new_table_name +
                                 "' into it self");

  // The before event fires only once the self-copy check has passed. From here on, the AfterScope
  // fires the after event on every exit, including refusals and exceptions.
  if (copy_events_.before) copy_events_.before(*this);
  AfterScope after([this] {
    if (copy_events_.after) copy_events_.after(*this);
  });

  Table dest;
  dest.SetName("CopyTableDestination");
  dest.SetTableName(new_table_name);
  dest.SetSessionName(SessionName());
  // Three possible targets: the opened file database, the in-memory database, or this table's own
  // database. In the last case the new table also takes this table's in-memory and temporary
  // settings.
  if (dest_database != nullptr) {
    dest.SetDatabaseName(dest_database->DatabaseName());
  } else if (dest_label == "MEMORY") {
    dest.SetDatabaseName("MEMORY");
  } else {
    dest.SetDatabaseName(DatabaseName());
    dest.SetInMemory(InMemory());
    if (Temporary()) dest.SetTemporary(true);
  }
  // The new table takes the restructure definitions rather than the live ones. With copy_indexes
  // set, the true flag leaves temporary indexes out.
  dest.AdvancedFieldDefs().Assign(restructure_field_defs_);
  if (copy_indexes) dest.adv_index_defs_.Assign(restructure_index_defs_, true);

  // An existing table is either refused, with its own code for MEMORY, or deleted first when
  // overwrite_existing_table is set.
  if (dest.Exists()) {
    if (!overwrite_existing_table) {
      const bool memory = dest_label == "MEMORY";
      return refuse(memory ? kMemoryTableExists : kTableExists,
                    "Table '" + dest_label + "." + new_table_name + "' already exists");
    }
    dest.DeleteTable();
  }
  try {
    // A creation failure goes through refuse like the other errors. Nothing has to be dropped yet,
    // because no table was made.
    dest.CreateTable();
  } catch (...) {
    return refuse(kCreateTableFailed, "Create table '" + dest_label + "." + new_table_name +
                                          "' error: '" + CurrentExceptionText() + "'");
  }
  // From here the new table is ours: anything short of a whole copy takes it away again.
  bool complete = false;
  bool batched = false;
  try {
    dest.Open();
    RecordCopy copy;
    copy.min_progress = min_progress;
    copy.max_progress = max_progress;
    copy.progress = ProgressOf(*this, copy_events_);
    copy.ignore_errors = ignore_errors;
    copy.table_name = table_name_;
    // Into another file, a copy that stops at the first failure commits its records in
    // batches rather than one by one: the new table is whole only at the end anyway.
    batched = dest_database != nullptr && !ignore_errors && !dest_database->InTransaction();
    // Counts the records since the last commit. The after_record lambda holds it and dest_database
    // by reference, and both stay alive until CopyRecords returns.
    int in_batch = 0;
    if (batched) {
      dest_database->StartTransaction();
      copy.after_record = [&] {
        // Commits at every kRecordsPerCommit-th record and opens the next transaction at once, so
        // every record is written inside a transaction.
        if (++in_batch < kRecordsPerCommit) return;
        dest_database->Commit(false);
        dest_database->StartTransaction();
        in_batch = 0;
      };
    }
    // The result of CopyRecords decides between commit and rollback, and whether the new table is
    // kept.
    complete = CopyRecords(*this, dest, copy, go_on, log);
    if (batched) {
      if (complete) {
        dest_database->Commit(false);
      } else {
        // Only the open batch is rolled back; earlier batches stay committed, but the whole table
        // is dropped below in any case.
        dest_database->Rollback();
      }
    }
    dest.Close();
  } catch (...) {
    // Rolls back only while a transaction is still open, because the exception may have come from
    // Commit or StartTransaction itself. A failing rollback is swallowed so that the original
    // exception is the one rethrown.
    if (batched && dest_database->InTransaction()) {
      try {
        dest_database->Rollback();
      } catch (...) {
      }
    }
    DropQuietly(dest);
    throw;
  }
  // An incomplete copy drops the partly filled table; a failure of that drop itself is ignored.
  if (!complete) DropQuietly(dest);
  return complete;
}

// --- RestructureTable ---

bool Table::RestructureTable() {
  std::string log;
  // Convenience form whose log is discarded.
  return RestructureTable(log);
}

// Rebuilds this closed table to match the restructure definitions. The old table is renamed to
// OLD_<name>_<guid>, a new one is created under the original name, the records are copied field by
// field, and the old table is deleted. Any failure before that delete puts the old table back
// under its name.
bool Table::RestructureTable(std::string& log) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  CheckTableName();
  const std::string name = table_name_;
  // The copy is refused in a transaction before anything is renamed.
  SetDBFlag(DatabaseUse::TableOperation, true);
  const bool in_transaction = GetDatabase()->InTransaction();
  SetDBFlag(DatabaseUse::TableOperation, false);
  if (in_transaction)
    throw Exception(kRestructureInTransaction,
                    "Cannot perform '%s' operation on a database in transaction",
                    {std::string("RestructureTable")});
  // Snapshots of the wanted layout, kept apart from the members that the later Open overwrites.
  const AdvFieldDefs wanted_fields = [&] {
    AdvFieldDefs copy;
    copy.Assign(restructure_field_defs_);
    return copy;
  }();
  const AdvIndexDefs wanted_indexes = [&] {
    AdvIndexDefs copy;
    copy.Assign(restructure_index_defs_);
    return copy;
  }();
  // Example: CUSTOMERS becomes OLD_CUSTOMERS_ followed by a braced GUID while the new table is
  // built, so the new table can take the plain name.
  const std::string old_name = "OLD_" + name + "_" + NewGuidText();

  Table fresh;
  fresh.SetName("RestructureTableNew");
  fresh.SetSessionName(SessionName());
  fresh.SetDatabaseName(DatabaseName());
  fresh.SetInMemory(InMemory());
  if (Temporary()) fresh.SetTemporary(true);
  fresh.SetTableName(name);
  fresh.AdvancedFieldDefs().Assign(wanted_fields);
  fresh.adv_index_defs_.Assign(wanted_indexes);

  // Puts the old table back under its name, the new one gone.
  auto put_back = [&] {
    fresh.Close();
    Close();
    // Fresh is dropped only once this table really carries old_name. If the rename never happened,
    // fresh's name is still the original table's name, and dropping it would delete the original
    // data.
    if (table_name_ == old_name) {
      DropQuietly(fresh);
      RenameTable(name);
    }
  };
  // The rename comes first so that the new table can be created under the original name.
  RenameTable(old_name);
  try {
    try {
      fresh.CreateTable();
    } catch (...) {
      log += "Error restructuring table. Cannot create table due to error: " +
             CurrentExceptionText() + "\n";
      put_back();
      return false;
    }
    fresh.Open();
    // This table, now under old_name, is the source, and fresh is the target.
    Open();
    // Opening read the old table's definitions; the program's wishes are what counts.
    restructure_field_defs_.Assign(wanted_fields);
    restructure_index_defs_.Assign(wanted_indexes);

    RecordCopy copy;
    copy.min_progress = 0;
    copy.max_progress = 99;
    copy.progress = ProgressOf(*this, restructure_events_);
    copy.table_name = name;
    // Name matching is switched off; the explicit source-target pairs built below decide which
    // columns are copied.
    copy.match_by_name = false;
    const vov::FieldDefs& old_defs = EngineCursor().GetFieldDefs();
    // Each wanted field looks for its source column, first by object_id, which survives a rename
    // (-1 means not stored and skips this step), then by name ignoring case. Example: wanted
    // "Price" with object_id 7 reads the old "Cost" whose ObjectID is 7, while a new "Notes" with
    // id -1 and no old namesake gets no pair.
    for (int i = 0; i < wanted_fields.Count(); ++i) {
      const AdvFieldDef& want = wanted_fields.Item(i);
      std::string from;
      for (int j = 0; j < old_defs.DefCount() && want.object_id >= 0 && from.empty(); ++j)
        if (old_defs.Field(j)->ObjectID() == want.object_id) from = old_defs.Field(j)->Name();
      if (from.empty()) {
        for (int j = 0; j < old_defs.DefCount() && from.empty(); ++j)
          if (SameNameIgnoringCase(old_defs.Field(j)->Name(), want.name))
            from = old_defs.Field(j)->Name();
      }
      // A field with no source column is left out of the pairs.
      if (from.empty()) continue;
      framework::Field* source = FindField(QString::fromStdString(from));
      if (source == nullptr)
        throw Exception(kOldFieldWithoutObject, "Field object for field \"%s\" is not created",
                        {from});
      framework::Field* target = fresh.FindField(QString::fromStdString(want.name));
      // A target that fresh lacks as a field object is skipped without error.
      if (target != nullptr) copy.fields.emplace_back(source, target);
    }
    bool go_on = true;
    bool complete = false;
    {
      if (restructure_events_.before) restructure_events_.before(*this);
      AfterScope after([this] {
        if (restructure_events_.after) restructure_events_.after(*this);
      });
      complete = CopyRecords(*this, fresh, copy, go_on, log);
    }
    // Both cursors are closed before the old table is deleted or put back.
    fresh.Close();
    Close();
    if (!complete) {
      put_back();
      return false;
    }
    // Only now is the old table deleted. If that fails, the new table already holds the data under
    // the original name, so only the name is set back and false is returned, with the OLD_ table
    // left in place.
    try {
      DeleteTable();
    } catch (...) {
      log += "Error restructuring table. Cannot delete table due to error: " +
             CurrentExceptionText() + "\n";
      table_name_ = name;
      return false;
    }
    table_name_ = name;
    // Restored because Open overwrote these definitions with the old table's.
    restructure_field_defs_.Assign(wanted_fields);
    return true;
  } catch (...) {
    // Put-back failures are swallowed so that the original exception is rethrown.
    try {
      put_back();
    } catch (...) {
    }
    throw;
  }
}

// --- ImportTable ---

bool Table::ImportTable(framework::DataSet& source) {
  std::string log;
  // Convenience form with no index list and a discarded log.
  return ImportTable(source, log, nullptr);
}

// Recreates this closed table from any dataset. A Table source gives its restructure field
// definitions and its non-temporary indexes; any other dataset gives fields mapped from its field
// kinds, plus the optional index_defs. Records are then copied with errors ignored and logged. The
// result is true only if the copy completed and nothing was added to the log.
bool Table::ImportTable(framework::DataSet& source, std::string& log,
                        const AdvIndexDefs* index_defs) {
  SetFiltered(false);
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  // Kept for the final comparison. For example, a skipped index makes the import return false even
  // though the table and its data exist.
  const std::string log_on_entry = log;
  // This table's own definitions are discarded; the source alone decides the new layout.
  adv_index_defs_.Clear();
  adv_field_defs_.Clear();
  MutableFieldDefs().clear();
  const bool was_open = source.Active();
  if (!was_open) source.Open();
  // A source that was closed ends closed.
  AfterScope close_source([&source, was_open] {
    if (!was_open) source.Close();
  });
  if (auto* table_source = dynamic_cast<Table*>(&source)) {
    adv_field_defs_.Assign(table_source->restructure_field_defs_);
    // The true flag drops indexes flagged temporary, and the loop then drops those whose names say
    // TEMPORARY. It runs backwards so that a deletion does not shift entries it has not visited
    // yet.
    adv_index_defs_.Assign(table_source->IndexDefs(), true);
    for (int i = adv_index_defs_.Count() - 1; i >= 0; --i)
      if (IsTemporaryIndex(adv_index_defs_.Item(i)))
        adv_index_defs_.DeleteIndexDef(adv_index_defs_.Item(i).name);
  } else {
    for (const framework::FieldDef& field : source.FieldDefs()) {
      AdvFieldDef& def = adv_field_defs_.AddFieldDef();
      def.name = field.name.toStdString();
      def.data_type = AdvancedTypeOfKind(field.kind);
      def.size = field.size;
      def.required = field.required;
    }
    if (index_defs != nullptr) {
      // Only the first unnamed index is named idxPrimaryKey; later unnamed ones keep an empty
      // name.
      bool named_primary = false;
      for (int i = 0; i < index_defs->Count(); ++i) {
        const AdvIndexDef& index = index_defs->Item(i);
        if (index.fields.empty()) {
          log += "Cannot import index '" + index.name +
                 "'. Index type is not supported, index skipped";
          continue;
        }
        AdvIndexDef& added = adv_index_defs_.AddIndexDef();
        added = index;
        if (added.name.empty() && !named_primary) {
          added.name = "idxPrimaryKey";
          named_primary = true;
        }
      }
    }
  }
  try {
    // A creation failure returns false without dropping anything, since no table was made.
    CreateTable();
  } catch (...) {
    log += "Error importing table. Cannot create table due to error: " + CurrentExceptionText() +
           "\n";
    return false;
  }
  bool complete = false;
  try {
    Open();
    // A table that opened without an engine handle is treated as a failure; the handler below
    // drops it.
    if (Handle() == nullptr) throw Exception(kImportNoCursor, "Nil pointer occured");
    // The table's data is this copy's alone until it is over: another thread's writes wait.
    auto data_lock = EngineCursor().LockTableData();
    if (import_events_.before) import_events_.before(*this);
    AfterScope after([this] {
      if (import_events_.after) import_events_.after(*this);
    });
    RecordCopy copy;
    copy.progress = ProgressOf(*this, import_events_);
    // Copy failures collect in copy_log and reach the caller's log once, under one prefix.
    copy.ignore_errors = true;
    copy.table_name = table_name_;
    std::string copy_log;
    bool go_on = true;
    complete = CopyRecords(source, *this, copy, go_on, copy_log);
    if (!copy_log.empty())
      log += "Error importing table. Cannot copy data due to error: " + copy_log + "\n";
  } catch (...) {
    // An exception during the import drops the new table before it propagates.
    DropQuietly(*this);
    throw;
  }
  Close();
  if (!complete) {
    // A stopped import leaves no half-filled table behind.
    DropQuietly(*this);
    return false;
  }
  // True only when nothing was added to the log, even though every record was copied.
  return log == log_on_entry;
}

// --- ExportTable ---

bool Table::ExportTable(framework::DataSet& destination, const std::function<void()>& create_table) {
  std::string log;
  // Convenience form whose log is discarded.
  return ExportTable(destination, create_table, log);
}

// Copies this table's records into destination. The caller's create_table builds the destination's
// structure; a Table destination first receives this table's restructure field definitions. The
// result is true only if the copy completed and the log did not grow.
bool Table::ExportTable(framework::DataSet& destination, const std::function<void()>& create_table,
                        std::string& log) {
  const std::string log_on_entry = log;
  const bool was_open = Active();
  QByteArray bookmark = was_open ? GetBookmark() : QByteArray();
  // Both are closed so that create_table works on a closed destination and this table reads from a
  // fresh cursor.
  destination.Close();
  Close();
  Open();
  if (Handle() == nullptr) throw Exception(kExportNoCursor, "Nil pointer occured");
  // Unlike CopyTable, nothing is reopened here, because Open has already run; a table that was
  // closed on entry is closed again.
  AfterScope restore([this, was_open, bookmark] {
    if (!was_open) {
      Close();
    } else if (!bookmark.isEmpty() && BookmarkValid(bookmark)) {
      GotoBookmark(bookmark);
    }
  });
  // Another family's dataset is given its fields by `create_table`.
  if (auto* table_dest = dynamic_cast<Table*>(&destination))
    table_dest->AdvancedFieldDefs().Assign(restructure_field_defs_);
  try {
    // An empty create_table skips this step, so the destination must already have its structure.
    if (create_table) create_table();
  } catch (...) {
    log += "Error exporting table. Cannot create table due to error: " + CurrentExceptionText() +
           "\n";
    return false;
  }
  try {
    // A destination that will not open is logged, and false is returned; the restore scope still
    // runs.
    destination.Open();
  } catch (...) {
    log += "Error exporting table. Cannot open destination table due to error: " +
           CurrentExceptionText() + "\n";
    return false;
  }
  bool complete = false;
  {
    // What is copied is the table as it was when the copy began: another thread's writes wait.
    auto data_lock = EngineCursor().LockTableData();
    if (export_events_.before) export_events_.before(*this);
    AfterScope after([this] {
      if (export_events_.after) export_events_.after(*this);
    });
    RecordCopy copy;
    copy.progress = ProgressOf(*this, export_events_);
    copy.ignore_errors = true;
    copy.table_name = table_name_;
    std::string copy_log;
    bool go_on = true;
    complete = CopyRecords(*this, destination, copy, go_on, copy_log);
    if (!copy_log.empty())
      log += "Error exporting table. Cannot copy data due to error: " + copy_log + "\n";
  }
  // False if the copy stopped or anything, including copy errors, was added to the log.
  return complete && log == log_on_entry;
}

}  // namespace vov
