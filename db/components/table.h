#pragma once
// The dataset that shows one table of a database: it names the table, chooses the index that
// orders it, and adds key searches, ranges, master-detail linking, the user's field and index
// definitions and the whole-table operations (create, delete, empty, rename, indexes).

#include <QVariant>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "db/components/data_set.h"
#include "db/components/table_defs.h"
#include "db/framework/data_source.h"

namespace vov {

class MasterLink;

class Table : public DataSet {
 public:
  // `owner` (may be null) is handed to the session when a database component is looked for.
  explicit Table(ComponentOwner* owner = nullptr);
  ~Table() override;

  const std::string& TableName() const { return table_name_; }
  // Only while closed (10236 on an open table).
  void SetTableName(const std::string& name);
  // A table opened for repairing is read from what its pages hold, past damaged ones, without
  // writing the file (TableData::RepairRecords).
  void SetRepairing(bool repairing) { is_repairing_ = repairing; }
  bool Exclusive() const { return exclusive_; }
  void SetExclusive(bool exclusive);
  // A temporary table lives in the database "TEMP".
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool temporary);
  void SetInMemory(bool in_memory);
  bool DisableTempFiles() const { return disable_temp_files_; }
  void SetDisableTempFiles(bool disable) { disable_temp_files_ = disable; }

  // Whichever of the two was set last is in force; the other reads empty.
  std::string IndexName() const { return fields_index_ ? std::string() : index_name_; }
  void SetIndexName(const std::string& name);
  std::string IndexFieldNames() const { return fields_index_ ? index_name_ : std::string(); }
  // Must name the leading fields of an existing ascending index; none is ever made for it.
  void SetIndexFieldNames(const std::string& field_names);
  // Fields of the index in force; 0 without one.
  int IndexFieldCount() const;

  // False without a database name, for a database file that is not there (none is made) and
  // for a table the database does not hold. Any other failure to find out, such as a file that
  // is there but cannot be opened or is no database, raises.
  bool Exists();

  // The user's definitions: what CreateTable makes, and what an open table reads back.
  AdvFieldDefs& AdvancedFieldDefs() { return adv_field_defs_; }
  // Read from the table when it is open.
  AdvIndexDefs& IndexDefs();
  AdvIndexDefs& RestructureIndexDefs() { return restructure_index_defs_; }
  // Copies of the stored field definitions (object ids, NOT NULL and bounds included), filled
  // at every open; a program edits them before RestructureTable.
  AdvFieldDefs& RestructureFieldDefs() { return restructure_field_defs_; }

  // --- Moving records between tables (table_copy.cc) ---
  // Each whole-table operation calls `before` and `after` once (also when it fails) and
  // `progress` with a percentage and a go-on flag: clearing it stops the operation, which then
  // answers false.
  struct OperationEvents {
    std::function<void(Table& sender)> before;
    std::function<void(Table& sender, int percent_done, bool& go_on)> progress;
    std::function<void(Table& sender)> after;
  };
  OperationEvents& CopyEvents() { return copy_events_; }
  OperationEvents& RestructureEvents() { return restructure_events_; }
  OperationEvents& ImportEvents() { return import_events_; }
  OperationEvents& ExportEvents() { return export_events_; }
  OperationEvents& BatchMoveEvents() { return batch_move_events_; }

