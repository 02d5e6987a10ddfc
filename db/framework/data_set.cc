// Opening, closing, state, events, fields and bookmarks of the dataset base.
#include "db/framework/data_set.h"

#include <algorithm>

#include "db/framework/data_source.h"

namespace vov::framework {

namespace {

// Puts the dataset into a passing state with a buffer of its own for the length of a scope,
// and restores both however the scope is left.
class PassingState {
 public:
  // Saves the current state and the buffer pointer in `slot` before overwriting them. `slot` is a
  // reference to `filter_buffer_` or `calc_buffer_`, so CurrentRecordBuffer sees the new buffer.
  // `state_` is written directly rather than through SetState, so links get no UpdateState and
  // `modified_` is left alone.
  PassingState(DataSetState& state, DataSetState passing, RecordBuffer*& slot, RecordBuffer* buffer)
      : state_(state), saved_state_(state), slot_(slot), saved_buffer_(slot) {
    state_ = passing;
    slot_ = buffer;
  }
  // Runs on a normal return and when the user event throws. Each guard restores what it saw, so a
  // guard opened inside another one unwinds in order.
  ~PassingState() {
    state_ = saved_state_;
    slot_ = saved_buffer_;
  }
  PassingState(const PassingState&) = delete;
  PassingState& operator=(const PassingState&) = delete;

 private:
  DataSetState& state_;
  DataSetState saved_state_;
  RecordBuffer*& slot_;
  RecordBuffer* saved_buffer_;
};

}  // namespace

DataSet::DataSet() = default;

DataSet::~DataSet() {
  // The descendant is gone: its virtual operations cannot run any more, so only forget.
  for (DataSource* source : sources_) source->DataSetGone();
  sources_.clear();
}

Field* DataSet::DeclareField(FieldKind kind, const QString& object_name, const QString& field_name,
                             int size) {
  // Fields are bound only by BindFields during opening, so a field declared on an open dataset
  // would stay unbound; raising here prevents that.
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  persistent_fields_.push_back(std::make_unique<Field>(this, kind, object_name, field_name, size));
  return persistent_fields_.back().get();
}

Field* DataSet::DeclareCalcField(FieldKind kind, const QString& object_name,
                                 const QString& field_name, int size) {
  if (Active()) Raise("Cannot perform this operation on an open dataset");
  persistent_fields_.push_back(
      std::make_unique<Field>(this, kind, object_name, field_name, size, /*calculated=*/true));
  return persistent_fields_.back().get();
}

std::vector<Field*> DataSet::DeclaredFields() const {
  std::vector<Field*> fields;
  for (const auto& field : persistent_fields_) fields.push_back(field.get());
  return fields;
}

void DataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    DoEvent(BeforeOpen_);
    OpenCursor();
    SetState(DataSetState::Browse);
    // OpenComplete runs after the state is already Browse. If it throws, the state goes back to
    // Inactive and the cursor is closed, so AfterOpen never runs even though BeforeOpen did.
    try {
      OpenComplete();
    } catch (...) {
      SetState(DataSetState::Inactive);
      CloseCursor();
      throw;
    }
    DoEvent(AfterOpen_);
    // AfterScroll runs only when there is a visible record.
    if (!IsEmpty()) DoEvent(AfterScroll_);
  } else {
    // Closing during an edit discards the pending changes through Cancel; it never posts them.
    if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) Cancel();
    DoEvent(BeforeClose_);
    SetState(DataSetState::Inactive);
    CloseCursor();
    DoEvent(AfterClose_);
  }
}

void DataSet::Open() { SetActive(true); }
void DataSet::Close() { SetActive(false); }

void DataSet::CloseForDestruction() {
  // Set first so that DoEvent, JudgeRecord, GetCalcFields and UpdateBufferCount stop calling user
  // code or resizing the ring. The flag stays set even when the dataset is already closed.
  destroying_ = true;
  if (!Active()) return;
  // Written directly, not through SetState, but the links are still told of the state change.
  state_ = DataSetState::Inactive;
  DataEventNotify(DataEvent::UpdateState);
  CloseCursor();
}

// The order matters. The field definitions are emptied before the descendant fills them, and
// BindFields needs them. UpdateBufferCount returns early until IsCursorOpen is true, so it must
// follow InternalOpen. The ring is filled from the crack before the first record. On any failure,
// CloseCursor undoes whatever was already set up.
void DataSet::OpenCursor() {
  try {
    InternalOpen();
    field_defs_.clear();
    InternalInitFieldDefs();
    BindFields();
    UpdateBufferCount();
    display_buffer_ = AllocRecordBuffer();
    ClearBuffers();
    InternalFirst();
    GetNextRecords();
    bof_ = true;
    // An empty storage leaves both flags true.
    eof_ = record_count_ == 0;
  } catch (...) {
    CloseCursor();
    throw;
  }
}

