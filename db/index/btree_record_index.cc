/*
 * Maintains a table index as a B-tree whose keys are built from record buffers through `key_ref_`
 * and whose leaf references are record ids. OpenIndex must run before other calls: it copies the
 * definition, binds `key_ref_` to it, sizes the scratch key buffers and sets the root. The methods
 * keep entries in step with record inserts, deletes and updates, and check uniqueness. They also
 * move between positions (KeyPath), record ids and record numbers, run bounded range searches,
 * estimate range sizes and hide duplicate keys in a visibility bitmap. `key_`, `key2_`,
 * `compared_keys_` and the compare field count of `key_ref_` are shared scratch state that each
 * call overwrites.
 */
#include "db/index/btree_record_index.h"

#include <cmath>

#include "db/platform/byte_io.h"
#include "db/platform/exception.h"

namespace vov {

// Writes 6 bytes: the page number little-endian, then the item number. `out` must hold 6 bytes.
void StoreRecordReference(int32_t page_no, uint16_t item_no, uint8_t* out) {
  StoreLE<int32_t>(out, page_no);
  StoreLE<uint16_t>(out + 4, item_no);
}

// The tree gets `key_ref_` by reference, so the key layout that OpenIndex assigns later is the one
// the tree compares with.
BTreeRecordIndex::BTreeRecordIndex(PageManager& page_manager, const FieldDefs* field_defs,
                                   IndexRecordReader* reader)
    : page_manager_(page_manager),
      field_defs_(field_defs),
      reader_(reader),
      tree_(page_manager, key_ref_, NavigationErrorCodes{20069, 20070, 20071}) {}

void BTreeRecordIndex::RequireRoot(int32_t code) const {
  if (tree_.RootPageNo() < 0) throw Exception(code, "Invalid page number");
}

void BTreeRecordIndex::OpenIndex(const IndexDef& index_def) {
  index_def_.Assign(index_def);
  // Bound to the member copy, not the caller's definition, so the key layout stays valid after the
  // caller's object goes away.
  key_ref_.Assign(index_def_, field_defs_, reader_);
  BTree::CheckKeyFits(page_manager_, key_ref_);
  // Both scratch keys take the short key size of the definition just assigned; a later OpenIndex
  // with another definition resizes them.
  key_.assign(static_cast<size_t>(key_ref_.ShortKeySize()), 0);
  key2_.assign(static_cast<size_t>(key_ref_.ShortKeySize()), 0);
  tree_.SetRootPageNo(index_def_.RootPageNo());
}

void BTreeRecordIndex::CreateIndex(int32_t session_id, IndexDef& index_def) {
  // Cleared first so OpenIndex does not adopt a stale root from the caller's definition.
  index_def.SetRootPageNo(-1);
  OpenIndex(index_def);
  int32_t root = tree_.CreateRoot(session_id);
  // The new root goes to both the caller's definition and the member copy, so the two agree.
  index_def.SetRootPageNo(root);
  index_def_.SetRootPageNo(root);
}

void BTreeRecordIndex::DropIndex(int32_t session_id) {
  RequireRoot(20119);
  tree_.FreeAllPages(session_id, false);
  // The member definition no longer names a root.
  index_def_.SetRootPageNo(-1);
}

void BTreeRecordIndex::EmptyIndex(int32_t session_id) {
  RequireRoot(20120);
  tree_.FreeAllPages(session_id, true);
}

void BTreeRecordIndex::InsertRecord(int32_t session_id, const uint8_t* record_buffer,
                                    const uint8_t* record_id) {
  RequireRoot(20121);
  key_ref_.MakeShortKeyFromRecordBuffer(record_buffer, key_.data());
  // Equal keys are told apart by the record id stored as their reference.
  tree_.InsertLeafEntry(session_id, key_.data(), record_id);
}

void BTreeRecordIndex::DeleteRecord(int32_t session_id, const uint8_t* record_buffer,
                                    const uint8_t* record_id) {
  RequireRoot(20122);
  key_ref_.MakeShortKeyFromRecordBuffer(record_buffer, key_.data());
  if (!tree_.DeleteLeafEntry(session_id, key_.data(), record_id)) {
    throw Exception(20027, "Index error: cannot delete entry. Entry not found");
  }
}

void BTreeRecordIndex::UpdateRecord(int32_t session_id, const uint8_t* old_record,
                                    const uint8_t* new_record, const uint8_t* record_id,
                                    bool before_new_record_is_stored) {
  RequireRoot(20123);
  // Unchanged index fields leave the entry as it is, so neither phase of the update touches the
  // tree.
  if (CompareRecordBuffersByIndex(old_record, new_record, key_ref_.PartCount()) == 0) return;
  // Called once before and once after the new record is stored: the first call removes the old
  // key's entry, the second inserts the new key's entry.
  if (before_new_record_is_stored) {
    key_ref_.MakeShortKeyFromRecordBuffer(old_record, key_.data());
    if (!tree_.DeleteLeafEntry(session_id, key_.data(), record_id)) {
      throw Exception(20250, "Index error: cannot delete entry. Entry not found");
    }
  } else {
    key_ref_.MakeShortKeyFromRecordBuffer(new_record, key_.data());
    tree_.InsertLeafEntry(session_id, key_.data(), record_id);
  }
}

bool BTreeRecordIndex::CanInsertRecord(int32_t session_id, const uint8_t* record_buffer) {
  RequireRoot(20124);
  // Only unique or primary indexes can reject a record; others accept any key.
  if (!index_def_.Unique() && !index_def_.Primary()) return true;
  key_ref_.MakeShortKeyFromRecordBuffer(record_buffer, key_.data());
  KeyPath path;
  // An entry with an equal key already exists, so the record cannot be inserted.
  return !tree_.FindByCondition(session_id, true, key_.data(), SearchCondition::Equal, &path);
}

bool BTreeRecordIndex::CanUpdateRecord(int32_t session_id, const uint8_t* old_record,
                                       const uint8_t* new_record) {
  // The record keeps its key, so its own existing entry is not a conflict.
  if (CompareRecordBuffersByIndex(old_record, new_record, key_ref_.PartCount()) == 0) {
    return true;
  }
  return CanInsertRecord(session_id, new_record);
}

bool BTreeRecordIndex::GetIndexPosition(int32_t session_id, const uint8_t* record_id,
                                        const uint8_t* record_buffer, KeyPath* position) {
  RequireRoot(20125);
  key_ref_.MakeShortKeyFromRecordBuffer(record_buffer, key_.data());
  // Locates the exact entry by key plus record id, not just the first equal key.
  return tree_.FindEntry(session_id, key_.data(), record_id, position);
}

bool BTreeRecordIndex::GetIndexPositionOrNext(int32_t session_id, const uint8_t* record_id,
                                              const uint8_t* record_buffer, KeyPath* position) {
  RequireRoot(20125);
  key_ref_.MakeShortKeyFromRecordBuffer(record_buffer, key_.data());
  return tree_.FindEntryOrNext(session_id, key_.data(), record_id, position);
}

bool BTreeRecordIndex::GetFirstPosition(int32_t session_id, KeyPath* position) {
  RequireRoot(20126);
  return tree_.GetFirstPosition(session_id, position);
}

bool BTreeRecordIndex::GetLastPosition(int32_t session_id, KeyPath* position) {
  RequireRoot(20126);
  return tree_.GetLastPosition(session_id, position);
}

bool BTreeRecordIndex::Next(int32_t session_id, KeyPath* position) {
  RequireRoot(20127);
  return tree_.Next(session_id, position);
}

bool BTreeRecordIndex::Prior(int32_t session_id, KeyPath* position) {
  RequireRoot(20127);
  return tree_.Prior(session_id, position);
}

// Narrows `key_ref_` comparisons for one bounded search and restores them on scope exit, including
// on exceptions. A bound without a key buffer changes nothing and leads to a keyless search.
// Example: on a 3-field index a bound with `key_field_count` 1 compares only the first field, so
// Equal matches every key sharing it; a count of 0 or of PartCount or more keeps all fields.
struct BTreeRecordIndex::BoundScope {
  BoundScope(RecordKeyRef& key_ref, const IndexRangeBound& bound, uint8_t* key)
      : key_ref_(key_ref), saved_count_(key_ref.CompareFieldCount()) {
    if (bound.key_record_buffer == nullptr) return;
    has_key = true;
    key_ref.MakeShortKeyFromRecordBuffer(bound.key_record_buffer, key);
    if (bound.key_field_count > 0 && bound.key_field_count < key_ref.PartCount()) {
      key_ref.SetCompareFieldCount(bound.key_field_count);
    }
    key_ref.SetPartialCompare(bound.key_record_buffer, bound.partial_compare);
  }
  ~BoundScope() {
    key_ref_.SetCompareFieldCount(saved_count_);
    // Partial compare is turned off only if the constructor turned it on, using the buffer
    // `key_ref_` already holds.
    if (has_key) key_ref_.SetPartialCompare(key_ref_.RecordBuffer(), false);
  }
  BoundScope(const BoundScope&) = delete;
  BoundScope& operator=(const BoundScope&) = delete;

