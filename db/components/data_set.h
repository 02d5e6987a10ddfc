#pragma once
// The dataset over an engine cursor: the common base of the table and query components. The
// framework keeps the ring of record buffers, the states and the field objects; this class
// fetches records through the cursor into those buffers, exchanges field values between the
// engine's record form and the fields, and turns the cursor's refusals into EngineError.

#include <QVariant>
#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/components/attached_data_set.h"
#include "db/engine/local_cursor.h"
#include "db/framework/data_set.h"

namespace vov {

class BLOBStream;
class Database;
class LocalSession;
class Session;
class ComponentOwner;

// A record in the cursor's layout (record, then the 7-byte bookmark) and the values of the
// calculated fields, which the engine never sees.
class EngineRecordBuffer : public framework::RecordBuffer {
 public:
  explicit EngineRecordBuffer(std::vector<uint8_t> bytes) : bytes(std::move(bytes)) {}

  std::vector<uint8_t> bytes;
  std::vector<QVariant> calc_values;  // invalid: no value
  int32_t key_field_count = 0;        // key buffers: leading index fields assigned
  bool key_set = false;               // key buffers: posted in set-key state
  bool key_exclusive = false;         // key buffers: the bound itself is left out
};

// Why a dataset holds its database; the first reason takes it from the session, the last one
// gone hands it back.
enum class DatabaseUse {
  Open = 0,
  Prepared = 1,
  ExecutingSQL = 2,
  TableOperation = 3,
  FieldDefs = 4,
  IndexDefs = 5,
  ProviderTransaction = 10,
  RepairOpen = 11,
};

enum class BlobStreamMode { Read, Write, ReadWrite };

class DataSet : public framework::DataSet, public AttachedDataSet {
 public:
  static constexpr const char* kCurrentVersion = "6.06 ";
  static constexpr int32_t kBookmarkSize = vov::Cursor::kBookmarkSize;

  // `owner` (may be null) is handed to the session when a database component is looked for.
  explicit DataSet(ComponentOwner* owner = nullptr);
  ~DataSet() override;

  std::string CurrentVersion() const { return kCurrentVersion; }
  const std::string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return session_name_; }
  void SetSessionName(const std::string& name) { session_name_ = name; }
  bool InMemory() const { return in_memory_; }
  // Only while closed.
  void SetInMemory(bool in_memory);
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  // The engine cursor while open; null otherwise.
  LocalCursor* Handle() const { return handle_.get(); }
  // The database component while held; null otherwise.
  Database* GetDatabase() const { return database_; }
  // The database's session, else the one SessionName names, else the default session.
  Session& DBSession() const;
  int32_t KeySize() const { return key_size_; }

  // Answers Null when the dataset is closed or has no current record.
  QVariant OldValue(const framework::Field& field) const;
  bool BookmarkValid(const QByteArray& bookmark) override;
  // A stream over a BLOB field of the current record; see BLOBStream.
  std::unique_ptr<BLOBStream> CreateBlobStream(framework::Field& field, BlobStreamMode mode);
  // Locate refuses a closed dataset with the engine's code instead of the framework's text.
  bool Locate(const QString& key_fields, const QVariantList& key_values,
              framework::LocateOptions options = {});

  // A filter text, judged by the cursor through `builder` (not owned, must outlive the
  // dataset's use of it), on top of OnFilterRecord while Filtered is on. Without a builder of
  // its own the dataset reads the text as an SQL condition over its fields.
  struct FilterOptions {
    bool case_insensitive = false;
    bool no_partial_compare = false;
  };
  void SetExpressionBuilder(CursorExpressionBuilder* builder);
  const std::string& Filter() const { return filter_text_; }
  void SetFilter(const std::string& text) { SetFilterData(text, filter_options_); }
  const FilterOptions& GetFilterOptions() const { return filter_options_; }
  void SetFilterOptions(const FilterOptions& options) { SetFilterData(filter_text_, options); }

