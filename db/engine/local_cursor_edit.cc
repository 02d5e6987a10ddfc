// Insert, edit, post, delete and cancel of the local cursor, its BLOB streams and batches.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>

#include "db/engine/cursor_errors.h"
#include "db/engine/cursor_session.h"
#include "db/engine/local_blob_stream.h"
#include "db/engine/local_cursor.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"

namespace vov {

namespace {

// Stored ordinals of the lock table's lock types.
constexpr int32_t kLockShared = 1;
constexpr int32_t kLockSIRW = 2;
constexpr int32_t kLockXIRW = 3;
constexpr int32_t kLockRW = 4;

// Runs `release` when leaving the scope unless dismissed.
template <typename F>
class Releaser {
 public:
  explicit Releaser(F release) : release_(std::move(release)) {}
  // Runs the release only while armed and swallows whatever it throws: the destructor also runs
  // while an exception unwinds, and an exception escaping then would end the program.
  ~Releaser() {
    if (!armed_) return;
    try {
      release_();
    } catch (...) {
      // A lock that cannot be given back stays in the bookkeeping, which never claims less
      // than the file holds; the outcome of the operation is already in the cursor.
    }
  }
  // After Dismiss the destructor does nothing; callers dismiss once the locks are meant to outlive
  // the call, as when an edit begins.
  void Dismiss() { armed_ = false; }

 private:
  F release_;
  bool armed_ = true;
};

// Tries the table lock once per attempt, sleeping between attempts without the database lock.
bool WaitForTableLock(TableData& table, TableCursor& cursor, int32_t type, int32_t attempts,
                      int32_t delay_ms, std::unique_lock<DatabaseMutex>& database_lock) {
  // Each refused attempt is followed by UnlockTable of the same type and a sleep with the database
  // lock released, and the lock is taken again before the next attempt. The last refusal also
  // sleeps before false is returned. With 2250 attempts 40 ms apart, as posts and BLOB streams
  // use, the wait comes to at least 90 seconds.
  for (int32_t i = 0; i < attempts; ++i) {
    if (table.LockTable(cursor, type, 1, 0, false)) return true;
    table.UnlockTable(cursor, type, true);
    database_lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    database_lock.lock();
  }
  return false;
}

// Runs `attempt` up to `attempts` times, sleeping between attempts without the database lock,
// so that other threads' work on the database goes on while this one waits for another
// session. With `jitter` a sleep lasts between half and all of `delay_ms`; with a `budget_ms`
// the wait ends once that long has passed since the first attempt.
template <typename Attempt>
bool PollUnlocked(int32_t attempts, int32_t delay_ms, bool jitter, int64_t budget_ms,
                  std::unique_lock<DatabaseMutex>& database_lock, Attempt attempt) {
  // Each thread has its own generator, seeded from its id, so threads polling together draw
  // different sleeps and share no generator state.
  thread_local std::minstd_rand random(
      static_cast<uint32_t>(std::hash<std::thread::id>{}(std::this_thread::get_id())));
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < attempts; ++i) {
    if (attempt()) return true;
    // No sleep follows the last attempt: the wait ends at once with false.
    if (i + 1 >= attempts) break;
    // A negative budget means no time limit, as in InternalEdit's table lock. WaitForRecordLock's
    // budget of 15 × 100 = 1500 ms ends the wait early when the attempts themselves take time.
    if (budget_ms >= 0 &&
        std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(budget_ms))
      break;
    int32_t sleep_ms = delay_ms;
    // For a delay_ms of 100 the sleep is 50 plus a value from 0 to 49, so 50 to 99 ms. Delays of 0
    // or 1 skip the jitter, which for 0 also keeps the modulo from dividing by zero.
    if (jitter && delay_ms > 1)
      sleep_ms = delay_ms / 2 +
                 static_cast<int32_t>(random() % static_cast<uint32_t>(delay_ms - delay_ms / 2));
    // The caller's unique_lock must own the database lock on entry, and it owns it again when the
    // function returns.
    database_lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(sleep_ms));
    database_lock.lock();
  }
  return false;
}

// The record lock of an edit or a delete: 15 attempts 100 ms apart.
bool WaitForRecordLock(TableData& table, TableCursor& cursor, PageItemID id,
                       std::unique_lock<DatabaseMutex>& database_lock) {
  // At most 14 sleeps come between the 15 attempts, and the 1500 ms budget can cut them short.
  constexpr int32_t kTries = 15, kDelayMS = 100;
  return PollUnlocked(kTries, kDelayMS, false, int64_t{kTries} * kDelayMS, database_lock,
                      [&] { return table.LockRecord(cursor, id, 1, 0); });
}

}  // namespace

