// The ring of record buffers and moving through it. buffers_[0, record_count_) hold records in
// order; buffers_[buffer_count_] is the spare a read lands in before the ring shifts.
#include <algorithm>

#include "db/framework/data_set.h"

namespace vov::framework {

// Keeps a window of up to buffer_count_ consecutive records read from the storage cursor.
// active_record_ is the visible record's slot, and current_record_ is the slot the storage cursor
// last sat on (-1 when unknown). GetNextRecord and GetPriorRecord read into the spare slot, then
// grow the ring or rotate it, which drops the record at the far end. Resync rebuilds the whole
// window around the storage cursor. The public moves check browse mode and fire BeforeScroll,
// change the ring, notify links with DataSetChange or DataSetScroll, then fire AfterScroll.
void DataSet::AllocateBuffers(int count) {
  FreeBuffers();
  buffers_.reserve(static_cast<size_t>(count) + 1);
  // count + 1 buffers: with count 3, slots 0 to 2 hold records and slot 3 is the spare.
  for (int i = 0; i <= count; ++i) buffers_.push_back(AllocRecordBuffer());
  buffer_count_ = count;
  ClearBuffers();
}

void DataSet::FreeBuffers() {
  for (auto& buffer : buffers_) FreeRecordBuffer(buffer);
  buffers_.clear();
  buffer_count_ = 0;
  record_count_ = 0;
  active_record_ = 0;
  // -1 matches no slot, so the next SetCurrentRecord always repositions the storage cursor.
  current_record_ = -1;
}

void DataSet::ClearBuffers() {
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = eof_ = true;
}

void DataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = eof_ = false;
}

// Moves the buffer at `from` to `to`, shifting the ones between by one place.
void DataSet::MoveBuffer(int from, int to) {
  if (from == to) return;
  auto first = buffers_.begin();
  if (from < to) {
    // Example: from 0 to 3 turns [A,B,C,S] into [B,C,S,A]; from 3 to 0 turns it into [S,A,B,C].
    std::rotate(first + from, first + from + 1, first + to + 1);
  } else {
    std::rotate(first + to, first + from, first + from + 1);
  }
}

// Puts the storage cursor on the record of ring slot `index`.
void DataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  RecordBuffer& buffer = *buffers_[index];
  switch (GetBookmarkFlag(buffer)) {
    case BookmarkFlag::Current:
    case BookmarkFlag::Inserted:
      InternalSetToRecord(buffer);
      break;
    // A Bof or Eof flag marks a crack rather than a record, so the cursor goes to the matching
    // end.
    case BookmarkFlag::Bof:
      InternalFirst();
      break;
    case BookmarkFlag::Eof:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void DataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

bool DataSet::GetNextRecord() {
  GetMode mode = GetMode::Next;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    if (state_ == DataSetState::Insert && current_record_ == active_record_ &&
        GetBookmarkFlag(*buffers_[active_record_]) == BookmarkFlag::Current)
      mode = GetMode::Current;
  }
  bool ok = false;
  try {
    // The spare slot buffers_[record_count_] receives the read; when the ring is not full, that
    // slot simply becomes the new last record.
    ok = GetRecord(*buffers_[record_count_], mode, true) == GetResult::OK;
  } catch (...) {
    CursorPosChanged();  // the storage may have moved before the read failed
    throw;
  }
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else if (record_count_ < buffer_count_) {
    ++record_count_;
  } else {
    // Full ring: slot 0 moves to the end, so [A,B,C,D] with D just read becomes [B,C,D,A], and A's
    // buffer is the new spare.
    MoveBuffer(0, record_count_);
  }
  current_record_ = record_count_ - 1;
  return true;
}

bool DataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  bool ok = false;
  try {
    ok = GetRecord(*buffers_[record_count_], GetMode::Prior, true) == GetResult::OK;
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (!ok) {
    CursorPosChanged();
    return false;
  }
  if (record_count_ == 0) {
    ActivateBuffers();
  } else {
    // The new record moves to slot 0; if the ring grows, active_record_ is bumped to stay on the
    // same record, but in a full ring it is not adjusted.
    MoveBuffer(record_count_, 0);
    if (record_count_ < buffer_count_) {
      ++record_count_;
      ++active_record_;
    }
  }
  current_record_ = 0;
  return true;
}

int DataSet::GetNextRecords() {
  int read = 0;
  while (record_count_ < buffer_count_ && GetNextRecord()) ++read;
  return read;
}

int DataSet::GetPriorRecords() {
  int read = 0;
  while (record_count_ < buffer_count_ && GetPriorRecord()) ++read;
  return read;
}