  // Moves to the first (last) record the filter text and OnFilterRecord accept, or from the
  // current record to the next (prior) one, whether the dataset is filtered or not; false,
  // position kept, when none.
  bool FindRecord(bool restart, bool go_forward);
  bool FindFirst() { return FindRecord(true, true); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool FindLast() { return FindRecord(true, false); }

  // Engine values of the current record for the SQL processor. Field numbers count the visible
  // fields from 0, or with `direct_access` the table's; BLOB values come and go whole.
  void GetFieldValue(Variant& value, int32_t field_no, bool direct_access);
  // Needs a record being edited or inserted ("Dataset not in edit or insert mode").
  void SetFieldValue(const Variant& value, int32_t field_no, bool direct_access);
  void CopyFieldValue(int32_t source_field_no, bool direct_access, int32_t dest_field_no,
                      DataSet& dest);

  // Shows only `field_names` (renamed by `aliases`, "" keeps a name) and opens again on the
  // same cursor so that the fields follow; when that fails, it opens with every field again
  // and raises. List errors: 10321, 10322, 10323.
  void ApplyProjection(const std::vector<std::string>& field_names,
                       const std::vector<std::string>& aliases);
  bool IsDistinctApplied() const { return handle_ && handle_->IsDistinctApplied(); }

  // The names of the database components of the dataset's session, sorted.
  std::vector<std::string> GetDatabaseNameList() const;

  // What a data provider asks of the dataset.
  bool IsSQLBased() const { return true; }
  bool IsSQLSupported() const { return true; }
  std::string IdentifierQuoteChar() const { return "`"; }
  // The engine session's transaction; false without a cursor.
  bool ProviderInTransaction() const;
  // Holds the database for the transaction; a failed start lets it go again.
  void ProviderStartTransaction();
  // Commits with flushing, or rolls back; the database is let go however it ends.
  void ProviderEndTransaction(bool commit);
  // An open dataset opens again, reading everything afresh.
  void ProviderReset();

  // AttachedDataSet.
  bool IsQueryDataSet() const override { return false; }
  void CloseDataSet() override { Close(); }

 protected:
  enum class KeyKind { Lookup = 0, RangeStart, RangeEnd, CurRangeStart, CurRangeEnd, Save };
  static constexpr int kKeyBufferCount = 6;

  // --- Hooks for the table and query components ---
  // The cursor for this dataset, opened; the database is held when this runs.
  virtual std::unique_ptr<LocalCursor> CreateHandle() = 0;
  virtual void DestroyHandle(std::unique_ptr<LocalCursor>& handle);
  virtual void OpenCursorComplete() {}

  // --- What the table component builds on ---
  LocalCursor& EngineCursor() const;  // "Nil pointer occured" without a cursor
  LocalSession& EngineSession() const;
  void SetDBFlag(DatabaseUse flag, bool value);
  // Recomputes which fields make up the cursor's current index (10325 for an unknown name).
  void GetIndexInfo();
  // Resets the range, sets the cursor's index and re-reads around the current record.
  void SwitchToIndex(const std::string& index_name);
  bool InCurrentIndex(const framework::Field& field) const;
  int IndexFieldCount() const { return static_cast<int>(index_field_map_.size()); }
  // 1-based field numbers of the current index's columns.
  const std::vector<uint16_t>& IndexFieldMap() const { return index_field_map_; }
  EngineRecordBuffer& KeyBuffer(KeyKind kind) {
    return *key_buffers_.at(static_cast<size_t>(kind));
  }
  // Enters set-key state editing the key buffer `kind`, kept to be restored by Cancel; `clear`
  // empties it first.
  void SetKeyBuffer(KeyKind kind, bool clear);
  // The key buffer edited in set-key state; null in any other state.
  EngineRecordBuffer* EditedKeyBuffer() const;
  void InternalPostKey() override;
  void InternalCancelKey() override;
  // Moves to the first record whose key satisfies `condition` against the lookup key buffer
  // (its assigned fields, or `field_count` when positive); false, position kept, when none.
  bool GotoKeyBuffer(SearchCondition condition, bool partial_key, int32_t field_count = 0);
  // Restricts the view to the keys between the range start and end buffers; an end with no
  // fields assigned stays open.
  void ApplyKeyRange(bool start_exclusive, bool end_exclusive);
  void CancelKeyRange();

  // --- The framework's operations ---
  std::unique_ptr<framework::RecordBuffer> AllocRecordBuffer() override;
  GetResult GetRecord(framework::RecordBuffer& buffer, GetMode mode, bool do_check) override;
  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return handle_ != nullptr; }
  void InternalInitFieldDefs() override;
  void InternalFirst() override;
  void InternalLast() override;
  void InternalInitRecord(framework::RecordBuffer& buffer) override;
  void InternalInsert() override;
  void InternalEdit() override;
  void InternalPost() override;
  void InternalCancel() override;
  void InternalDelete() override;
  void InternalRefresh() override;
  void InternalGotoBookmark(const QByteArray& bookmark) override;
  void InternalSetToRecord(framework::RecordBuffer& buffer) override;
  BookmarkFlag GetBookmarkFlag(const framework::RecordBuffer& buffer) const override;
  void SetBookmarkFlag(framework::RecordBuffer& buffer, BookmarkFlag flag) override;
  QByteArray GetBookmarkData(const framework::RecordBuffer& buffer) const override;
  void SetBookmarkData(framework::RecordBuffer& buffer, const QByteArray& data) override;
  int InternalCompareBookmarks(const QByteArray& first, const QByteArray& second) override;
  bool GetFieldData(const framework::Field& field, const framework::RecordBuffer& buffer,
                    QVariant* value) const override;
  void SetFieldData(const framework::Field& field, framework::RecordBuffer& buffer,
                    const QVariant& value) override;
  void ClearCalcFields(framework::RecordBuffer& buffer) override;
  int GetRecordCount() const override;
  int GetRecNo(const framework::RecordBuffer& buffer) const override;
  bool InternalSetRecNo(int rec_no) override;
  bool CanModify() const override { return !read_only_; }
  void FilterChanged() override;
  framework::RecordBuffer* StateRecordBuffer(framework::DataSetState state) const override;

