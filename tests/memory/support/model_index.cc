/*
 * Implements an index as a sorted vector of whole-record copies paired with their record IDs. The
 * vector is kept in a process-wide store keyed by table address and index object ID, so the
 * entries outlive the index objects and must be dropped with Forget or DropIndex. Entries are
 * ordered by the index columns and then by page number. Positioning, range bounds, record numbers
 * and scans all work on positions in that vector. Inserts, deletes and key-changing updates first
 * pass through Change, which counts them across all model indexes and can throw a failure at a
 * chosen count.
 */
#include "tests/memory/support/model_index.h"

#include <algorithm>
#include <cstring>

#include "db/engine/compare.h"
#include "db/engine/field_def.h"
#include "db/engine/record_layout.h"
#include "db/engine/table_cursor.h"
#include "db/engine/table_data.h"
#include "db/platform/exception.h"

namespace vov::testing {

// The counters are shared by every model index; a fail_at of 0 means no change ever fails.
int64_t IndexFailureInjector::fail_at = 0;
int64_t IndexFailureInjector::changes = 0;

namespace {
std::map<std::pair<const void*, int32_t>, std::vector<ModelIndex::Entry>>& Store() {
  // A function-local static, so the store is built on first use.
  static std::map<std::pair<const void*, int32_t>, std::vector<ModelIndex::Entry>> store;
  return store;
}
}  // namespace

std::vector<ModelIndex::Entry>& ModelIndex::Entries(const void* table, int32_t index_id) {
  // operator[] creates an empty vector the first time a table and index pair is asked for.
  return Store()[{table, index_id}];
}

void ModelIndex::Forget(const void* table) {
  std::erase_if(Store(), [&](const auto& kv) { return kv.first.first == table; });
}

std::vector<ModelIndex::Entry>& ModelIndex::Own() {
  return Entries(&Manager().GetTableData(), Def().ObjectID());
}

// Callers run this before touching the vector, so a failing change leaves the entries as they
// were; with fail_at 3, the third counted change throws.
void ModelIndex::Change() {
  ++IndexFailureInjector::changes;
  if (IndexFailureInjector::fail_at != 0 &&
      IndexFailureInjector::changes == IndexFailureInjector::fail_at)
    throw Exception(30999, "Injected index write failure");
}

int ModelIndex::CompareRecordBuffersByIndex(const uint8_t* r1, const uint8_t* r2,
                                            int32_t field_count) {
  const FieldDefs& fields = Manager().GetTableData().FieldManager()->GetFieldDefs();
  // At most field_count columns are compared, and never more than the index has, so a field_count
  // of 0 makes any two records equal.
  for (int c = 0; c < field_count && c < Def().ColumnCount(); ++c) {
    const IndexColumn& col = Def().Column(c);
    const int no = fields.GetDefNumberByName(col.field_name);
    const FieldDef& f = *fields.Field(no);
    const bool text = IsStringBaseType(f.BaseType()) || IsWideStringBaseType(f.BaseType());
    // Non-text columns compare over their data size; text columns use the length set by
    // SetPartialCompare, or -1, which is also what SetPartialCompare stores for columns it does
    // not shorten.
    int sign = CompareFieldValuesSign(
        CompareFieldValues(r1 + f.MemoryOffset(), r2 + f.MemoryOffset(), f.BaseType(), f.BaseType(),
                           col.case_insensitive,
                           !text                                              ? f.MemoryDataSize()
                           : static_cast<size_t>(c) < compare_lengths_.size() ? compare_lengths_[c]
                                                                              : -1,
                           IsFieldNull(no, r1), IsFieldNull(no, r2)));
    // A descending column flips the sign, so the vector still runs from the lowest entry to the
    // highest under this comparison.
    if (col.descending) sign = -sign;
    if (sign != 0) return sign;
  }
  return 0;
}

int ModelIndex::CompareEntries(const uint8_t* r1, PageItemID id1, const uint8_t* r2,
                               PageItemID id2) {
  const int c = CompareRecordBuffersByIndex(r1, r2, Def().ColumnCount());
  if (c != 0) return c;
  // Equal keys are ordered by page number alone, so two entries with the same key on the same page
  // compare equal.
  return id1.page_no < id2.page_no ? -1 : id1.page_no > id2.page_no ? 1 : 0;
}

// The entry is placed before the first entry greater than it, which keeps the vector sorted and
// puts it after any entries equal to it.
void ModelIndex::Add(const uint8_t* record, PageItemID id) {
  const size_t size =
      static_cast<size_t>(Manager().GetTableData().RecordManager()->RecordBufferSize());
  Entry e{std::vector<uint8_t>(record, record + size), id};
  auto& v = Own();
  auto it = std::find_if(v.begin(), v.end(), [&](const Entry& x) {
    return CompareEntries(x.record.data(), x.id, e.record.data(), e.id) > 0;
  });
  v.insert(it, std::move(e));
}

void ModelIndex::Remove(PageItemID id) {
  auto& v = Own();
  auto it = std::find_if(v.begin(), v.end(), [&](const Entry& x) { return x.id == id; });
  // Removing an ID that is not in the index throws 20027.
  if (it == v.end()) throw Exception(20027, "Index error: cannot delete entry. Entry not found");
  v.erase(it);
}

void ModelIndex::CreateIndex(TableCursor* cursor, const IndexDef& def) {
  // As the B-tree's key does: every column must be a field of the table.
  const FieldDefs& fields = Manager().GetTableData().FieldManager()->GetFieldDefs();
  // Every column is checked before the base index is created, so an unknown field throws 20043
  // without creating anything.
  for (int c = 0; c < def.ColumnCount(); ++c)
    if (fields.GetDefNumberByName(def.Column(c).field_name) < 0)
      throw Exception(20043, "Cannot find index field '%s'", {def.Column(c).field_name});
  Index::CreateIndex(cursor, def);
  Def().SetRootPageNo(Def().ObjectID());
  // Recreating the index drops any old entries; with a null cursor the index stays empty.
  Own().clear();
  if (!cursor) return;
  BaseRecordManager& records = *Manager().GetTableData().RecordManager();
  std::vector<uint8_t> buffer(static_cast<size_t>(records.RecordBufferSize()));
  NavigationInfo info;
  info.first_position = true;
  info.get_record_mode = GetRecordMode::Next;
  info.record_buffer = buffer.data();
  // Walks the table with Next from the first record, adding one entry per record, until a read
  // does not return OK.
  for (;;) {
    records.GetRecordBuffer(cursor->SessionID(), info);
    if (info.get_record_result != GetRecordResult::OK) break;
    // After the first read, each step continues from the record ID that the previous read left in
    // info.
    info.first_position = false;
    Add(buffer.data(), info.record_id);
  }
}

void ModelIndex::DropIndex(int32_t) {
  // Dropping removes the store's key entirely, while EmptyIndex below only clears the vector.
  Store().erase({&Manager().GetTableData(), Def().ObjectID()});
}
void ModelIndex::EmptyIndex(int32_t) { Own().clear(); }
void ModelIndex::OpenIndex(const IndexDef& def) { Index::OpenIndex(def); }
void ModelIndex::RebuildTemporaryIndex(TableCursor& cursor) { CreateIndex(&cursor, Def()); }

// Reads the record with the given ID into the caller's buffer, and passes back only the read's
// result and that ID.
void ModelIndex::ReadRecord(int32_t session_id, PageItemID id, NavigationInfo& info) {
  NavigationInfo read;
  read.record_id = id;
  read.record_buffer = info.record_buffer;
  Manager().GetTableData().RecordManager()->GetRecordBuffer(session_id, read);
  info.get_record_result = read.get_record_result;
  info.record_id = id;
}

// At an end, Current gives Error, Prior from the first position gives Bof, Next from the last
// gives Eof, and any other move lands on the first or last entry. Otherwise the move is made from
// the current record's position; with 3 entries, Next from position 2 reaches 3 and gives Eof.
void ModelIndex::GetRecordBuffer(int32_t session_id, NavigationInfo& info,
                                 IndexPositionCache& cache) {
  auto& v = Own();
  const auto size = static_cast<int64_t>(v.size());
  const GetRecordMode mode = info.get_record_mode;
  auto answer = [&](GetRecordResult r) { info.get_record_result = r; };
  if (v.empty()) return answer(GetRecordResult::Eof);
  int64_t at = 0;
  if (info.first_position || info.last_position) {
    if (mode == GetRecordMode::Current) return answer(GetRecordResult::Error);
    if (info.first_position && mode == GetRecordMode::Prior) return answer(GetRecordResult::Bof);
    if (info.last_position && mode == GetRecordMode::Next) return answer(GetRecordResult::Eof);
    at = info.first_position ? 0 : size - 1;
  } else {
    auto it =
        std::find_if(v.begin(), v.end(), [&](const Entry& x) { return x.id == info.record_id; });
    // A current record ID that the index does not hold gives Error rather than a position.
    if (it == v.end()) return answer(GetRecordResult::Error);
    at = (it - v.begin()) + (mode == GetRecordMode::Next    ? 1
                             : mode == GetRecordMode::Prior ? -1
                                                            : 0);
  }
  if (at < 0) return answer(GetRecordResult::Bof);
  if (at >= size) return answer(GetRecordResult::Eof);
  info.first_position = info.last_position = false;
  ReadRecord(session_id, v[static_cast<size_t>(at)].id, info);
  // Records where the index left the cursor in the position cache.
  cache.index_id = Def().ObjectID();
  cache.record_id = info.record_id;
}

// The record is gone; the buffer still holds its last copy, whose key (and address) place it:
// going forward the first entry after it, going back the last entry before it.
void ModelIndex::GetClosestRecordBuffer(int32_t session_id, NavigationInfo& info,
                                        IndexPositionCache& cache) {
  auto& v = Own();
  // Every mode except Prior searches forward.
  const bool forward = info.get_record_mode != GetRecordMode::Prior;
  int64_t at = forward ? static_cast<int64_t>(v.size()) : -1;
  for (size_t i = 0; i < v.size(); ++i) {
    // Forward search stops at the first entry greater than the stored copy; backward search keeps
    // the last entry less than it. With keys 1, 2 and 4 and a deleted key 3, forward lands on 4
    // and backward lands on 2.
    const int c = CompareEntries(v[i].record.data(), v[i].id, info.record_buffer, info.record_id);
    if (forward && c > 0) {
      at = static_cast<int64_t>(i);
      break;
    }
    if (!forward && c < 0) at = static_cast<int64_t>(i);
  }
  if (at < 0) {
    info.get_record_result = GetRecordResult::Bof;
    return;
  }
  if (at >= static_cast<int64_t>(v.size())) {
    info.get_record_result = GetRecordResult::Eof;
    return;
  }
  info.first_position = info.last_position = false;
  ReadRecord(session_id, v[static_cast<size_t>(at)].id, info);
  cache.index_id = Def().ObjectID();
  cache.record_id = info.record_id;
}

void ModelIndex::SetPartialCompare(const uint8_t* key_record_buffer, bool partial_compare) {
  const FieldDefs& fields = Manager().GetTableData().FieldManager()->GetFieldDefs();
  // Every column is reset to -1 first; only String-based columns whose key value is not null are
  // shortened to the key's character count.
  compare_lengths_.assign(static_cast<size_t>(Def().ColumnCount()), -1);
  if (!partial_compare) return;
  for (int c = 0; c < Def().ColumnCount(); ++c) {
    const int no = fields.GetDefNumberByName(Def().Column(c).field_name);
    const FieldDef& f = *fields.Field(no);
    if (IsStringBaseType(f.BaseType()) && !IsFieldNull(no, key_record_buffer))
      compare_lengths_[static_cast<size_t>(c)] =
          CharacterCountOf(key_record_buffer + f.MemoryOffset(), f.BaseType());
  }
}

int64_t ModelIndex::FindByCondition(bool first, const IndexRangeBound& bound) {
  auto& v = Own();
  // With no key buffer, every entry satisfies the bound.
  if (bound.key_record_buffer != nullptr)
    SetPartialCompare(bound.key_record_buffer, bound.partial_compare);
  // A key_field_count of 0 or less compares all of the index's columns.
  const int32_t fields = bound.key_field_count > 0 ? bound.key_field_count : Def().ColumnCount();
  int64_t found = -1;
  for (size_t i = 0; i < v.size(); ++i) {
    const bool holds =
        bound.key_record_buffer == nullptr ||
        SearchConditionHolds(
            bound.condition,
            CompareRecordBuffersByIndex(v[i].record.data(), bound.key_record_buffer, fields));
    if (!holds) continue;
    found = static_cast<int64_t>(i);
    // With first set, the search returns the lowest matching position; otherwise the loop runs on
    // and returns the highest.
    if (first) break;
  }
  // Clearing the lengths makes later comparisons use full text lengths again.
  compare_lengths_.clear();
  return found;
}

int64_t ModelIndex::PositionOf(PageItemID id) {
  auto& v = Own();
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].id == id) return static_cast<int64_t>(i);
  return -1;
}