  // Copies the table with its records into `new_table_name`: in this database when
  // `dest_database_file_name` is empty, in the in-memory database for "MEMORY", else in that
  // database file. With `ignore_errors` failures go into `log` (a field that cannot be copied
  // stays null, a record that cannot be posted is skipped); otherwise the first one is raised.
  // Progress runs from `min_progress` to `max_progress`; a stop (go_on cleared, `go_on` false
  // on return) or a failure drops the new table and answers false. An open table ends open on
  // the record it was on.
  bool CopyTable(const std::string& new_table_name, std::string& log, bool& go_on,
                 const std::string& dest_database_file_name,
                 const std::string& dest_database_password, bool ignore_errors,
                 bool overwrite_existing_table, bool copy_indexes, int min_progress = 0,
                 int max_progress = 100);
  bool CopyTable(const std::string& new_table_name, const std::string& dest_database_file_name = "",
                 const std::string& dest_database_password = "");
  // Rebuilds the closed table with RestructureFieldDefs and RestructureIndexDefs. A field takes
  // the values of the old field of the same object id, else of the same name. On any failure
  // or a stop the old table is back under its name, unchanged, and the answer is false.
  bool RestructureTable(std::string& log);
  bool RestructureTable();
  // Makes this (closed, not yet existing) table with the definitions of `source` and copies its
  // records; `index_defs` adds indexes for a source of another family. False when anything was
  // logged or the copy was stopped (a stopped import drops the table).
  bool ImportTable(framework::DataSet& source, std::string& log,
                   const AdvIndexDefs* index_defs = nullptr);
  bool ImportTable(framework::DataSet& source);
  // Gives `destination` this table's definitions, lets `create_table` make it, and copies the
  // records into it.
  bool ExportTable(framework::DataSet& destination, const std::function<void()>& create_table,
                   std::string& log);
  bool ExportTable(framework::DataSet& destination, const std::function<void()>& create_table);

  enum class BatchMoveType { Append, AppendUpdate, Copy, Delete, Update, Synchronize };
  // Moves the records of `source` into this table. Records that could not be inserted or
  // changed are named in `log` ("Record #%d was not moved due to error: %s"); the answer is
  // false when there were any or the move was stopped.
  bool BatchMove(framework::DataSet& source, BatchMoveType move_type,
                 const std::string& dst_index_name = "", std::string* log = nullptr);

  // --- The table as an SQL script that makes it again (table_sql_export.cc) ---
  struct ExportToSqlOptions {
    bool structure = true;
    bool add_drop_table = false;
    bool blob_settings = true;
    bool data = true;
    bool field_names_in_inserts = true;
  };
  ExportToSqlOptions& ExportOptions() { return export_to_sql_options_; }
  // The table must be closed; it is opened for the export and closed again.
  std::string ExportToSQL();
  void ExportToSQL(std::ostream& out);
  void ExportToSQLFile(const std::string& file_name);

  // --- Keys (in set-key state field writes fill the key of the index in force) ---
  void SetKey();
  void EditKey();
  bool GotoKey();
  void GotoNearest();
  bool FindKey(const QVariantList& key_values);
  void FindNearest(const QVariantList& key_values);
  // Set-key state only ("Dataset not in edit or insert mode" otherwise).
  bool KeyExclusive() const;
  void SetKeyExclusive(bool exclusive);
  int KeyFieldCount() const;
  void SetKeyFieldCount(int count);

  // --- Ranges over the index in force ---
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void SetRange(const QVariantList& start_values, const QVariantList& end_values);
  void ApplyRange();
  void CancelRange();

  // --- Master-detail: the master's fields bound the leading fields of the index in force ---
  framework::DataSource* MasterSource() const;
  // "Circular datalinks are not allowed" when the source leads back to this table.
  void SetMasterSource(framework::DataSource* source);
  const std::string& MasterFields() const { return master_fields_; }
  void SetMasterFields(const std::string& field_names);