 private:
  friend class BLOBStream;

  static EngineRecordBuffer& Engine(framework::RecordBuffer& buffer);
  static const EngineRecordBuffer& Engine(const framework::RecordBuffer& buffer);
  PageItemID RecordIdOf(const EngineRecordBuffer& buffer) const;
  // Copies `buffer` into the cursor's current record and puts the cursor on its record.
  void PointCursorAt(const EngineRecordBuffer& buffer);
  // Raises EngineError when the cursor's last record operation was refused.
  void CheckCursorError() const;
  void ReleaseDatabase();
  // Raises what the filter event raised during the last cursor call.
  void RethrowFilterFailure() const;
  void ApplyFilterState();
  // The given builder, else the SQL expressions of the current cursor.
  CursorExpressionBuilder* Expressions();
  void SetFilterData(const std::string& text, const FilterOptions& options);
  // The current record buffer of the state, as the cursor sees it; null when there is none.
  EngineRecordBuffer* CurrentEngineBuffer() const;
  // Reads the whole BLOB field (visible number `field_index`) of `buffer` through a reading
  // stream of its own.
  QByteArray ReadBlobBytes(int32_t field_index, const EngineRecordBuffer& buffer) const;
  void WriteBlobBytes(int32_t field_index, EngineRecordBuffer& buffer, const QByteArray& bytes,
                      bool is_null);
  QVariant ReadBlobValue(const framework::Field& field, const EngineRecordBuffer& buffer) const;
  void WriteBlobValue(const framework::Field& field, EngineRecordBuffer& buffer,
                      const QVariant& value);
  // The visible field number of a field number as the SQL processor gives it.
  int32_t VisibleFieldNo(int32_t field_no, bool direct_access) const;
  // After a writing BLOB stream closed: its field's slot from the cursor into the buffer.
  void TakeBlobSlot(int32_t field_index, EngineRecordBuffer& buffer) const;

  ComponentOwner* owner_;
  std::unique_ptr<LocalCursor> handle_;
  std::string session_name_;
  std::string database_name_;
  Database* database_ = nullptr;  // held while db_flags_ is not empty
  std::set<DatabaseUse> db_flags_;
  bool in_memory_ = false;
  bool read_only_ = false;
  bool is_refreshing_ = false;
  std::string filter_text_;
  FilterOptions filter_options_;
  CursorExpressionBuilder* expression_builder_ = nullptr;  // not owned
  // The SQL expressions of the cursor they were made for, when no builder was given.
  std::unique_ptr<CursorExpressionBuilder> sql_expressions_;
  const LocalCursor* sql_expressions_cursor_ = nullptr;
  bool searching_ = false;
  bool keep_handle_ = false;  // the next close keeps the cursor for an open on it  // FindRecord
                              // has the filter event judge an unfiltered dataset
  std::vector<uint16_t> index_field_map_;
  int32_t key_size_ = 0;
  std::unique_ptr<EngineRecordBuffer> edit_record_buffer_;  // the record before editing
  std::array<std::unique_ptr<EngineRecordBuffer>, kKeyBufferCount> key_buffers_;
  EngineRecordBuffer* key_buffer_ = nullptr;            // the one edited in set-key state
  std::unique_ptr<EngineRecordBuffer> filter_scratch_;  // a record the filter event judges
  mutable std::exception_ptr filter_failure_;  // what the filter event raised inside the cursor
};

}  // namespace vov