// When c1 is Lower or LowerEqual it acts as the upper bound and c2 as the lower; otherwise c1 is
// the lower bound. The count is the span from the first entry matching the lower bound to the last
// entry matching the upper: from 2 to 5 gives 4, capped at the table's count, and no match or a
// crossed span gives 0.
int64_t ModelIndex::GetApproxRangeRecordCount(int32_t, int64_t table_record_count,
                                              const IndexRangeBound& c1,
                                              const IndexRangeBound& c2) {
  const int64_t from = FindByCondition(
      true, c1.condition == SearchCondition::Lower || c1.condition == SearchCondition::LowerEqual
                ? c2
                : c1);
  const int64_t to = FindByCondition(
      false, c1.condition == SearchCondition::Lower || c1.condition == SearchCondition::LowerEqual
                 ? c1
                 : c2);
  if (from < 0 || to < from) return 0;
  return std::min(to - from + 1, table_record_count);
}

namespace {
// started is set after the first hit; at is the last position returned; end is the last allowed
// position in the scan direction, and has_end says whether it was found.
struct ModelSearch : IndexSearchState {
  bool started = false;
  int64_t at = -1;
  bool has_end = false;
  int64_t end = -1;
};
}  // namespace

std::unique_ptr<IndexSearchState> ModelIndex::CreateSearchInfo() {
  return std::make_unique<ModelSearch>();
}