  // --- Whole-table operations (all but EmptyTable refused in a transaction) ---
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& new_table_name);
  void RenameField(const std::string& field_name, const std::string& new_field_name);
  void AddIndex(const std::string& name, const std::string& fields, uint32_t options = 0,
                const std::string& desc_fields = "", const std::string& case_ins_fields = "");
  void DeleteIndex(const std::string& name);
  void DeleteAllIndexes();
  int64_t LastAutoincValue(int field_index);
  int64_t LastAutoincValue(const std::string& field_name);
  // Name of an index serving the fields, made temporarily when there is none.
  std::string FindOrCreateIndex(const std::vector<std::string>& field_names,
                                const std::vector<std::string>& asc_desc_list,
                                const std::vector<std::string>& case_sensitivity_list,
                                bool* is_created);
  bool IndexExists(const std::vector<std::string>& field_names,
                   const std::vector<std::string>& asc_desc_list,
                   const std::vector<std::string>& case_sensitivity_list);
  void ApplyDistinct(const std::vector<std::string>& field_names,
                     const std::vector<std::string>& asc_desc_list,
                     const std::vector<std::string>& case_sensitivity_list);

  // Provider answers.
  std::string DefaultOrderFields();
  std::string KeyFieldsForProvider();
  // A non-empty command text names the table.
  void ProviderSetCommandText(const std::string& text);
  // A parameter with a name sets that field, one without the index field at its position.
  struct ProviderParam {
    std::string name;
    QVariant value;
  };
  // Parameters bound both ends of a range over the index in force (the table is opened for
  // it); none lifts the range. Then the provider's reset.
  void ProviderSetParams(const std::vector<ProviderParam>& params);

  // The master link applies its range through this.
  void MasterChanged();
  void MasterDisabled();

 protected:
  std::unique_ptr<LocalCursor> CreateHandle() override;
  void DestroyHandle(std::unique_ptr<LocalCursor>& handle) override;
  void OpenComplete() override;
  void DoOnNewRecord() override;

 private:
  // The index an IndexName or IndexFieldNames text stands for; "" for none.
  std::string ResolveIndex(const std::string& text, bool fields_index);
  void SwitchIndex(const std::string& text, bool fields_index);
  // The engine definitions of the table to be made or opened.
  void BuildEngineDefs(vov::FieldDefs& fields, vov::IndexDefs& indexes,
                       ConstraintDefs& constraints);
  void FillAdvFieldDefsFromFields();
  void ReadRestructureFieldDefs(LocalCursor& cursor);
  bool CopyTableInto(const std::string& new_table_name, std::string& log, bool& go_on,
                     Database* dest_database, const std::string& dest_label, bool ignore_errors,
                     bool overwrite_existing_table, bool copy_indexes, int min_progress,
                     int max_progress);
  // Runs `body` with a cursor of its own, opened exclusively and writable when `open`.
  // Runs `body` on a cursor of its own while the database is held; a non-empty `operation`
  // is refused while the database is in a transaction, with `transaction_code`.
  void RunTableOperation(const std::string& operation, int32_t transaction_code,
                         const std::function<void(LocalCursor&)>& body);
  void CheckTableName() const;
  void CheckSetKeyState() const;
  void FillKey(KeyKind kind, const QVariantList& values);
  bool RangeUnchanged();
  // Shared table lock for a resynchronisation that must see one state; false without one.
  bool LockForRead(LocalCursor& cursor);
  void UnlockForRead(LocalCursor& cursor);
  std::vector<framework::Field*> MasterFieldList() const;

  std::string table_name_;
  bool exclusive_ = false;
  bool temporary_ = false;
  bool disable_temp_files_ = false;
  bool is_repairing_ = false;
  std::string index_name_;
  bool fields_index_ = false;
  std::string master_fields_;
  std::unique_ptr<MasterLink> master_link_;
  AdvFieldDefs adv_field_defs_;
  AdvIndexDefs adv_index_defs_;
  AdvIndexDefs restructure_index_defs_;
  AdvFieldDefs restructure_field_defs_;
  OperationEvents copy_events_;
  OperationEvents restructure_events_;
  OperationEvents import_events_;
  OperationEvents export_events_;
  OperationEvents batch_move_events_;
  ExportToSqlOptions export_to_sql_options_;
  bool index_defs_stale_ = true;
  bool exclusive_locked_ = false;  // the open holds the table's exclusive lock
};

}  // namespace vov