// Only prepares the record buffer under the table-data lock; an insert takes its table lock later,
// in InternalPost.
void LocalCursor::InternalInsert() {
  auto lock = LockTableData();
  ResetErrorCode();
  InternalInitRecord(current_.data(), true);
}

// Takes the table lock (XIRW inside a transaction, SIRW outside) and then the record lock. It then
// rereads the record and starts the edit only when the stored bytes still match the cursor's
// buffer. On success the locks stay held past the return, and InternalPost, InternalCancel or
// ReleaseEditLocks give them back.
void LocalCursor::InternalEdit() {
  auto lock = LockTableData();
  ResetErrorCode();
  // Temporary tables are refused before any lock is taken, so nothing has to be released.
  if (temporary_) {
    error_code_ = kEditTemporaryTable;
    return;
  }
  const bool multi_user = table_data_->IsMultiUser();
  const int32_t table_lock = InTransaction() ? kLockXIRW : kLockSIRW;
  const PageItemID id = current_record_id_;
  // The table lock gets 900 attempts with jittered sleeps of 50–99 ms and no time budget, so the
  // wait lasts roughly 45 to 90 seconds.
  if (multi_user && !PollUnlocked(900, 100, true, -1, lock, [&] {
        return table_data_->LockTable(*this, table_lock, 1, 0, true);
      })) {
    error_code_ = kTableLockFailed;
    return;
  }
  // The Releaser does not exist yet, so the table lock just won is given back here by hand.
  if (multi_user && !WaitForRecordLock(*table_data_, *this, id, lock)) {
    table_data_->UnlockTable(*this, table_lock, false);
    error_code_ = kRecordLockFailed;
    return;
  }
  // Until the edit is under way, every way out gives the locks back.
  auto release = [&] {
    if (!multi_user) return;
    table_data_->UnlockRecord(*this, id);
    table_data_->UnlockTable(*this, table_lock, InTransaction());
  };
  Releaser<decltype(release)> releaser(release);
  // The caller's buffer is kept so that each refusal below puts it back unchanged.
  const std::vector<uint8_t> copy = current_;
  if (!ReadRecord(id, current_.data())) {
    current_ = copy;
    error_code_ = kRecordToUpdateGone;
    return;
  }
  // The stored record must still be what the cursor showed; if it differs, the edit is refused
  // with kRecordChanged.
  if (!table_data_->FieldManager()->CompareRecordBuffers(current_.data(), copy.data())) {
    current_ = copy;
    error_code_ = kRecordChanged;
    return;
  }
  // ReadRecord has refilled the buffer. The byte just after the stored id in the bookmark area is
  // handed back to StoreBookmark, so the flag already there is kept.
  StoreBookmark(id, current_[static_cast<size_t>(bookmark_offset_) + PageItemID::kStoredSize]);
  // edit_ holds the record as it was when locked: InternalPost compares the stored record against
  // it, and CheckConstraints receives it beside the new values.
  edit_ = current_;
  edit_incarnation_known_ = true;
  // Id and incarnation together let InternalPost tell the edited record apart from another record
  // later stored in the same slot.
  edit_incarnation_id_ = id;
  edit_incarnation_ = table_data_->RecordManager()->Incarnation(id);
  editing_ = true;
  inserting_ = false;
  // From here the locks belong to the edit and are released by whatever ends it.
  releaser.Dismiss();
}

