// Changing records: edit, insert, append, post, cancel, delete.
#include "db/framework/data_set.h"

namespace vov::framework {

namespace {
bool Editing(DataSetState state) {
  return state == DataSetState::Edit || state == DataSetState::Insert;
}
}  // namespace

void DataSet::CheckCanModify() const {
  if (!CanModify()) Raise("Cannot modify a read-only dataset");
}

// The links are notified before the state is examined, so field values they set in response count
// toward `modified_`. A set-key state returns to Browse without InternalPostKey.
void DataSet::CheckBrowseMode() {
  CheckActive();
  DataEventNotify(DataEvent::CheckBrowseMode);
  switch (state_) {
    case DataSetState::Edit:
    case DataSetState::Insert:
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case DataSetState::SetKey:
      SetState(DataSetState::Browse);
      break;
    default:
      break;
  }
}

void DataSet::Edit() {
  CheckActive();
  if (Editing(state_)) return;
  // Editing an empty dataset inserts a new record instead.
  if (record_count_ == 0) {
    Insert();
    return;
  }
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeEdit_);
  // Puts the storage cursor on the visible record, the one the storage is about to edit.
  UpdateCursorPos();
  InternalEdit();
  SetState(DataSetState::Edit);
  DataEventNotify(DataEvent::RecordChange);
  DoEvent(AfterEdit_);
}

void DataSet::InitRecord(RecordBuffer& buffer) {
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkData(buffer, QByteArray());
  SetBookmarkFlag(buffer, BookmarkFlag::Inserted);
}

void DataSet::BeginInsertAppend() {
  CheckBrowseMode();
  CheckCanModify();
  DoEvent(BeforeInsert_);
  DoEvent(BeforeScroll_);
}

void DataSet::EndInsertAppend() {
  SetState(DataSetState::Insert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The new record never existed: back to the record it was inserted at.
    UpdateCursorPos();
    SetState(DataSetState::Browse);
    Resync(0);
    throw;
  }
  modified_ = false;
  DataEventNotify(DataEvent::DataSetChange);
  DoEvent(AfterInsert_);
  DoEvent(AfterScroll_);
}

void DataSet::Insert() {
  CheckActive();
  BeginInsertAppend();
  const QByteArray old_current = GetBookmark();
  // The slot just past the records becomes the new record at the visible position. The bookmark of
  // the record it goes before is kept so the storage knows where it belongs; an empty dataset
  // marks it as the crack before the first record.
  MoveBuffer(record_count_, active_record_);
  RecordBuffer& buffer = *buffers_[active_record_];
  InitRecord(buffer);
  if (record_count_ == 0) {
    SetBookmarkFlag(buffer, BookmarkFlag::Bof);
  } else {
    SetBookmarkData(buffer, old_current);
  }
  // The count grows only until the ring is full.
  if (record_count_ < buffer_count_) ++record_count_;
  // The storage cursor rests on a record that moved to another slot.
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void DataSet::Append() {
  CheckActive();
  BeginInsertAppend();
  // The new record goes into slot 0 as the crack after the last record, and GetPriorRecords fills
  // the ring with the records before it.
  ClearBuffers();
  RecordBuffer& buffer = *buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, BookmarkFlag::Eof);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalLast();
  CursorPosChanged();
  InternalInsert();
  EndInsertAppend();
}

void DataSet::Post() {
  CheckActive();
  if (state_ == DataSetState::SetKey) {
    InternalPostKey();
    SetState(DataSetState::Browse);
    DataEventNotify(DataEvent::DataSetChange);
    return;
  }
  if (!Editing(state_)) return;
  DataEventNotify(DataEvent::CheckBrowseMode);
  DoEvent(BeforePost_);
  // The storage must rest on the visible record before it stores the buffer.
  UpdateCursorPos();
  // A failure here leaves the state and the buffer as they are, so the user can mend and retry.
  InternalPost();
  SetState(DataSetState::Browse);
  Resync(0);
  DoEvent(AfterPost_);
}

void DataSet::Cancel() {
  if (state_ == DataSetState::SetKey) {
    InternalCancelKey();
    SetState(DataSetState::Browse);
    DataEventNotify(DataEvent::DataSetChange);
    return;
  }
  if (!Editing(state_)) return;
  DataEventNotify(DataEvent::CheckBrowseMode);
  DoEvent(BeforeCancel_);
  // Only a cancelled insert changes the visible record, so only then are the scroll events run.
  const bool scroll = state_ == DataSetState::Insert;
  if (scroll) DoEvent(BeforeScroll_);
  UpdateCursorPos();
  InternalCancel();
  SetState(DataSetState::Browse);
  Resync(0);
  DoEvent(AfterCancel_);
  if (scroll) DoEvent(AfterScroll_);
}

void DataSet::Delete() {
  CheckActive();
  // Deleting an unposted new record, or a key being edited, just cancels it.
  if (state_ == DataSetState::Insert || state_ == DataSetState::SetKey) {
    Cancel();
    return;
  }
  if (record_count_ == 0) Raise("Cannot perform this operation on an empty dataset");
  CheckCanModify();
  DataEventNotify(DataEvent::CheckBrowseMode);
  DoEvent(BeforeDelete_);
  DoEvent(BeforeScroll_);
  UpdateCursorPos();
  InternalDelete();
  SetState(DataSetState::Browse);
  // Resync(0) lets the next record, or else the prior one, take the deleted record's place.
  Resync(0);
  DoEvent(AfterDelete_);
  DoEvent(AfterScroll_);
}

}  // namespace vov::framework
