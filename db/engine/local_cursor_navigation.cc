// Navigation of the local cursor: in its order, through the bitmap of a restricted view, by
// record number; distinct.

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "db/engine/cursor_errors.h"
#include "db/engine/index.h"
#include "db/engine/local_cursor.h"
#include "db/engine/table_data.h"

namespace vov {

namespace {
// Another connection holds the table against reading longer than a view waits for it.
constexpr int32_t kViewLockFailed = 20214;
// Records of a restricted view closer than this in index order are reached by stepping.
constexpr int64_t kMaxIndexSteps = 16;
}  // namespace

// A restricted view's bitmap is brought up to date before counting, as in GetRecNo and SetRecNo.
int64_t LocalCursor::GetRecordCount() {
  auto lock = LockTableData();
  if (IsViewRestricted()) UpToDateBitmap();
  return table_data_->GetRecordCount(*this);
}

// Only marks the position before the first record; nothing is read until GetRecordBuffer.
void LocalCursor::InternalFirst() {
  first_position_ = true;
  last_position_ = false;
}

void LocalCursor::InternalLast() {
  last_position_ = true;
  first_position_ = false;
}

GetRecordResult LocalCursor::GetRecordBuffer(GetRecordMode mode) {
  auto lock = LockTableData();
  // A count loaded earlier says nothing of what other processes stored since.
  if (!table_data_->IsMultiUser() && table_data_->RecordManager()->RecordCount() == 0)
    return GetRecordResult::Eof;
  const bool moving = mode != GetRecordMode::Current;
  const bool on_record = !first_position_ && !last_position_;
  // The record a key search has just read is the one asked for, unless someone committed a
  // change to the table since: another process's commit shows in the stored state.
  const bool found_ready = std::exchange(found_record_ready_, false);
  // All of these must hold: a Current read, the cursor on the found id, no noted change since the
  // search, no distinct, equal buffer sizes and an unchanged stored state. Only then is
  // search_record_, filled by FindInOwnIndex, copied instead of reading the record again.
  if (found_ready && !moving && on_record && current_record_id_ == found_record_id_ &&
      table_data_->ChangeCount() == found_record_change_count_ && !IsDistinctApplied() &&
      search_record_.size() == current_.size() &&
      table_data_->StoredStateIs(*this, found_record_state_)) {
    std::copy(search_record_.begin(), search_record_.end(), current_.begin());
    // A found record outside the restricted view gives Error.
    if (IsViewRestricted() && !IsVisible(current_record_id_, current_.data()))
      return GetRecordResult::Error;
    StoreBookmark(current_record_id_, 0);
    return GetRecordResult::OK;
  }
  // With distinct applied, the current record is read again before a move, and the move fails with
  // Error if it can no longer be read.
  if (IsDistinctApplied() && moving && on_record &&
      !ReadRecord(current_record_id_, current_.data()))
    return GetRecordResult::Error;
  GetRecordResult result;
  // Moves in a restricted view go through its bitmap. A Current read goes to the table and is then
  // checked against the view.
  if (moving && IsViewRestricted()) {
    result = MoveInRestrictedView(mode);
  } else {
    result = table_data_->GetRecordBuffer(*this, mode);
    if (result == GetRecordResult::OK && !moving && IsViewRestricted() &&
        !IsVisible(current_record_id_, current_.data()))
      result = GetRecordResult::Error;
  }
  if (result == GetRecordResult::OK) StoreBookmark(current_record_id_, 0);
  return result;
}

// The bitmap is refreshed before positioning by number. When a record is reached, its values are
// read and its bookmark flag is set to 0.
void LocalCursor::SetRecNo(int64_t value) {
  auto lock = LockTableData();
  if (IsViewRestricted()) UpToDateBitmap();
  table_data_->SetRecNo(*this, value);
  if (!first_position_ && !last_position_ && ReadRecord(current_record_id_, current_.data()))
    StoreBookmark(current_record_id_, 0);
}

int64_t LocalCursor::GetRecNo() {
  auto lock = LockTableData();
  if (IsViewRestricted()) UpToDateBitmap();
  return table_data_->GetRecNo(*this);
}

// Order is by the current index first and then by record id; with no index, only the id decides.
// An unreadable id1 gives -1, and when id1 reads, an unreadable id2 gives 1, so the unreadable
// record sorts first. For example, equal keys on pages 3 and 5 give -1.
int LocalCursor::CompareRecordsOrder(PageItemID id1, PageItemID id2) {
  auto lock = LockTableData();
  if (index_id_ >= 0) {
    std::vector<uint8_t> r1 = AllocateRecordBuffer(), r2 = AllocateRecordBuffer();
    if (!ReadRecord(id1, r1.data())) return -1;
    if (!ReadRecord(id2, r2.data())) return 1;
    Index& index = CurrentIndex();
    const int c =
        index.CompareRecordBuffersByIndex(r1.data(), r2.data(), index.Def().ColumnCount());
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (id1.page_no != id2.page_no) return id1.page_no < id2.page_no ? -1 : 1;
  if (id1.page_item_no != id2.page_item_no) return id1.page_item_no < id2.page_item_no ? -1 : 1;
  return 0;
}

// Judging and rebuilding run inside SharedSearch, which fails with kViewLockFailed when the table
// cannot be read; the lambda always returns true. Distinct is applied to each rebuilt bitmap.
RecordBitmap& LocalCursor::UpToDateBitmap() {
  RecordBitmap& bitmap = *record_bitmap_;
  // Judged and built as one read: in a table shared with other processes that starts from the
  // state they stored, so their changes outdate the bitmap too.
  table_data_->SharedSearch(*this, kViewLockFailed, [&] {
    const bool current =
        bitmap.Active() && !bitmap.Outdated(table_data_->RecordManager()->TableState());
    if (!current) {
      table_data_->UpdateBitmap(*this);
      if (IsDistinctApplied()) ApplyDistinctToBitmap(bitmap);
    }
    return true;
  });
  return bitmap;
}

// Walks the set bits forward and clears each bit whose record equals the last kept record on the
// first distinct_field_count_ index fields. For keys A, A, B, the second A's bit is cleared.
// Unreadable records are skipped and keep their bits, and without an index nothing is done.
void LocalCursor::ApplyDistinctToBitmap(RecordBitmap& bitmap) {
  if (index_id_ < 0) return;
  Index& index = CurrentIndex();
  std::vector<uint8_t> previous = AllocateRecordBuffer(), record = AllocateRecordBuffer();
  bool has_previous = false;
  for (int64_t bit = bitmap.Bits().Find(true, true, 0); bit >= 0;
       bit = bitmap.Bits().Find(false, true, bit)) {
    if (!ReadRecord(RecordOfBit(bit), record.data())) continue;
    if (has_previous && index.CompareRecordBuffersByIndex(previous.data(), record.data(),
                                                          distinct_field_count_) == 0) {
      bitmap.Bits().SetBit(bit, false);
      continue;
    }
    previous.swap(record);
    has_previous = true;
  }
}

// In an index-based bitmap, bit n stands for index rank n + 1, so bit 0 is rank 1. A rank that
// does not resolve gives a default PageItemID.
PageItemID LocalCursor::RecordOfBit(int64_t bit) {
  if (!record_bitmap_->IndexBased()) return table_data_->BitNoToRecordID(bit);
  PageItemID id;
  if (!CurrentIndex().GetRecordIDByRecNo(SessionID(), bit + 1, &id)) return PageItemID{};
  return id;
}

// The inverse of RecordOfBit: a rank below 1 means the record was not found and gives -1.
int64_t LocalCursor::BitOfRecord(PageItemID id, const uint8_t* record) {
  if (!record_bitmap_->IndexBased()) return table_data_->RecordIDToBitNo(id);
  const int64_t rank = CurrentIndex().GetRecNoByRecordID(SessionID(), id, record);
  return rank < 1 ? -1 : rank - 1;
}

// Finds the index neighbour of a record that has no bit, and returns -1 when there is none. Only
// the record's own bytes, before bookmark_offset_, are handed to the index.
int64_t LocalCursor::ClosestBit(bool go_forward) {
  // The index continues from the copy's key when the record itself is gone.
  std::vector<uint8_t> copy(current_.begin(), current_.begin() + bookmark_offset_);
  NavigationInfo info;
  info.index_id = index_id_;
  info.record_id = current_record_id_;
  info.record_buffer = copy.data();
  info.get_record_mode = go_forward ? GetRecordMode::Next : GetRecordMode::Prior;
  table_data_->IndexManager()->GetRecordBuffer(SessionID(), info);
  if (info.get_record_result != GetRecordResult::OK) return -1;
  return BitOfRecord(info.record_id, copy.data());
}

// Range and filters are checked first. With distinct, the record must also still have its bit set
// in the refreshed bitmap, and ids outside the bitmap are not visible.
bool LocalCursor::IsVisible(PageItemID id, const uint8_t* record) {
  if (!PassesRange(record) || !PassesFilters(record, id)) return false;
  if (!IsDistinctApplied()) return true;
  RecordBitmap& bitmap = UpToDateBitmap();
  const int64_t bit = BitOfRecord(id, record);
  return bit >= 0 && bit < bitmap.Bits().BitCount() && bitmap.Bits().GetBit(bit);
}

// Finds the next set bit from one of three starts. From an end position it takes the first or last
// set bit. When the record, index and table state all still match, it uses the cached bit of the
// last step. Otherwise it uses the current record's bit, falling back to the nearest index
// neighbour when that record has no bit.
GetRecordResult LocalCursor::MoveInRestrictedView(GetRecordMode mode) {
  RecordBitmap& bitmap = UpToDateBitmap();
  const bool forward = mode == GetRecordMode::Next;
  auto ran_off = [&] {
    first_position_ = !forward;
    last_position_ = forward;
    return forward ? GetRecordResult::Eof : GetRecordResult::Bof;
  };
  int64_t bit = -1;
  int64_t from_bit = -1;  // the current record's bit when known without a search
  // A move further past an end stays at that end.
  if ((forward && last_position_) || (!forward && first_position_)) return ran_off();
  if (first_position_ || last_position_) {
    bit = bitmap.Bits().Find(true, forward, 0);
  } else if (bitmap.IndexBased() && step_bit_ >= 0 && step_record_id_ == current_record_id_ &&
             step_index_id_ == index_id_ && step_table_state_ == bitmap.TableState()) {
    from_bit = step_bit_;
    bit = bitmap.Bits().Find(false, forward, from_bit);
  } else {
    std::vector<uint8_t> stored = AllocateRecordBuffer();
    const bool exists = ReadRecord(current_record_id_, stored.data());
    const int64_t at =
        exists || !bitmap.IndexBased() ? BitOfRecord(current_record_id_, stored.data()) : -1;
    if (at >= 0) {
      bit = bitmap.Bits().Find(false, forward, at);
    } else {
      const int64_t closest = ClosestBit(forward);
      if (closest >= 0 && closest < bitmap.Bits().BitCount())
        bit = bitmap.Bits().GetBit(closest) ? closest : bitmap.Bits().Find(false, forward, closest);
    }
  }
  // The step cache is cleared before anything can fail, so an Error or an end never leaves a stale
  // bit behind.
  step_bit_ = -1;
  if (bit < 0) return ran_off();
  // Stepping is tried only from a cached bit and only when the target is at most kMaxIndexSteps
  // away. From bit 40 to bit 43 it takes 3 index steps instead of a rank lookup, and a failed step
  // falls back to the lookup.
  const bool stepped = from_bit >= 0 && std::abs(bit - from_bit) <= kMaxIndexSteps &&
                       StepInIndex(forward, std::abs(bit - from_bit));
  if (!stepped) {
    const PageItemID id = RecordOfBit(bit);
    if (!ReadRecord(id, current_.data())) return GetRecordResult::Error;
    current_record_id_ = id;
  }
  first_position_ = last_position_ = false;
  // Only index-based bitmaps cache the step, because only their bits follow index order.
  if (bitmap.IndexBased()) {
    step_bit_ = bit;
    step_record_id_ = current_record_id_;
    step_table_state_ = bitmap.TableState();
    step_index_id_ = index_id_;
  }
  return GetRecordResult::OK;
}

// Steps on search_record_, so current_ is untouched if any step fails; on success the record and
// its id are copied back.
bool LocalCursor::StepInIndex(bool forward, int64_t steps) {
  std::vector<uint8_t>& record = search_record_;
  record.assign(current_.begin(), current_.end());
  NavigationInfo info;
  info.index_id = index_id_;
  info.record_id = current_record_id_;
  info.record_buffer = record.data();
  info.get_record_mode = forward ? GetRecordMode::Next : GetRecordMode::Prior;
  for (int64_t s = 0; s < steps; ++s) {
    table_data_->IndexManager()->GetRecordBuffer(SessionID(), info, PositionCache());
    if (info.get_record_result != GetRecordResult::OK) return false;
  }
  std::copy(record.begin(), record.end(), current_.begin());
  current_record_id_ = info.record_id;
  return true;
}

// Points the cursor at an index over the distinct fields and clears the bitmap, so the next
// UpToDateBitmap rebuilds it and drops the duplicates.
void LocalCursor::ApplyDistinct(const std::vector<std::string>& field_names,
                                const std::vector<std::string>& asc_desc_list,
                                const std::vector<std::string>& case_sensitivity_list) {
  auto lock = LockTableData();
  bool created = false;
  const std::string name =
      FindOrCreateIndex(field_names, asc_desc_list, case_sensitivity_list, &created);
  SetIndexName(name);
  distinct_field_count_ = static_cast<int32_t>(field_names.size());
  ClearRecordBitmap();
}

}  // namespace vov