// Takes its own table lock first (XIRW inside a transaction, RW outside), with up to 2250 attempts
// 40 ms apart. Constraint checks come before any write. A refused table lock or constraint check
// leaves the insert or edit under way; for an edit, every later outcome ends it.
void LocalCursor::InternalPost(bool to_insert) {
  auto lock = LockTableData();
  ResetErrorCode();
  const bool multi_user = table_data_->IsMultiUser();
  const bool in_transaction = InTransaction();
  const int32_t post_lock = in_transaction ? kLockXIRW : kLockRW;
  if (multi_user && !WaitForTableLock(*table_data_, *this, post_lock, 2250, 40, lock)) {
    error_code_ = kTableLockFailed;
    return;
  }
  // The edited record's id comes from the bookmark in the buffer, and current_record_id_ is set
  // from it before the reread.
  const PageItemID edited_id = BookmarkOfCurrentBuffer();
  // After a refused post or edit no edit is under way and its locks are gone already.
  const bool edit_locks_held = !to_insert && editing_;
  // The post's own table lock goes on every way out; the edit's locks go with the edit.
  auto release = [&] {
    if (!multi_user) return;
    // On kPostError the edit stays under way, so its record and SIRW locks are kept for another
    // post. After any other outcome they are released along with the post's own lock.
    if (edit_locks_held && error_code_ != kPostError) {
      table_data_->UnlockRecord(*this, edited_id);
      table_data_->UnlockTable(*this, kLockSIRW, in_transaction);
    }
    // Inside a transaction the post's table lock is left in place; outside one, the RW lock is
    // released.
    if (!in_transaction) table_data_->UnlockTable(*this, kLockRW, false);
  };
  Releaser<decltype(release)> releaser(release);
  try {
    if (to_insert) {
      if (multi_user) table_data_->ReloadSavedState(SessionID());
      table_data_->FieldManager()->ApplyAutoincsToRecordBuffer(&session_, current_.data());
    }
    // Temporary tables skip the constraint check. An exception from the autoincs or the
    // constraints becomes kPostError with its message, before anything is written.
    if (!temporary_)
      table_data_->CheckConstraints(SessionID(), current_.data(), edit_.data(), to_insert, true);
  } catch (const std::exception& e) {
    error_code_ = kPostError;
    error_message_ = e.what();
    return;
  }
  // Writing BLOB streams are closed first so their values are in the record buffer that
  // InsertRecord or UpdateRecord stores; read-only streams stay open.
  CloseWritingStreams();
  if (to_insert) {
    bool done = false;
    try {
      table_data_->NoteChange();
      done = table_data_->InsertRecord(*this);
    } catch (const std::exception& e) {
      error_message_ = e.what();
    }
    // A false return and an exception both give kInsertFailed; an exception's text stays in
    // error_message_.
    if (!done) {
      error_code_ = kInsertFailed;
      return;
    }
    // The new record's bookmark carries kInsertedBookmarkFlag instead of 0.
    StoreBookmark(current_record_id_, kInsertedBookmarkFlag);
    inserting_ = false;
    return;
  }
  current_record_id_ = edited_id;
  const std::vector<uint8_t> copy = current_;
  // Another record in the edited one's place, however alike, is not the record edited.
  const bool replaced =
      edit_incarnation_known_ && edit_incarnation_id_ == edited_id &&
      table_data_->RecordManager()->Incarnation(edited_id) != edit_incarnation_;
  // The replacement test counts only when the incarnation was recorded for this very id. A
  // replaced slot or an unreadable record both end the edit with kRecordToUpdateGone, and the
  // user's values go back into the buffer.
  if (replaced || !ReadRecord(current_record_id_, current_.data())) {
    current_ = copy;
    error_code_ = kRecordToUpdateGone;
    editing_ = false;
    return;
  }
  // The comparison is against edit_, the record as it was when the edit locked it, not against the
  // user's changed buffer.
  if (!table_data_->FieldManager()->CompareRecordBuffers(current_.data(), edit_.data())) {
    current_ = copy;
    error_code_ = kRecordChanged;
    editing_ = false;
    return;
  }
  // ReadRecord overwrote the buffer with the stored record, so the user's values go back before
  // UpdateRecord writes them.
  current_ = copy;
  bool done = false;
  try {
    table_data_->NoteChange();
    done = table_data_->UpdateRecord(*this);
  } catch (const std::exception& e) {
    error_message_ = e.what();
  }
  if (!done) error_code_ = kUpdateFailed;
  // The remembered incarnation is cleared only after a stored update; either way the edit is over.
  if (done) edit_incarnation_known_ = false;
  editing_ = false;
}

