#pragma once
// The dataset base: a cursor over records kept in a ring of record buffers, with states, field
// objects, events and data links. Storage is supplied by a descendant through the protected
// virtual operations (fetch a record, post, delete, bookmarks, field data), so the same base
// serves the in-memory table and the engine's table and query components.

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "db/framework/database_error.h"
#include "db/framework/field.h"
#include "db/framework/field_kind.h"

namespace vov::framework {

class DataSet;
class DataSource;
class DataLink;

enum class DataSetState { Inactive, Browse, Edit, Insert, SetKey, CalcFields, Filter, NewValue };

// What a dataset tells its data sources about.
enum class DataEvent {
  FieldChange,
  RecordChange,
  DataSetChange,
  DataSetScroll,
  LayoutChange,
  UpdateState,
  CheckBrowseMode,
};

using DataSetNotifyEvent = std::function<void(DataSet&)>;

// Sets `accept` (true on entry) to keep or hide the record the fields read.
using FilterRecordEvent = std::function<void(DataSet&, bool& accept)>;

struct LocateOptions {
  bool case_insensitive = false;
  bool partial_key = false;  // a text key matches every value it begins
};

// One record's storage, allocated and understood only by the descendant.
class RecordBuffer {
 public:
  virtual ~RecordBuffer() = default;
};

#define VOV_DATASET_EVENT(Name)                                    \
 public:                                                           \
  void Set##Name(DataSetNotifyEvent e) { Name##_ = std::move(e); } \
  const DataSetNotifyEvent& Name() const { return Name##_; }       \
                                                                   \
 private:                                                          \
  DataSetNotifyEvent Name##_;

class DataSet {
 public:
  DataSet();
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;
  virtual ~DataSet();

  // The component name that prefixes this dataset's error messages ("Table1").
  void SetName(const QString& name) { name_ = name; }
  const QString& Name() const { return name_; }

  // A persistent field, declared before Open and bound by field name at Open (DatabaseError if
  // the dataset has no such field then). Owned by the dataset; the pointer stays valid across
  // Close/Open.
  Field* DeclareField(FieldKind kind, const QString& object_name, const QString& field_name,
                      int size = 0);
  // A calculated field, declared before Open: OnCalcFields sets its value for every record
  // read. Declaring only calculated fields still gives the default data fields.
  Field* DeclareCalcField(FieldKind kind, const QString& object_name, const QString& field_name,
                          int size = 0);
  int CalcFieldCount() const { return calc_field_count_; }
  // The persistent fields in the order they were declared (calculated ones included).
  std::vector<Field*> DeclaredFields() const;

  void Open();
  void Close();
  bool Active() const { return state_ != DataSetState::Inactive; }
  // Whether records may be inserted, changed or deleted: false for a read-only dataset.
  virtual bool CanModify() const { return true; }
  void SetActive(bool active);
  DataSetState State() const { return state_; }

  void First();
  void Next();
  void Prior();
  void Last();
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return Active() ? record_count_ == 0 : true; }
  int RecordCount() const;  // 0 when closed
  int RecNo() const;        // 1-based, -1 when none
  // Moves to the record at `rec_no` (1-based); nothing happens when it is out of range.
  void SetRecNo(int rec_no);

  void Edit();
  void Insert();
  void Append();
  void Post();
  void Cancel();
  void Delete();
  void Refresh();
  void CheckBrowseMode();
  // True once a field was set since the last Edit or Insert.
  bool Modified() const { return modified_; }

  QByteArray GetBookmark() const;  // empty when there is no current record
  void GotoBookmark(const QByteArray& bookmark);
  virtual bool BookmarkValid(const QByteArray& bookmark);
  // Both empty 0; only the first empty 1; only the second empty -1; else their record order.
  int CompareBookmarks(const QByteArray& first, const QByteArray& second);

  Field* FieldByName(const QString& name) const;  // DatabaseError "Field '<name>' not found"
  Field* FindField(const QString& name) const;    // nullptr if absent
  const std::vector<Field*>& Fields() const { return fields_; }
  const std::vector<FieldDef>& FieldDefs() const { return field_defs_; }
  QVariant FieldValues(const QString& name) const;  // Null when closed or no record
  void SetFieldValues(const QString& name, const QVariant& value);

  // With Filtered on, only records that OnFilterRecord accepts are seen (navigation, counts,
  // record numbers). On an open dataset, setting Filtered (even to its value) or, while
  // filtered, the event goes to the first record.
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  const FilterRecordEvent& OnFilterRecord() const { return on_filter_record_; }
  void SetOnFilterRecord(FilterRecordEvent event);

  // Moves to the first record whose `key_fields` (";"-separated) hold `key_values`, one value
  // per field (Null matches Null); false, with the cursor where it was, when none does.
  bool Locate(const QString& key_fields, const QVariantList& key_values,
              LocateOptions options = {});
  // The values of `result_fields` in the first record matching the keys, without moving: one
  // field gives its value, several a QVariantList; Null when no record matches.
  QVariant Lookup(const QString& key_fields, const QVariantList& key_values,
                  const QString& result_fields);

  // Runs `body` while the fields read record `rec_no` (1-based) instead of the cursor's record,
  // without moving the visible position and without events. False (body not run) when there is
  // no such record. Display controls draw rows other than the current one through this.
  bool WithDisplayRecord(int rec_no, const std::function<void()>& body);

  VOV_DATASET_EVENT(BeforeOpen)
  VOV_DATASET_EVENT(AfterOpen)
  VOV_DATASET_EVENT(BeforeClose)
  VOV_DATASET_EVENT(AfterClose)
  VOV_DATASET_EVENT(BeforeInsert)
  VOV_DATASET_EVENT(AfterInsert)
  VOV_DATASET_EVENT(BeforeEdit)
  VOV_DATASET_EVENT(AfterEdit)
  VOV_DATASET_EVENT(BeforePost)
  VOV_DATASET_EVENT(AfterPost)
  VOV_DATASET_EVENT(BeforeCancel)
  VOV_DATASET_EVENT(AfterCancel)
  VOV_DATASET_EVENT(BeforeDelete)
  VOV_DATASET_EVENT(AfterDelete)
  VOV_DATASET_EVENT(BeforeScroll)
  VOV_DATASET_EVENT(AfterScroll)
  VOV_DATASET_EVENT(BeforeRefresh)
  VOV_DATASET_EVENT(AfterRefresh)
  VOV_DATASET_EVENT(OnNewRecord)
  // Runs in CalcFields state for each record read (and after each change of a data field in
  // Edit or Insert): the data fields read that record, and only calculated fields may be set.
  VOV_DATASET_EVENT(OnCalcFields)

 protected:
  enum class GetMode { Current, Next, Prior };
  enum class GetResult { OK, Bof, Eof, Error };
  // Where a buffer's record stands: a stored record, a crack before the first or after the
  // last, or a record being inserted.
  enum class BookmarkFlag { Current = 0, Bof = 1, Eof = 2, Inserted = 3 };

  // --- Operations the descendant supplies ---
  virtual std::unique_ptr<RecordBuffer> AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(std::unique_ptr<RecordBuffer>& buffer) { buffer.reset(); }
  // Reads the record at, after or before the cursor into `buffer` and moves the cursor there.
  // With `do_check`, a failure to read raises instead of answering Error.
  virtual GetResult GetRecord(RecordBuffer& buffer, GetMode mode, bool do_check) = 0;
  // Opening runs InternalOpen (the storage, its cursor), then InternalInitFieldDefs (fill
  // MutableFieldDefs()), then binds or makes the fields and reads the first records.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalInitFieldDefs() = 0;
  // Puts the cursor on the crack before the first / after the last record.
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  // A fresh record: no values, then the storage's defaults.
  virtual void InternalInitRecord(RecordBuffer& buffer) = 0;
  virtual void InternalInsert() {}
  virtual void InternalEdit() {}
  // Stores the active buffer (a new record in Insert state, the cursor's record in Edit state)
  // and leaves the cursor on the stored record.
  virtual void InternalPost() = 0;
  virtual void InternalCancel() {}
  // Deletes the cursor's record and leaves the cursor on the next one (or a crack).
  virtual void InternalDelete() = 0;
  // Re-reads whatever the storage caches; the cursor stays on its record when it still exists.
  virtual void InternalRefresh() {}
  virtual void InternalGotoBookmark(const QByteArray& bookmark) = 0;
  virtual void InternalSetToRecord(RecordBuffer& buffer) = 0;
  virtual BookmarkFlag GetBookmarkFlag(const RecordBuffer& buffer) const = 0;
  virtual void SetBookmarkFlag(RecordBuffer& buffer, BookmarkFlag flag) = 0;
  virtual QByteArray GetBookmarkData(const RecordBuffer& buffer) const = 0;
  virtual void SetBookmarkData(RecordBuffer& buffer, const QByteArray& data) = 0;
  // Record order of two non-empty bookmarks (-1, 0, 1).
  virtual int InternalCompareBookmarks(const QByteArray& first, const QByteArray& second) = 0;
  // The value of `field` in `buffer`; false (and `value` untouched) when it has none. A null
  // `value` only asks whether there is one.
  virtual bool GetFieldData(const Field& field, const RecordBuffer& buffer,
                            QVariant* value) const = 0;
  // Stores an already converted value; an invalid QVariant stores Null.
  virtual void SetFieldData(const Field& field, RecordBuffer& buffer, const QVariant& value) = 0;
  virtual int GetRecordCount() const = 0;
  // The 1-based number of the record in `buffer`, -1 when it has none.
  virtual int GetRecNo(const RecordBuffer& buffer) const = 0;
  // Puts the cursor on record `rec_no` without reading it; false when there is none.
  virtual bool InternalSetRecNo(int rec_no) = 0;
  // Post and Cancel in set-key state: the key being edited is kept, or given up.
  virtual void InternalPostKey() {}
  virtual void InternalCancelKey() {}
  // The dataset is open and browsing, before AfterOpen: descendants apply what needs records.
  virtual void OpenComplete() {}
  // A new record's values before the user sees it; descendants add theirs around the event.
  virtual void DoOnNewRecord() { DoEvent(OnNewRecord_); }
  // Puts the storage cursor on the first record whose `fields` match `values` (already in the
  // fields' own form); false when none does. The default reads every record in turn; a
  // storage with an index can do better.
  virtual bool InternalLocate(const std::vector<Field*>& fields, const QVariantList& values,
                              LocateOptions options);

  // Empties the calculated values of `buffer`; descendants keeping calculated values override.
  virtual void ClearCalcFields(RecordBuffer& /*buffer*/) {}

  // Filtered was switched, or the event changed; the records are read again next.
  virtual void FilterChanged() {}

  // The buffer fields read and write in a state of the descendant's own (key editing); the
  // base knows buffers only for browsing, editing, calculating and filtering.
  virtual RecordBuffer* StateRecordBuffer(DataSetState /*state*/) const { return nullptr; }

  // --- Helpers for descendants ---
  // True while records must pass OnFilterRecord.
  bool FilterActive() const { return filtered_ && static_cast<bool>(on_filter_record_); }
  // Whether OnFilterRecord keeps the record in `buffer` (always, when filtering is off). The
  // event runs in Filter state with the fields reading `buffer`.
  bool FilterRecord(RecordBuffer& buffer);
  // The same question whether filtering is on or not (searches for the next record an event
  // accepts); always true without an event.
  bool JudgeRecord(RecordBuffer& buffer);
  // Clears and computes the calculated fields of a record just read into `buffer`.
  void GetCalcFields(RecordBuffer& buffer);
  // The buffer field reads and writes go to in the current state; nullptr when there is none.
  RecordBuffer* CurrentRecordBuffer() const;
  RecordBuffer* ActiveBuffer() const;
  std::vector<FieldDef>& MutableFieldDefs() { return field_defs_; }
  // Prefixes the dataset's name.
  [[noreturn]] void Raise(const QString& text) const { RaiseDatabaseError(text, name_); }
  // Closes without running user events; descendants call it from their destructor, while
  // their virtual operations still exist.
  void CloseForDestruction();
  void CheckActive() const;
  // For moves a descendant adds (going to a key, a range): BeforeScroll, position the storage
  // cursor, CursorPosChanged, Resync(kResyncExact | kResyncCenter), AfterScroll.
  enum ResyncMode { kResyncExact = 1, kResyncCenter = 2 };
  // Reads the ring again around the storage cursor's record; without kResyncExact a vanished
  // record gives way to the next one, or else the prior one.
  void Resync(int mode);
  // The storage cursor moved behind the ring's back.
  void CursorPosChanged() { current_record_ = -1; }
  // Puts the storage cursor back on the visible record.
  void UpdateCursorPos();
  // Runs a user event (none while the dataset is being destroyed).
  void DoEvent(const DataSetNotifyEvent& event);
  // Tells the data links; SetKey and other states of descendants go through SetState.
  void DataEventNotify(DataEvent event, Field* field = nullptr, int distance = 0);
  void SetState(DataSetState state);

 private:
  friend class Field;
  friend class DataSource;
  friend class DataLink;

  void AttachSource(DataSource* source);
  void DetachSource(DataSource* source);
  void UpdateBufferCount();

  // Opening and closing (data_set.cc).
  void OpenCursor();
  void CloseCursor();
  void BindFields();
  void UnbindFields();

  // The ring (data_set_navigation.cc).
  void AllocateBuffers(int count);
  void FreeBuffers();
  void ClearBuffers();
  void ActivateBuffers();
  void MoveBuffer(int from, int to);
  void SetCurrentRecord(int index);
  bool GetNextRecord();
  bool GetPriorRecord();
  int GetNextRecords();
  int GetPriorRecords();
  bool BookmarkAvailable() const;

  // Editing (data_set_editing.cc).
  void BeginInsertAppend();
  void EndInsertAppend();
  void InitRecord(RecordBuffer& buffer);
  void CheckCanModify() const;

  // Locating (data_set_locate.cc).
  std::vector<Field*> FieldList(const QString& names) const;
  bool Matches(const std::vector<Field*>& fields, const QVariantList& values,
               LocateOptions options) const;
  bool FindForLocate(const QString& key_fields, const QVariantList& key_values,
                     LocateOptions options);
  // Runs `body` while the fields read the record under the storage cursor.
  bool ReadAtCursor(const std::function<void()>& body);

  // Field access (called by Field).
  QVariant ReadField(const Field& field) const;
  void WriteField(Field& field, const QVariant& value);

  QString name_;
  DataSetState state_ = DataSetState::Inactive;
  std::vector<std::unique_ptr<Field>> persistent_fields_;
  std::vector<std::unique_ptr<Field>> default_fields_;  // made at open when none is declared
  std::vector<Field*> fields_;                          // bound fields in definition order
  std::vector<FieldDef> field_defs_;
  std::vector<DataSource*> sources_;

  // The ring: buffer_count_ record buffers and one spare at the end for reads in progress.
  std::vector<std::unique_ptr<RecordBuffer>> buffers_;
  std::unique_ptr<RecordBuffer> display_buffer_;  // the record WithDisplayRecord shows
  RecordBuffer* calc_buffer_ = nullptr;           // the record OnCalcFields works on
  RecordBuffer* filter_buffer_ = nullptr;         // the record OnFilterRecord judges
  FilterRecordEvent on_filter_record_;
  bool filtered_ = false;
  int calc_field_count_ = 0;
  int buffer_count_ = 0;
  int record_count_ = 0;     // buffers holding records
  int active_record_ = 0;    // the visible position in the ring
  int current_record_ = -1;  // the buffer the storage cursor rests on, -1 unknown
  bool bof_ = true;
  bool eof_ = true;
  bool modified_ = false;
  bool displaying_ = false;
  bool destroying_ = false;
};

#undef VOV_DATASET_EVENT

}  // namespace vov::framework