// Works after a partial open: the display buffer and the storage cursor are released only if they
// exist.
void DataSet::CloseCursor() {
  FreeBuffers();
  if (display_buffer_) FreeRecordBuffer(display_buffer_);
  UnbindFields();
  if (IsCursorOpen()) InternalClose();
  field_defs_.clear();
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = eof_ = true;
  modified_ = false;
}

// Binds persistent fields to the definitions by name, or makes one field per definition.
void DataSet::BindFields() {
  fields_.clear();
  // Only non-calculated persistent fields suppress the default fields. For example, with just two
  // calculated fields declared and definitions A and B, `fields_` becomes [A, B, calc1, calc2].
  const bool declared_data = std::any_of(persistent_fields_.begin(), persistent_fields_.end(),
                                         [](const auto& f) { return !f->Calculated(); });
  if (!declared_data) {
    for (const FieldDef& def : field_defs_) {
      // The default field's object name joins the dataset name and the definition name, for
      // example "Table1" and "Name" give "Table1Name".
      default_fields_.push_back(
          std::make_unique<Field>(this, def.kind, name_ + def.name, def.name, def.size));
      fields_.push_back(default_fields_.back().get());
    }
  }
  for (const auto& field : persistent_fields_) fields_.push_back(field.get());
  calc_field_count_ = 0;
  for (Field* field : fields_) {
    if (field->Calculated()) {
      // Calculated fields get consecutive slots from 0 in `fields_` order, and the running total
      // becomes CalcFieldCount.
      field->BindCalculated(calc_field_count_++);
      continue;
    }
    const auto def = std::find_if(field_defs_.begin(), field_defs_.end(), [&](const FieldDef& d) {
      return d.name.compare(field->FieldName(), Qt::CaseInsensitive) == 0;
    });
    // A Raise here unwinds through OpenCursor, whose CloseCursor unbinds and drops the default
    // fields made so far.
    if (def == field_defs_.end()) Raise(QString("Field '%1' not found").arg(field->FieldName()));
    // Kinds must be equal, except that two integer kinds match when one of them is AutoInc.
    const bool compatible =
        def->kind == field->DataType() ||
        (IsIntegerKind(def->kind) && IsIntegerKind(field->DataType()) &&
         (def->kind == FieldKind::AutoInc || field->DataType() == FieldKind::AutoInc));
    if (!compatible)
      Raise(
          QString("Type mismatch for field '%1', expecting: %2 actual: %3")
              .arg(field->FieldName(), FieldKindName(field->DataType()), FieldKindName(def->kind)));
    // A declared size of 0 accepts whatever size the definition has; only sized text kinds are
    // compared.
    if (IsSizedTextKind(def->kind) && field->Size() != 0 && field->Size() != def->size)
      Raise(QString("Size mismatch for field '%1', expecting: %2 actual: %3")
                .arg(field->FieldName())
                .arg(field->Size())
                .arg(def->size));
    // The bind index is the 1-based position of the definition; for example, the third definition
    // gives 3.
    field->Bind(static_cast<int>(def - field_defs_.begin()) + 1, def->size, def->required);
  }
}

void DataSet::UnbindFields() {
  for (Field* field : fields_) field->Unbind();
  fields_.clear();
  default_fields_.clear();
  calc_field_count_ = 0;
}

void DataSet::SetFiltered(bool filtered) {
  // Posts or cancels a pending edit before the filter changes what is visible.
  if (Active()) CheckBrowseMode();
  const bool was = FilterActive();
  const bool was_filtered = filtered_;
  filtered_ = filtered;
  // A descendant may filter by more than the event (a filter text of its storage).
  if (was != FilterActive() || was_filtered != filtered_) FilterChanged();
  // Goes to the first record even when nothing changed.
  if (Active()) First();
}

void DataSet::SetOnFilterRecord(FilterRecordEvent event) {
  if (Active()) CheckBrowseMode();
  const bool was = FilterActive();
  on_filter_record_ = std::move(event);
  // Also reports a change while Filtered is on, even when the effective filter stays active
  // because one event replaced another.
  if (was != FilterActive() || filtered_) FilterChanged();
  if (Active() && filtered_) First();
}

bool DataSet::FilterRecord(RecordBuffer& buffer) {
  return FilterActive() ? JudgeRecord(buffer) : true;
}