// The table lock (XIRW in a transaction, RW outside, 900 attempts 100 ms apart) and the record
// lock come first. Even the temporary-table refusal below therefore runs with them held and
// releases them through the Releaser.
void LocalCursor::InternalDelete() {
  auto lock = LockTableData();
  ResetErrorCode();
  const bool multi_user = table_data_->IsMultiUser();
  const bool in_transaction = InTransaction();
  const int32_t table_lock = in_transaction ? kLockXIRW : kLockRW;
  // The record to delete is the one the buffer's bookmark names; it becomes current_record_id_
  // once the locks are held.
  const PageItemID id = BookmarkOfCurrentBuffer();
  if (multi_user && !WaitForTableLock(*table_data_, *this, table_lock, 900, 100, lock)) {
    error_code_ = kTableLockFailed;
    return;
  }
  // This is set only once the record lock is won, so the Releaser never unlocks a record it did
  // not lock.
  bool record_locked = false;
  auto release = [&] {
    if (!multi_user) return;
    if (record_locked) table_data_->UnlockRecord(*this, id);
    if (!in_transaction) table_data_->UnlockTable(*this, table_lock, false);
  };
  Releaser<decltype(release)> releaser(release);
  if (multi_user) {
    record_locked = WaitForRecordLock(*table_data_, *this, id, lock);
    if (!record_locked) {
      error_code_ = kRecordLockFailed;
      return;
    }
  }
  if (temporary_) {
    error_code_ = kDeleteFromTemporaryTable;
    return;
  }
  current_record_id_ = id;
  const std::vector<uint8_t> copy = current_;
  if (!ReadRecord(id, current_.data())) {
    current_ = copy;
    error_code_ = kRecordToDeleteGone;
    return;
  }
  // The bytes of the record itself, as read; the bookmark behind it is the cursor's own.
  if (std::memcmp(current_.data(), copy.data(), static_cast<size_t>(bookmark_offset_)) != 0) {
    current_ = copy;
    error_code_ = kDeletedRecordChanged;
    return;
  }
  // The user's buffer goes back before DeleteRecord is called.
  current_ = copy;
  bool done = false;
  try {
    table_data_->NoteChange();
    done = table_data_->DeleteRecord(*this);
  } catch (const std::exception& e) {
    error_message_ = e.what();
  }
  // A false return or an exception gives kDeleteFailed. Afterwards the record lock is released
  // either way, while the table lock stays inside a transaction.
  if (!done) error_code_ = kDeleteFailed;
}

// Gives back an edit's locks without ending it: editing_ is left as it is. Each unlock has its own
// catch, so a failing record unlock still lets the table lock go, and nothing escapes the
// noexcept.
void LocalCursor::ReleaseEditLocks() noexcept {
  if (!editing_ || !table_data_ || !table_data_->IsMultiUser()) return;
  try {
    table_data_->UnlockRecord(*this, current_record_id_);
  } catch (...) {
    // Left in the file, the record lock goes with the session.
  }
  try {
    if (!InTransaction()) table_data_->UnlockTable(*this, kLockSIRW, true);
  } catch (...) {
    // Likewise the table lock.
  }
}

// Discards the writing BLOB streams without writing them, and cancels BLOB changes with inserting_
// set to to_insert for that call. It then ends any insert or edit. Locks are released only for a
// cancelled edit in a shared table, and the table lock only outside a transaction.
void LocalCursor::InternalCancel(bool to_insert) {
  auto lock = LockTableData();
  ResetErrorCode();
  ClearBLOBStreams(true);
  inserting_ = to_insert;
  table_data_->CancelBLOBChanges(*this);
  const bool was_editing = editing_;
  inserting_ = editing_ = false;
  edit_incarnation_known_ = false;
  if (!to_insert && was_editing && table_data_->IsMultiUser()) {
    table_data_->UnlockRecord(*this, current_record_id_);
    if (!InTransaction()) table_data_->UnlockTable(*this, kLockSIRW, false);
  }
  // When the cursor is on a record, the stored values are read back over the discarded changes and
  // the bookmark flag is reset to 0. At the first or last position the buffer is left as it is.
  if (!first_position_ && !last_position_ && ReadRecord(current_record_id_, current_.data()))
    StoreBookmark(current_record_id_, 0);
}

// Allows one writing stream per field but any number of read streams. The shared table lock is
// held only for this call, since the Releaser is never dismissed. Returns nullptr when that lock
// is not won or the reread fails; the stream is owned by blob_streams_.
LocalBLOBStream* LocalCursor::InternalCreateBlobStream(bool to_insert, bool to_edit,
                                                       int32_t field_no, BLOBOpenMode open_mode,
                                                       bool can_do_get_record_buffer,
                                                       bool direct_access) {
  auto lock = LockTableData();
  const int32_t table_no = TableFieldNo(field_no, direct_access, err::kBlobFieldNo);
  const bool writing = open_mode != BLOBOpenMode::Read;
  // Only writing streams conflict: a second writer on the same table field throws
  // kBlobAlreadyOpen, while readers are not checked.
  if (writing)
    for (const auto& s : blob_streams_)
      if (s->FieldNo() == table_no && s->Writing())
        throw Exception(err::kBlobAlreadyOpen,
                        "BLOB field already opened. FieldNo = %d, FieldName = %s",
                        {static_cast<int64_t>(field_no), field_defs_.Field(table_no)->Name()});
  bool multi_user = table_data_->IsMultiUser();
  if (multi_user && !WaitForTableLock(*table_data_, *this, kLockShared, 2250, 40, lock))
    return nullptr;
  auto release = [&] {
    if (multi_user) table_data_->UnlockTable(*this, kLockShared, true);
  };
  Releaser<decltype(release)> releaser(release);
  // A record only read is read again: its value may have changed since.
  if (can_do_get_record_buffer && !to_insert && !to_edit && !writing && blob_streams_.empty() &&
      !first_position_ && !last_position_ && !ReadRecord(current_record_id_, current_.data()))
    return nullptr;
  auto value = table_data_->InternalCreateBlobStream(*this, table_no, open_mode);
  blob_streams_.push_back(
      std::make_unique<LocalBLOBStream>(*this, table_no, open_mode, std::move(value)));
  return blob_streams_.back().get();
}