// The B-tree's scan over the sorted vector: positions are entry numbers.
bool ModelIndex::FindRecord(int32_t, bool restart, bool go_forward, const IndexRangeBound* start,
                            const IndexRangeBound* end, const uint8_t* record_buffer,
                            PageItemID* record_id, IndexSearchState* search_info) {
  auto* search = dynamic_cast<ModelSearch*>(search_info);
  // A state that did not come from CreateSearchInfo, or a null record_id, throws 20077.
  if (search == nullptr || record_id == nullptr) throw Exception(20077, "Pointer is nil");
  // A restart is only allowed on a search that has not started.
  if (restart && search->started) throw Exception(20078, "Index error: invalid params");
  auto& v = Own();
  int64_t at = -1;
  bool step = !restart;
  // On a first call or a restart, the start position comes from the start bound; without a bound,
  // a restart begins at the first or last entry, and a continuation begins at the cursor's record.
  if (!search->started || restart) {
    if (start != nullptr)
      at = FindByCondition(go_forward, *start);
    else if (restart)
      at = v.empty() ? -1 : go_forward ? 0 : static_cast<int64_t>(v.size()) - 1;
    else
      at = PositionOf(*record_id);
    if (at < 0) return false;
    // When continuing with a start bound, a cursor record that lies beyond the bound's position in
    // the scan direction is resumed from and stepped past; otherwise the scan begins at the bound
    // itself and does not step.
    if (!restart && start != nullptr) {
      const int64_t record = record_buffer != nullptr ? PositionOf(*record_id) : -1;
      if (record >= 0 && (go_forward ? record > at : record < at))
        at = record;
      else
        step = false;
    }
    search->has_end = false;
    if (start != nullptr) {
      // The end is searched in the opposite sense, so a forward scan stops at the last entry
      // matching the end bound. Without an end bound the start bound is reused, so an Equal start
      // limits the scan to the equal entries.
      search->end = FindByCondition(!go_forward, end ? *end : *start);
      search->has_end = search->end >= 0;
      if (!search->has_end) return false;
    }
  } else {
    at = search->at;
  }
  if (step) at += go_forward ? 1 : -1;
  if (at < 0 || at >= static_cast<int64_t>(v.size())) return false;
  // Running past either end of the vector or past the range end gives false and leaves search->at
  // unchanged.
  if (search->has_end && (go_forward ? at > search->end : at < search->end)) return false;
  search->at = at;
  search->started = true;
  *record_id = v[static_cast<size_t>(at)].id;
  return true;
}