bool DataSet::JudgeRecord(RecordBuffer& buffer) {
  // With no event, or while the dataset is being destroyed, every record is accepted.
  if (!on_filter_record_ || destroying_) return true;
  PassingState passing(state_, DataSetState::Filter, filter_buffer_, &buffer);
  bool accept = true;
  on_filter_record_(*this, accept);
  return accept;
}

void DataSet::GetCalcFields(RecordBuffer& buffer) {
  // Cleared even when no event runs, so values from the previous record do not linger in the
  // buffer.
  ClearCalcFields(buffer);
  if (calc_field_count_ == 0 || !OnCalcFields_ || destroying_) return;
  // A passing state: no notifications, since nothing visible changes.
  PassingState passing(state_, DataSetState::CalcFields, calc_buffer_, &buffer);
  OnCalcFields_(*this);
}

void DataSet::SetState(DataSetState state) {
  if (state == state_) return;
  state_ = state;
  // Every real state change forgets whether fields were set.
  modified_ = false;
  DataEventNotify(DataEvent::UpdateState);
}

void DataSet::DoEvent(const DataSetNotifyEvent& event) {
  if (event && !destroying_) event(*this);
}

void DataSet::DataEventNotify(DataEvent event, Field* field, int distance) {
  // No notifications while a display record is being shown.
  if (displaying_) return;
  // A copy is iterated because a notified source may detach itself or others; the membership check
  // skips any source removed during the loop.
  const std::vector<DataSource*> sources = sources_;
  for (DataSource* source : sources) {
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end())
      source->Notify(event, field, distance);
  }
}

void DataSet::AttachSource(DataSource* source) {
  sources_.push_back(source);
  UpdateBufferCount();
}

void DataSet::DetachSource(DataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
  UpdateBufferCount();
}

// The ring holds as many records as the most demanding link shows.
void DataSet::UpdateBufferCount() {
  if (destroying_ || !IsCursorOpen()) return;
  // At least one buffer. For example, links asking for 1 and 10 give 10.
  int wanted = 1;
  for (const DataSource* source : sources_)
    for (const DataLink* link : source->Links()) wanted = std::max(wanted, link->BufferCount());
  if (wanted == buffer_count_) return;
  // The ring is not resized during an edit; the new size waits for a later call.
  if (state_ == DataSetState::Edit || state_ == DataSetState::Insert) return;
  // The ring changes size: read it again around the visible record.
  const bool reread = record_count_ > 0;
  if (reread) UpdateCursorPos();
  // Saved because Resync recomputes the flags, and the resize should not change them.
  const bool bof = bof_;
  const bool eof = eof_;
  AllocateBuffers(wanted);
  if (reread) {
    Resync(0);
    bof_ = bof;
    eof_ = eof;
  }
}

void DataSet::CheckActive() const {
  if (!Active()) Raise("Cannot perform this operation on a closed dataset");
}

int DataSet::RecordCount() const { return Active() ? GetRecordCount() : 0; }

int DataSet::RecNo() const {
  // A record being inserted has no record number yet.
  if (!Active() || state_ == DataSetState::Insert) return -1;
  const RecordBuffer* buffer = CurrentRecordBuffer();
  return buffer ? GetRecNo(*buffer) : -1;
}

bool DataSet::BookmarkAvailable() const {
  // A bookmark exists only when the active buffer holds a stored record, not a crack or an
  // inserted record.
  return Active() && record_count_ > 0 &&
         (state_ == DataSetState::Browse || state_ == DataSetState::Edit) &&
         GetBookmarkFlag(*buffers_[active_record_]) == BookmarkFlag::Current;
}

QByteArray DataSet::GetBookmark() const {
  return BookmarkAvailable() ? GetBookmarkData(*buffers_[active_record_]) : QByteArray();
}

void DataSet::GotoBookmark(const QByteArray& bookmark) {
  // An empty bookmark is ignored before any pending edit is posted.
  if (bookmark.isEmpty()) return;
  CheckBrowseMode();
  DoEvent(BeforeScroll_);
  InternalGotoBookmark(bookmark);
  Resync(kResyncExact | kResyncCenter);
  DoEvent(AfterScroll_);
}

bool DataSet::BookmarkValid(const QByteArray& /*bookmark*/) { return false; }

int DataSet::CompareBookmarks(const QByteArray& first, const QByteArray& second) {
  // Empty bookmarks sort after every non-empty one.
  if (first.isEmpty() && second.isEmpty()) return 0;
  if (first.isEmpty()) return 1;
  if (second.isEmpty()) return -1;
  return InternalCompareBookmarks(first, second);
}