// Closes every stream on the field, not just one. Each stream is taken out of blob_streams_ before
// its value is written to the buffer, so if the write throws, the list holds no closed stream.
void LocalCursor::InternalCloseBLOB(int32_t field_no) {
  auto lock = LockTableData();
  const int32_t table_no = TableFieldNo(field_no, false, err::kBlobFieldNo);
  for (auto it = blob_streams_.begin(); it != blob_streams_.end();) {
    if ((*it)->FieldNo() != table_no) {
      ++it;
      continue;
    }
    std::unique_ptr<LocalBLOBStream> stream = std::move(*it);
    it = blob_streams_.erase(it);
    if (stream->Writing())
      table_data_->WriteBLOBFieldToRecordBuffer(*this, table_no, stream->Value());
  }
}

// Closes exactly the given stream and ignores one that is not in blob_streams_. Like
// InternalCloseBLOB, it removes the stream before writing its value.
void LocalCursor::InternalCloseBLOBStream(LocalBLOBStream& stream) {
  auto lock = LockTableData();
  const auto it = std::find_if(blob_streams_.begin(), blob_streams_.end(),
                               [&](const auto& s) { return s.get() == &stream; });
  if (it == blob_streams_.end()) return;
  std::unique_ptr<LocalBLOBStream> closing = std::move(*it);
  blob_streams_.erase(it);
  if (closing->Writing())
    table_data_->WriteBLOBFieldToRecordBuffer(*this, closing->FieldNo(), closing->Value());
}

// Collects the writing streams first and writes them afterwards, so no write runs while the list
// is being erased from; read streams stay.
void LocalCursor::CloseWritingStreams() {
  std::vector<std::unique_ptr<LocalBLOBStream>> writing;
  for (auto it = blob_streams_.begin(); it != blob_streams_.end();) {
    if ((*it)->Writing()) {
      writing.push_back(std::move(*it));
      it = blob_streams_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& s : writing)
    table_data_->WriteBLOBFieldToRecordBuffer(*this, s->FieldNo(), s->Value());
}

// Destroys streams without writing their values: only the writing ones when write_only is true,
// and all of them otherwise.
void LocalCursor::ClearBLOBStreams(bool write_only) {
  std::erase_if(blob_streams_, [&](const auto& s) { return !write_only || s->Writing(); });
}

// Inside a transaction, Begin, End and Cancel all return without effect, leaving batching to the
// transaction.
void LocalCursor::BeginBatchUpdate() {
  if (InTransaction()) return;
  batch_update_ = true;
}

void LocalCursor::EndBatchUpdate() {
  if (InTransaction()) return;
  auto lock = LockTableData();
  batch_update_ = false;
  // The flag is cleared and the session's collected changes are applied. Only End and Cancel take
  // the table-data lock; Begin merely sets the flag.
  table_data_->ApplyChanges(SessionID(), false);
}

void LocalCursor::CancelBatchUpdate() {
  if (InTransaction()) return;
  auto lock = LockTableData();
  batch_update_ = false;
  // NoteChange comes before the batch is dropped, as it does before each insert, update and delete
  // in this file.
  table_data_->NoteChange();
  table_data_->CancelBatchChanges(SessionID());
}

// Makes the same check as InternalPost, but with the last argument false instead of true and
// without the temporary-table exemption.
bool LocalCursor::CheckConstraints(bool to_insert) {
  auto lock = LockTableData();
  return table_data_->CheckConstraints(SessionID(), current_.data(), edit_.data(), to_insert,
                                       false);
}

}  // namespace vov