// Record numbers are 1-based positions; -1 means the ID is not in the index.
int64_t ModelIndex::GetRecNoByRecordID(int32_t, PageItemID record_id, const uint8_t*) {
  auto& v = Own();
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i].id == record_id) return static_cast<int64_t>(i) + 1;
  return -1;
}

bool ModelIndex::GetRecordIDByRecNo(int32_t, int64_t rec_no, PageItemID* record_id) {
  auto& v = Own();
  // A number outside 1 to the entry count is refused.
  if (rec_no < 1 || rec_no > static_cast<int64_t>(v.size())) return false;
  *record_id = v[static_cast<size_t>(rec_no - 1)].id;
  return true;
}

bool ModelIndex::CanInsertRecord(int32_t, const uint8_t* record) {
  // Only unique and primary indexes refuse anything: a record whose full key equals any existing
  // entry's key cannot be inserted.
  if (!Def().Unique() && !Def().Primary()) return true;
  for (const Entry& e : Own())
    if (CompareRecordBuffersByIndex(e.record.data(), record, Def().ColumnCount()) == 0)
      return false;
  return true;
}

bool ModelIndex::CanUpdateRecord(int32_t session_id, const uint8_t* old_record,
                                 const uint8_t* new_record) {
  // An update that keeps the key is always allowed; otherwise the new key must pass the insert
  // check.
  if (CompareRecordBuffersByIndex(old_record, new_record, Def().ColumnCount()) == 0) return true;
  return CanInsertRecord(session_id, new_record);
}

void ModelIndex::InsertRecord(TableCursor& cursor) {
  Change();
  Add(cursor.CurrentRecordBuffer(), cursor.CurrentRecordID());
}

void ModelIndex::DeleteRecord(TableCursor& cursor) {
  Change();
  Remove(cursor.CurrentRecordID());
}

// The edit buffer holds the old record and the current buffer the new one. When the key changes,
// the call before storing removes the old entry and the call after adds the new one, so one update
// counts two changes in Change.
void ModelIndex::UpdateRecord(TableCursor& cursor, bool before_new_record_is_stored) {
  if (CompareRecordBuffersByIndex(cursor.EditRecordBuffer(), cursor.CurrentRecordBuffer(),
                                  Def().ColumnCount()) == 0)
    return;
  Change();
  if (before_new_record_is_stored)
    Remove(cursor.CurrentRecordID());
  else
    Add(cursor.CurrentRecordBuffer(), cursor.CurrentRecordID());
}

// Each index manager gets its own ModelIndex, and every one of them shares the static store.
IndexFactory ModelIndexFactory() {
  return [](BaseIndexManager& m) { return std::make_unique<ModelIndex>(m); };
}

}  // namespace vov::testing