Field* DataSet::FindField(const QString& name) const {
  const auto matches = [&](const Field* f) {
    return f->FieldName().compare(name, Qt::CaseInsensitive) == 0;
  };
  // Bound fields, including the default ones, are searched before the persistent fields.
  for (Field* field : fields_)
    if (matches(field)) return field;
  // Persistent fields are reachable while the dataset is closed.
  for (const auto& field : persistent_fields_)
    if (matches(field.get())) return field.get();
  return nullptr;
}

Field* DataSet::FieldByName(const QString& name) const {
  Field* field = FindField(name);
  if (!field) Raise(QString("Field '%1' not found").arg(name));
  return field;
}

QVariant DataSet::FieldValues(const QString& name) const {
  // A closed dataset gives Null; an unknown name on an open one raises.
  if (!Active()) return {};
  return FieldByName(name)->Value();
}

void DataSet::SetFieldValues(const QString& name, const QVariant& value) {
  CheckActive();
  FieldByName(name)->SetValue(value);
}

RecordBuffer* DataSet::ActiveBuffer() const {
  if (!Active() || buffers_.empty() || record_count_ == 0) return nullptr;
  return buffers_[active_record_].get();
}

RecordBuffer* DataSet::CurrentRecordBuffer() const {
  // The passing states are checked before `displaying_`, so OnCalcFields, which GetRecord runs
  // while a display record is read, writes to its own buffer. Other states ask the descendant.
  if (state_ == DataSetState::CalcFields) return calc_buffer_;
  if (state_ == DataSetState::Filter) return filter_buffer_;
  if (displaying_) return display_buffer_.get();
  switch (state_) {
    case DataSetState::Browse:
    case DataSetState::Edit:
    case DataSetState::Insert:
      return ActiveBuffer();
    default:
      return StateRecordBuffer(state_);
  }
}

QVariant DataSet::ReadField(const Field& field) const {
  // Gives Null when closed, when the field is unbound, when there is no buffer, or when the
  // storage holds no value.
  if (!Active() || !field.Bound()) return {};
  const RecordBuffer* buffer = CurrentRecordBuffer();
  QVariant value;
  if (!buffer || !GetFieldData(field, *buffer, &value)) return {};
  return value;
}

void DataSet::WriteField(Field& field, const QVariant& value) {
  CheckActive();
  switch (state_) {
    case DataSetState::Edit:
    case DataSetState::Insert:
    case DataSetState::SetKey:
    case DataSetState::CalcFields:
    case DataSetState::Filter:
    case DataSetState::NewValue:
      break;
    default:
      Raise("Dataset not in edit or insert mode");
  }
  if (!field.Bound()) Raise(QString("Field '%1' is not bound").arg(field.FieldName()));
  // Calculated values come only from OnCalcFields, and it may set nothing else.
  if (field.Calculated() != (state_ == DataSetState::CalcFields))
    Raise(QString("Field '%1' cannot be modified").arg(field.FieldName()));
  RecordBuffer* buffer = CurrentRecordBuffer();
  if (!buffer) Raise("Dataset not in edit or insert mode");
  // The value is stored in the field's own form, as SetFieldData expects.
  const QVariant stored = field.Convert(value);
  SetFieldData(field, *buffer, stored);
  // Writes in these states neither mark the record modified nor notify the links.
  if (state_ == DataSetState::CalcFields || state_ == DataSetState::Filter ||
      state_ == DataSetState::NewValue)
    return;
  modified_ = true;
  // A data field change in Edit or Insert recomputes the calculated fields of the edited buffer.
  if ((state_ == DataSetState::Edit || state_ == DataSetState::Insert) && !displaying_)
    GetCalcFields(*buffer);
  DataEventNotify(DataEvent::FieldChange, &field);
}

bool DataSet::WithDisplayRecord(int rec_no, const std::function<void()>& body) {
  // Refuses a nested call, so `displaying_` and the display buffer are not overwritten.
  if (!Active() || displaying_ || !display_buffer_) return false;
  if (rec_no < 1 || rec_no > GetRecordCount()) return false;
  // The storage cursor leaves the ring's record. The ring is left as it is; operations that need
  // the cursor put it back through UpdateCursorPos.
  CursorPosChanged();
  if (!InternalSetRecNo(rec_no)) return false;
  return ReadAtCursor(body);
}

bool DataSet::ReadAtCursor(const std::function<void()>& body) {
  // Marked again because GetRecord moves the storage cursor.
  CursorPosChanged();
  if (GetRecord(*display_buffer_, GetMode::Current, false) != GetResult::OK) return false;
  // Clears `displaying_` even if `body` throws, so notifications resume.
  struct Restore {
    bool& flag;
    ~Restore() { flag = false; }
  } restore{displaying_};
  displaying_ = true;
  body();
  return true;
}

}  // namespace vov::framework