  RecordKeyRef& key_ref_;
  int32_t saved_count_;
  bool has_key = false;
};

bool BTreeRecordIndex::FindByCondition(int32_t session_id, bool first, const IndexRangeBound& bound,
                                       KeyPath* position) {
  RequireRoot(20126);
  BoundScope scope(key_ref_, bound, key_.data());
  // A null key lets the tree search by condition alone.
  return tree_.FindByCondition(session_id, first, scope.has_key ? key_.data() : nullptr,
                               bound.condition, position);
}

void BTreeRecordIndex::GetRecordIDByIndexPosition(int32_t session_id, const KeyPath& position,
                                                  uint8_t* record_id) {
  RequireRoot(20293);
  // Page numbers in the position are not trusted: the entry numbers lead from the root.
  if (position.Count() == 0) throw Exception(20069, "Index error: invalid position");
  BTreePagePtr page =
      BTreePage::GetIndexPage(page_manager_, key_ref_, session_id, tree_.RootPageNo());
  for (int depth = 0; depth < position.Count(); ++depth) {
    int32_t entry = position.At(depth).entry_no;
    if (entry < 0 || entry >= page->EntryCount() ||
        page->IsLeaf() != (depth + 1 == position.Count())) {
      throw Exception(20069, "Index error: invalid position");
    }
    if (page->IsLeaf()) {
      // The reference of a leaf entry is the record id.
      std::memcpy(record_id, page->GetPReference(entry), kRecordReferenceSize);
      return;
    }
    // Descends through the child named by this level's entry number.
    page = BTreePage::GetIndexPage(page_manager_, key_ref_, session_id, page->ChildPageNo(entry));
  }
}

int BTreeRecordIndex::CompareRecordPositionsInIndex(const KeyPath* p1, const KeyPath* p2) {
  if (p1 == nullptr) throw Exception(10384, "Nil pointer occured");
  if (p2 == nullptr) throw Exception(10385, "Nil pointer occured");
  // Orders two positions by their place in the index: negative, zero or positive.
  return p1->Compare(*p2);
}

int64_t BTreeRecordIndex::GetRecNoByRecordID(int32_t session_id, const uint8_t* record_id,
                                             const uint8_t* record_buffer) {
  KeyPath path;
  // -1 when this record id with this key has no entry.
  if (!GetIndexPosition(session_id, record_id, record_buffer, &path)) return -1;
  return tree_.GetRecNo(session_id, path);
}

void BTreeRecordIndex::GetRecordIDByRecNo(int32_t session_id, int64_t rec_no, uint8_t* record_id) {
  RequireRoot(20125);
  tree_.GetReferenceByRecNo(session_id, rec_no, record_id);
}

void BTreeRecordIndex::ApplyDistinctToRecordBitmap(int32_t session_id, IndexPositionBitmap* bitmap,
                                                   int32_t distinct_field_count) {
  // Checked before RequireRoot, so a null bitmap raises 20076 even without a root.
  if (bitmap == nullptr) throw Exception(20076, "Pointer is nil");
  RequireRoot(20126);
  const int32_t saved = key_ref_.CompareFieldCount();
  // Same narrowing rule as BoundScope: counts of 0 or of PartCount or more keep every field, so
  // only entries with the whole key equal are duplicates.
  if (distinct_field_count > 0 && distinct_field_count < key_ref_.PartCount()) {
    key_ref_.SetCompareFieldCount(distinct_field_count);
  }
  try {
    KeyPath path;
    bool has_previous = false;
    std::vector<uint8_t> previous_reference(kRecordReferenceSize);
    std::vector<uint8_t> reference(kRecordReferenceSize);
    const int32_t max_entries = GetMaxEntriesPerPage();
    for (bool ok = tree_.GetFirstPosition(session_id, &path); ok;
         ok = tree_.Next(session_id, &path)) {
      // The bitmap is indexed by a number derived from the position and the per-page entry limit,
      // not by a record number.
      int64_t bit = path.GetBitmapRecNoByIndexPosition(max_entries);
      // Hidden entries are skipped and are never compared against.
      if (!bitmap->IsVisible(bit)) continue;
      tree_.ReadEntry(session_id, path, key_.data(), reference.data());
      if (has_previous &&
          key_ref_.CompareShortKeys(key_.data(), key2_.data(), true, session_id, reference.data(),
                                    previous_reference.data()) == 0) {
        // Equal to the last visible kept entry on the compared fields, so this entry is hidden and
        // the kept key stays the same.
        bitmap->Hide(bit);
        continue;
      }
      has_previous = true;
      // `key2_` and `previous_reference` hold the last entry kept visible.
      key2_ = key_;
      previous_reference = reference;
    }
  } catch (...) {
    key_ref_.SetCompareFieldCount(saved);
    throw;
  }
  key_ref_.SetCompareFieldCount(saved);
}

int BTreeRecordIndex::CompareRecordBuffersByIndex(const uint8_t* buffer1, const uint8_t* buffer2,
                                                  int32_t index_field_count) {
  // Every search compares its record with its key: the two keys are built in buffers kept for
  // it, cleared each time as new ones would be.
  const auto size = static_cast<size_t>(key_ref_.FullKeySize());
  std::vector<uint8_t>& full1 = compared_keys_[0];
  std::vector<uint8_t>& full2 = compared_keys_[1];
  // Both buffers are cleared so bytes left over from the previous comparison cannot affect this
  // result.
  full1.assign(size, 0);
  full2.assign(size, 0);
  key_ref_.MakeFullKeyFromRecordBuffer(buffer1, full1.data());
  key_ref_.MakeFullKeyFromRecordBuffer(buffer2, full2.data());
  const int32_t saved = key_ref_.CompareFieldCount();
  // Capped at the index's part count. Example: `index_field_count` 5 on a 3-part key compares 3
  // fields.
  key_ref_.SetCompareFieldCount(std::min(index_field_count, key_ref_.PartCount()));
  int c = key_ref_.CompareFullKeys(full1.data(), full2.data());
  // Restored so later tree operations compare with the field count they had before.
  key_ref_.SetCompareFieldCount(saved);
  return c;
}

int BTreeRecordIndex::CompareConditions(SearchCondition c1, SearchCondition) {
  // Only the first condition is looked at. Greater-type conditions start a range (-1), Lower-type
  // end it (1), and any other is 0.
  if (c1 == SearchCondition::Greater || c1 == SearchCondition::GreaterEqual) return -1;
  if (c1 == SearchCondition::Lower || c1 == SearchCondition::LowerEqual) return 1;
  return 0;
}

int64_t BTreeRecordIndex::GetApproxRangeRecordCount(int32_t session_id, int64_t table_record_count,
                                                    const IndexRangeBound& c1,
                                                    const IndexRangeBound& c2) {
  // Example: c1 Lower and c2 Greater make CompareConditions return 1, so c2 is taken as the lower
  // bound and c1 as the upper.
  const IndexRangeBound& lower = CompareConditions(c1.condition, c2.condition) <= 0 ? c1 : c2;
  const IndexRangeBound& upper = &lower == &c1 ? c2 : c1;
  KeyPath first;
  KeyPath last;
  // No entry meets the lower bound, so the range is empty.
  if (!FindByCondition(session_id, true, lower, &first)) return 0;
  double f1 = first.GetApproxRecNoInPercents();
  if (!FindByCondition(session_id, false, upper, &last)) return 0;
  // The last entry itself is inside the range: count up to the position after it.
  double f2 = last.GetApproxRecNoInPercents();
  double width = 1;
  // `width` is the fraction of the tree one leaf entry covers along this path. Example: 4 root
  // entries and 10 leaf entries give 1/40 = 0.025. max(1, ...) keeps an entry count of zero from
  // dividing by zero.
  for (int i = 0; i < last.Count(); ++i) width /= std::max(1, last.At(i).entry_count);
  f2 += width;
  // Example: f1 0.2, f2 0.5 and 1000 records give 300.
  double count = std::round((f2 - f1) * static_cast<double>(table_record_count));
  // Also returns 0 when the bounds cross or when the result is NaN.
  if (!(count > 0)) return 0;
  // Capped at the table's record count.
  if (count >= static_cast<double>(table_record_count)) return table_record_count;
  return static_cast<int64_t>(count);
}

namespace {

bool IsSameBound(const IndexRangeBound& a, const IndexRangeBound& b) {
  // Buffers are compared by pointer, so equal contents in two different buffers count as different
  // bounds.
  return a.condition == b.condition && a.key_record_buffer == b.key_record_buffer &&
         a.key_field_count == b.key_field_count && a.partial_compare == b.partial_compare;
}

}  // namespace

bool BTreeRecordIndex::FindRecord(int32_t session_id, bool restart, bool go_forward,
                                  const IndexRangeBound* start, const IndexRangeBound* end,
                                  const uint8_t* record_buffer, uint8_t* record_id,
                                  IndexSearchInfo* search_info) {
  if (search_info == nullptr) throw Exception(20077, "Pointer is nil");
  // A restart is only allowed on a search_info that has not started yet.
  if (restart && search_info->started) throw Exception(20078, "Index error: invalid params");
  RequireRoot(20126);
  KeyPath position;
  // When not restarting, the located position is stepped past, so the record it names is not
  // returned again.
  bool step = !restart;
  if (!search_info->started || restart) {
    bool found = false;
    if (start != nullptr) {
      found = FindByCondition(session_id, go_forward, *start, &position);
    } else if (restart) {
      found = go_forward ? tree_.GetFirstPosition(session_id, &position)
                         : tree_.GetLastPosition(session_id, &position);
    } else {
      // No start bound and no restart: the search continues from the given record, and the step
      // below then moves past it.
      found = GetIndexPosition(session_id, record_id, record_buffer, &position);
    }
    if (!found) return false;
    if (!restart && start != nullptr) {
      // From the given record when it lies beyond the start; else the start itself is the
      // first result.
      KeyPath record;
      // Without a record buffer, or when the record has no entry, the start position is used.
      bool beyond = record_buffer != nullptr &&
                    GetIndexPosition(session_id, record_id, record_buffer, &record) &&
                    (go_forward ? record.Compare(position) > 0 : record.Compare(position) < 0);
      if (beyond) {
        position = record;
      } else {
        step = false;
      }
    }
    search_info->has_end = false;
    search_info->end_pending = false;
    if (start != nullptr) {
      // A forward Equal search whose end is the same bound returns its first entry without an end
      // check, so the end search is put off until a later call.
      if (!step && go_forward && start->condition == SearchCondition::Equal &&
          IsSameBound(*start, end ? *end : *start)) {
        search_info->end_pending = true;
      } else {
        // The end is found by searching the other way. Going forward, this gives the last entry
        // within the end bound. No such entry means an empty range.
        search_info->has_end =
            FindByCondition(session_id, !go_forward, end ? *end : *start, &search_info->end);
        if (!search_info->has_end) return false;
      }
    }
  } else {
    // Later calls continue from the last returned position.
    position = search_info->current;
    if (search_info->end_pending) {
      // The postponed end needs the start bound, which every later call must still pass.
      if (start == nullptr) throw Exception(20078, "Index error: invalid params");
      search_info->end_pending = false;
      search_info->has_end =
          FindByCondition(session_id, !go_forward, end ? *end : *start, &search_info->end);
      if (!search_info->has_end) return false;
    }
  }
  if (step &&
      !(go_forward ? tree_.Next(session_id, &position) : tree_.Prior(session_id, &position))) {
    return false;
  }
  if (search_info->has_end) {
    int c = position.Compare(search_info->end);
    // Past the end bound ends the search; `search_info` is left as it was after the last result.
    if (go_forward ? c > 0 : c < 0) return false;
  }
  // Only the record id is read; the key is not needed.
  tree_.ReadEntry(session_id, position, nullptr, record_id);
  search_info->started = true;
  search_info->forward = go_forward;
  // Direction and position are saved for the next call.
  search_info->current = position;
  return true;
}

void BTreeRecordIndex::CheckIntegrity(int32_t session_id) {
  RequireRoot(20126);
  tree_.CheckIntegrity(session_id);
}

}  // namespace vov