void DataSet::Resync(int mode) {
  RecordBuffer& spare = *buffers_[record_count_];
  if (mode & kResyncExact) {
    CursorPosChanged();
    // Exact mode raises when the cursor's record is gone; otherwise it falls back to the next
    // record, then the prior one, and clears the ring only when all three reads fail.
    if (GetRecord(spare, GetMode::Current, true) != GetResult::OK) Raise("Record not found");
  } else if (GetRecord(spare, GetMode::Current, false) != GetResult::OK &&
             GetRecord(spare, GetMode::Next, false) != GetResult::OK &&
             GetRecord(spare, GetMode::Prior, false) != GetResult::OK) {
    ClearBuffers();
    DataEventNotify(DataEvent::DataSetChange);
    return;
  }
  // Centered with 7 buffers: up to 3 records before the found one and the rest after; otherwise
  // the found record keeps its old slot.
  int count = (mode & kResyncCenter) ? (buffer_count_ - 1) / 2 : active_record_;
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  while (count > 0 && GetPriorRecord()) --count;
  GetNextRecords();
  // Near the end of the data, fewer records follow, so leftover room is filled with earlier
  // records.
  GetPriorRecords();
  DataEventNotify(DataEvent::DataSetChange);
}

void DataSet::First() {
  CheckBrowseMode();
  DoEvent(BeforeScroll_);
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEventNotify(DataEvent::DataSetChange);
    throw;
  }
  // ClearBuffers set bof_ and ActivateBuffers cleared it, so it is set again after reading, even
  // on failure.
  bof_ = true;
  DataEventNotify(DataEvent::DataSetChange);
  DoEvent(AfterScroll_);
}

void DataSet::Last() {
  CheckBrowseMode();
  DoEvent(BeforeScroll_);
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
    if (record_count_ > 0) active_record_ = record_count_ - 1;
  } catch (...) {
    eof_ = true;
    DataEventNotify(DataEvent::DataSetChange);
    throw;
  }
  eof_ = true;
  DataEventNotify(DataEvent::DataSetChange);
  DoEvent(AfterScroll_);
}

void DataSet::Next() { MoveBy(1); }
void DataSet::Prior() { MoveBy(-1); }

// Moves `distance` records (negative: back) and answers how far it got. At the end already,
// nothing happens and no event fires, so scroll events always come in pairs.
int DataSet::MoveBy(int distance) {
  CheckBrowseMode();
  // Returns 0 without firing BeforeScroll, so an empty move never produces a lone event.
  if (distance == 0 || (distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  DoEvent(BeforeScroll_);
  bof_ = eof_ = false;
  int moved = 0;
  int shift = 0;  // how far the ring's contents slid, for the controls
  try {
    for (; distance > 0; --distance, ++moved) {
      // Moving inside the window only changes the active slot; nothing is read.
      if (active_record_ < record_count_ - 1) {
        ++active_record_;
        continue;
      }
      // Taken before the read because only a full ring slides its contents; a growing one does
      // not.
      const bool full = record_count_ >= buffer_count_;
      if (!GetNextRecord()) {
        eof_ = true;
        break;
      }
      if (full) --shift;
      // The ring grew at its end: the active slot follows the new record.
      active_record_ = record_count_ - 1;
    }
    for (; distance < 0; ++distance, --moved) {
      if (active_record_ > 0) {
        --active_record_;
        continue;
      }
      const bool full = record_count_ >= buffer_count_;
      if (!GetPriorRecord()) {
        bof_ = true;
        break;
      }
      if (full) ++shift;
      active_record_ = 0;
    }
  } catch (...) {
    DataEventNotify(DataEvent::DataSetScroll, nullptr, shift);
    throw;
  }
  DataEventNotify(DataEvent::DataSetScroll, nullptr, shift);
  DoEvent(AfterScroll_);
  return moved;
}

void DataSet::SetRecNo(int rec_no) {
  CheckBrowseMode();
  // A number out of range or equal to the current one does nothing and fires no event.
  if (rec_no < 1 || rec_no > GetRecordCount() || rec_no == RecNo()) return;
  DoEvent(BeforeScroll_);
  if (!InternalSetRecNo(rec_no)) Raise("Record not found");
  Resync(kResyncExact | kResyncCenter);
  DoEvent(AfterScroll_);
}

void DataSet::Refresh() {
  CheckBrowseMode();
  DoEvent(BeforeRefresh_);
  // Puts the storage cursor on the visible record, so the non-exact Resync(0) afterwards finds it
  // or a neighbour and keeps its slot.
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  DoEvent(AfterRefresh_);
}

}  // namespace vov::framework
